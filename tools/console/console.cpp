#include "console/console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console/demo_market.h"
#include "console/grid_view.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "lib/json_util.h"
#include "lib/value_text.h"
#include "support/console_text.h"
#include "support/test_host.h"

namespace console {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int INPUT_POLL_MS = 100;
constexpr auto REPAINT_EVERY = 250ms;
constexpr std::size_t MESSAGES_KEPT = 50;
// How long a stop may take: the grid cancels its orders and sells its coin.
constexpr auto STOP_WAIT = 45s;
constexpr auto ENGINE_EXIT_WAIT = 5000ms;

constexpr int DEFAULT_LEVELS = 10;
constexpr int MIN_LEVELS = 2;
constexpr int MAX_LEVELS = 50;
constexpr double INVESTMENT = 1000;
// The grid spans this share of the price on each side.
constexpr double RANGE_SHARE = 0.02;
constexpr const char* GRID_TYPE = "gridOpen";

std::string compact(const Json& value) { return support::readable_json(lib::json_util::encode(value, "?")); }

// The level count of ":grid [levels]"; absent when the argument is no whole
// number in range.
std::optional<int> grid_levels(const std::string& line) {
  std::string rest = line.substr(std::string(":grid").size());
  rest.erase(0, rest.find_first_not_of(' '));
  while (!rest.empty() && rest.back() == ' ') rest.pop_back();
  if (rest.empty()) return DEFAULT_LEVELS;
  if (rest.size() > 3 || rest.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int levels = std::stoi(rest);
  if (levels < MIN_LEVELS || levels > MAX_LEVELS) return std::nullopt;
  return levels;
}

class App {
 public:
  explicit App(const ConsoleOptions& options)
      : options_(options), terminal_(), editor_(terminal_.keys()), raw_(options.raw || !isatty(1)) {}

  int run();

 private:
  enum class Purpose { data_server, grid_open, grid_stop, typed };

  void print(const std::string& text);
  // A line for the messages; printed too in raw mode unless the frame itself already was.
  void message(std::string text, bool print_raw = true);
  void take_frames();
  void take_frame(const support::ReceivedFrame& frame);
  void take_response(const support::ReceivedFrame& frame);
  void handle_line(const std::string& line);
  void start_grid(const std::string& line);
  void stop_grid();
  void send_typed(const std::string& line);
  void read_keys();
  void turn(int wait_ms);
  void repaint(bool force);
  void set_raw(bool raw);
  void shut_down();
  bool grid_running() const { return view_.active() && !grid_over_; }
  std::vector<std::string> order_lines() const;
  std::string market_line() const;

  ConsoleOptions options_;
  Terminal terminal_;
  LineEditor editor_;
  bool raw_;
  // Frames the host's loop thread has handed over; they outlive the host.
  std::mutex frames_mutex_;
  std::vector<support::ReceivedFrame> arrived_;
  // The exchange outlives the host's connection, which calls into it.
  std::unique_ptr<DemoMarket> market_;
  std::unique_ptr<support::TestHost> host_;

  GridView view_;
  bool grid_over_ = true;
  int grids_started_ = 0;
  std::map<std::string, Purpose> pending_;
  std::deque<std::string> messages_;
  bool quit_ = false;
  bool input_ended_ = false;
  bool connection_lost_ = false;
  bool dirty_ = true;
  Clock::time_point painted_{};
};

void App::print(const std::string& text) {
  if (terminal_.keys()) {
    // The line being typed goes below what is printed.
    std::cout << "\r\033[K" << text << "\n" << PROMPT << editor_.input() << std::flush;
  } else {
    std::cout << text << std::endl;
  }
}

void App::message(std::string text, bool print_raw) {
  if (raw_ && print_raw) print(text);
  messages_.push_back(std::move(text));
  while (messages_.size() > MESSAGES_KEPT) messages_.pop_front();
  dirty_ = true;
}

void App::take_frames() {
  std::vector<support::ReceivedFrame> frames;
  {
    std::lock_guard lock(frames_mutex_);
    frames.swap(arrived_);
  }
  for (const auto& frame : frames) take_frame(frame);
}

void App::take_frame(const support::ReceivedFrame& frame) {
  if (raw_) {
    std::string text = "<- " + support::readable_json(frame.text);
    if (!frame.payload.is_null()) text += "\n   payload: " + compact(frame.payload);
    print(text);
  }
  const std::string type = frame.type();
  if (type == "response") {
    take_response(frame);
    return;
  }
  if (view_.take(frame.payload)) {
    dirty_ = true;
    if (view_.ended() && !grid_over_) {
      grid_over_ = true;
      message("grid " + view_.strategy_id() + " " + view_.summary().status);
    }
  }
  if (type == "warning" && frame.payload.is_object()) {
    const Json msg = frame.payload.value("msg", Json());
    message("warning: " + (msg.is_string() ? msg.get<std::string>() : compact(frame.payload)));
  }
}

void App::take_response(const support::ReceivedFrame& frame) {
  const auto found = pending_.find(frame.id());
  // An answer travels unencrypted: the frame itself carries it.
  const Json& answer = frame.frame;
  if (found == pending_.end()) {
    message("<- response " + frame.id() + ": " + compact(answer), false);
    return;
  }
  const Purpose purpose = found->second;
  pending_.erase(found);
  const bool success = answer.is_object() && answer.value("success", Json()) == true;
  const Json msg = answer.is_object() ? answer.value("msg", Json()) : Json();
  const std::string why = msg.is_string() ? msg.get<std::string>() : compact(answer);
  switch (purpose) {
    case Purpose::data_server:
      if (!success) message("the engine took no data server: " + why);
      break;
    case Purpose::grid_open:
      if (success) {
        message("grid " + view_.strategy_id() + " started");
      } else {
        grid_over_ = true;
        message("grid " + view_.strategy_id() + " refused: " + why);
      }
      break;
    case Purpose::grid_stop:
      // The answer comes at once; the grid reports its end once it has wound down.
      if (!success) message("grid " + view_.strategy_id() + " did not take the stop: " + why);
      break;
    case Purpose::typed:
      message("<- response " + frame.id() + ": " + compact(answer), false);
      break;
  }
}

void App::handle_line(const std::string& line) {
  if (line.empty()) return;
  if (line == ":quit") {
    quit_ = true;
  } else if (line == ":raw") {
    set_raw(!raw_);
  } else if (line == ":stop") {
    stop_grid();
  } else if (line == ":grid" || line.starts_with(":grid ")) {
    start_grid(line);
  } else if (line.starts_with(":")) {
    message("unknown: " + line + "; the console knows :grid [levels], :stop, :raw and :quit");
  } else {
    send_typed(line);
  }
}

void App::start_grid(const std::string& line) {
  const std::optional<int> levels = grid_levels(line);
  if (!levels) {
    message("usage: :grid [levels], levels from " + std::to_string(MIN_LEVELS) + " to " + std::to_string(MAX_LEVELS));
    return;
  }
  if (grid_running()) {
    message("grid " + view_.strategy_id() + " runs already; :stop ends it");
    return;
  }
  if (!host_->connected()) {
    message("the connection to the engine has ended");
    return;
  }
  const double price = market_->price();
  const std::string id = "demo-grid-" + std::to_string(++grids_started_);
  view_.reset(id);
  grid_over_ = false;
  const Json command{{"method", "strategy"},
                     {"strategy_type", GRID_TYPE},
                     {"strategy_id", id},
                     {"identifier", DEMO_PAIR},
                     {"api_key_id", "demo"},
                     {"minPrice", round_price(price * (1 - RANGE_SHARE))},
                     {"maxPrice", round_price(price * (1 + RANGE_SHARE))},
                     {"gridNumber", *levels},
                     {"gridType", "1"},
                     {"initCurrency", INVESTMENT},
                     {"triggerType", ""},
                     {"sellWhenStopped", "1"}};
  pending_[lib::value_text::str(host_->send_command_nowait(command))] = Purpose::grid_open;
  message("-> " + std::string(GRID_TYPE) + " " + id + ": " + std::to_string(*levels) + " levels around " +
          view_.price_text(price));
}

void App::stop_grid() {
  if (!grid_running()) {
    message("no grid runs");
    return;
  }
  if (!host_->connected()) {
    message("the connection to the engine has ended");
    return;
  }
  for (const auto& [id, purpose] : pending_) {
    if (purpose == Purpose::grid_stop) return;
  }
  // The stop names its own sell-out.
  const Json command{{"method", "stop"},
                     {"strategy_type", GRID_TYPE},
                     {"strategy_id", view_.strategy_id()},
                     {"sellWhenStopped", "1"}};
  pending_[lib::value_text::str(host_->send_command_nowait(command))] = Purpose::grid_stop;
  message("-> stop " + view_.strategy_id() + ": it cancels its orders and sells its coin");
}

void App::send_typed(const std::string& line) {
  const Json command = lib::json_util::decode(line);
  if (!command.is_object()) {
    message("!! not a JSON object");
    return;
  }
  if (!host_->connected()) {
    message("!! the connection has ended");
    return;
  }
  if (command.contains("type")) {
    host_->send_raw(lib::json_util::encode(command, "{}"));
    message("-> " + compact(command));
    return;
  }
  const Json id = host_->send_command_nowait(command);
  pending_[lib::value_text::str(id)] = Purpose::typed;
  message("-> command " + compact(id));
}

void App::read_keys() {
  char buffer[512];
  const ssize_t n = read(0, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  bool end = n <= 0;
  if (end) input_ended_ = true;
  std::vector<std::string> lines;
  if (n > 0) editor_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), lines, end);
  dirty_ = true;
  for (const std::string& line : lines) {
    if (raw_ && terminal_.keys()) std::cout << "\r\033[K" << PROMPT << line << "\n" << PROMPT << std::flush;
    handle_line(line);
    if (quit_) return;
  }
  if (end) quit_ = true;
}

// One turn of the console: keys, frames, the screen.
void App::turn(int wait_ms) {
  if (wait_input(wait_ms, !input_ended_)) read_keys();
  take_frames();
  if (!connection_lost_ && !host_->connected()) {
    connection_lost_ = true;
    message("the connection to the engine has ended");
  }
  if (take_resized()) dirty_ = true;
  repaint(false);
}

void App::repaint(bool force) {
  if (raw_) return;
  const auto now = Clock::now();
  if (!force && !dirty_ && now - painted_ < REPAINT_EVERY) return;
  dirty_ = false;
  painted_ = now;
  ScreenInput in;
  std::tie(in.width, in.height) = Terminal::size();
  in.market = market_line();
  in.grid = &view_;
  in.price = market_->price();
  in.open_orders = order_lines();
  in.messages = messages_;
  in.input = editor_.input();
  const std::string text = paint(screen_lines(in), in);
  std::cout << text << std::flush;
}

void App::set_raw(bool raw) {
  if (!raw && !isatty(1)) {
    message("the table needs a terminal; frames stay raw");
    return;
  }
  raw_ = raw;
  if (raw_) {
    terminal_.leave_screen();
    print("raw frames; :raw shows the table again");
  } else {
    terminal_.enter_screen();
    repaint(true);
  }
}

std::vector<std::string> App::order_lines() const {
  std::vector<support::SimOrder> orders = market_->open_orders();
  std::sort(orders.begin(), orders.end(), [](const auto& a, const auto& b) { return a.price > b.price; });
  std::vector<std::string> lines;
  for (const support::SimOrder& o : orders) {
    lines.push_back("  " + std::string(o.side == "buy" ? "buy " : "sell") + " " + view_.amount_text(o.remaining()) +
                    " @ " + view_.price_text(o.price) + "  #" + std::to_string(o.id));
  }
  return lines;
}

std::string App::market_line() const {
  const support::SimBalance currency = market_->balance(DEMO_CURRENCY);
  const support::SimBalance coin = market_->balance(DEMO_COIN);
  return std::string(DEMO_COIN) + "/" + DEMO_CURRENCY + " " + view_.price_text(market_->price()) + "   balance " +
         view_.price_text(currency.total) + " " + DEMO_CURRENCY + " (" + view_.price_text(currency.free) + " free), " +
         view_.amount_text(coin.total) + " " + DEMO_COIN + "   (simulated)";
}

void App::shut_down() {
  if (grid_running() && host_->connected()) {
    stop_grid();
    clear_stop_request();
    const auto deadline = Clock::now() + STOP_WAIT;
    // A second Ctrl-C ends the wait.
    while (grid_running() && host_->connected() && Clock::now() < deadline && !stop_requested()) turn(INPUT_POLL_MS);
  }
  market_->stop();
  // The engine has no host command to end it: a terminate signal first, then
  // the host's own kill if it lingers.
  if (host_->pid() > 0 && host_->running()) {
    kill(host_->pid(), SIGTERM);
    host_->wait_exit(ENGINE_EXIT_WAIT);
  }
  host_->kill_engine();
}

int App::run() {
  shield_children_from_terminal_signals();
  MarketOptions market_options;
  // The console's tests move the price faster so a cycle completes sooner.
  if (const char* tick = std::getenv("CONSOLE_TEST_TICK_MS")) {
    const long value = std::strtol(tick, nullptr, 10);
    if (value > 0) market_options.tick = std::chrono::milliseconds(value);
  }
  market_ = std::make_unique<DemoMarket>(market_options);
  support::TestHost::Options host_options;
  host_options.binary = options_.engine;
  // The engine's own lines would run across the table.
  host_options.show_engine_stderr = raw_;
  // The test build of the engine honours a cap on its waits; the console passes one on.
  if (const char* cap = std::getenv("ENGINE_TEST_WAIT_CAP_MS")) {
    const long value = std::strtol(cap, nullptr, 10);
    if (value > 0) host_options.engine_wait_cap = std::chrono::milliseconds(value);
  }
  host_ = std::make_unique<support::TestHost>(host_options);
  market_->attach(*host_);
  host_->on_frame([this](const support::ReceivedFrame& frame) {
    std::lock_guard lock(frames_mutex_);
    arrived_.push_back(frame);
  });

  std::cout << "starting " << options_.engine << std::endl;
  if (!host_->launch()) {
    std::cerr << "cannot start " << options_.engine << "\n";
    return 1;
  }
  install_signal_handlers();
  const auto line = host_->read_launch_line();
  if (!line) {
    std::cerr << "the engine wrote no launch line\n";
    return 1;
  }
  std::cout << "launch line: " << line->text << std::endl;
  if (!host_->connect()) {
    std::cerr << "cannot connect to 127.0.0.1:" << line->port << "\n";
    return 1;
  }
  std::cout << "connected to 127.0.0.1:" << line->port << ", key exchange with connect id " << options_.connect_id
            << std::endl;
  const auto answer = host_->key_exchange(options_.connect_id);
  if (!answer || answer->value("success", false) != true) {
    std::cerr << "the key exchange failed\n";
    return 1;
  }
  // The key exchange's own answer is no news on the screen.
  if (!raw_) {
    std::lock_guard lock(frames_mutex_);
    arrived_.clear();
  }
  const Json id = host_->send_command_nowait(Json{{"method", "data_server"}, {"port", market_->feed_port()}});
  pending_[lib::value_text::str(id)] = Purpose::data_server;
  market_->start();
  message("ready: the engine trades on the simulated exchange; type :grid to start a spot grid");
  if (raw_) {
    print("type commands as JSON lines, e.g. {\"method\":\"has_strategy\"}; :grid starts a spot grid; :quit ends");
  } else {
    terminal_.enter_screen();
  }

  while (!quit_ && !stop_requested()) turn(INPUT_POLL_MS);
  shut_down();
  terminal_.leave_screen();
  if (terminal_.keys()) std::cout << "\r\033[K";
  // What the run left behind, on the terminal's own screen.
  if (view_.active()) {
    const GridSummary last = view_.summary();
    std::cout << "grid " << last.strategy_id << ": " << last.status << ", grid profit "
              << (last.grid_profit.empty() ? "+0" : last.grid_profit) << " " << DEMO_CURRENCY << " over "
              << (last.cycles.empty() ? "0" : last.cycles) << " cycles\n";
  }
  std::cout << "left on the exchange: " << market_->open_orders().size() << " open orders; " << market_line() << "\n";
  std::cout << "the engine has stopped" << std::endl;
  return 0;
}

}  // namespace

int run_console(const ConsoleOptions& options) {
  std::string failure;
  try {
    // The terminal and the engine are given back when the console goes, also on a failure.
    App app(options);
    return app.run();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  std::cerr << "the console failed: " << failure << "\n";
  return 1;
}

}  // namespace console
