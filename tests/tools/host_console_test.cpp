// The host console driven as a person drives it: on a pseudo-terminal, keys
// typed, the screen read. The engine is the test build with its waits cut, so
// the grid checks its orders within a second; the price moves as in the demo.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lib/json_util.h"

namespace {

using namespace std::chrono_literals;
using lib::Json;

// A loaded machine may take its time; nothing here is a timing goal.
constexpr auto START_WAIT = 60s;
constexpr auto GRID_WAIT = 60s;
constexpr auto EXIT_WAIT = 60s;

// The text of the output with the terminal's escape sequences taken out.
std::string plain(const std::string& output) {
  std::string out;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] != '\033') {
      if (output[i] != '\r') out += output[i];
      continue;
    }
    if (i + 1 < output.size() && output[i + 1] == '[') {
      i += 2;
      while (i < output.size() && !(output[i] >= 0x40 && output[i] <= 0x7E)) ++i;
    } else {
      ++i;
    }
    // A cursor move starts a new line of text, so that painted lines never run together.
    out += '\n';
  }
  return out;
}

// Whether a process is gone: no such process, or only its exit record left.
bool gone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The console on a pseudo-terminal of its own, read all along by a thread.
class ConsoleSession {
 public:
  explicit ConsoleSession(std::vector<std::string> args = {}) {
    winsize size{};
    size.ws_col = 120;
    size.ws_row = 48;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("ENGINE_TEST_WAIT_CAP_MS", "500", 1);
      setenv("CONSOLE_TEST_TICK_MS", "200", 1);
      setenv("TERM", "xterm", 1);
      std::vector<std::string> all{HOST_CONSOLE_BINARY, "--engine", ENGINE_TEST_HOOKS_BINARY};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& arg : all) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (pid_ > 0) reader_ = std::thread([this] { read_all(); });
  }
  ~ConsoleSession() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    done_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
    // An engine left behind by a failed case goes too.
    if (engine_ > 0 && !gone(engine_)) kill(engine_, SIGKILL);
  }
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  bool started() const { return pid_ > 0; }

  void type(const std::string& keys) {
    std::size_t written = 0;
    while (written < keys.size()) {
      const ssize_t n = write(master_, keys.data() + written, keys.size() - written);
      if (n <= 0) return;
      written += static_cast<std::size_t>(n);
    }
  }
  // Typed one key at a time, as fingers do.
  void type_slowly(const std::string& keys) {
    for (const char key : keys) {
      type(std::string(1, key));
      std::this_thread::sleep_for(20ms);
    }
  }

  std::string screen() const {
    std::lock_guard lock(mutex_);
    return plain(output_);
  }
  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }
  // Whether the terminal reads lines with echo again, as before the console.
  bool terminal_restored() const {
    termios mode{};
    if (tcgetattr(master_, &mode) != 0) return false;
    return (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO);
  }

  // Waits until the text shown from `from` on matches; the end of what was
  // matched, for the next wait to start from, or absent on time-out.
  std::optional<std::size_t> wait_for(const std::regex& pattern, std::chrono::seconds limit, std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = screen();
      std::smatch match;
      if (from <= text.size() && std::regex_search(text.cbegin() + static_cast<std::ptrdiff_t>(from), text.cend(), match, pattern)) {
        return from + static_cast<std::size_t>(match.position(0) + match.length(0));
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  std::optional<std::size_t> wait_for(const std::string& text, std::chrono::seconds limit, std::size_t from = 0) {
    return wait_for(std::regex(std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)")), limit, from);
  }

  // The engine's process id from the launch line the console shows.
  pid_t engine_pid() {
    if (engine_ > 0) return engine_;
    std::smatch match;
    const std::string text = screen();
    if (std::regex_search(text, match, std::regex(R"(launch line: (\{[^\n]*\}))"))) {
      const Json line = lib::json_util::decode(match[1].str());
      if (line.is_object() && line.value("pid", Json()).is_number_integer()) engine_ = line["pid"].get<pid_t>();
    }
    return engine_;
  }

  // The console's exit status, absent when it has not ended in time.
  std::optional<int> wait_exit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    return status_;
  }

 private:
  void read_all() {
    char buffer[4096];
    while (!done_) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        // The terminal's other end has closed: the console has ended.
        if (n < 0 && errno == EINTR) continue;
        std::this_thread::sleep_for(20ms);
        continue;
      }
      std::lock_guard lock(mutex_);
      output_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  pid_t engine_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  std::atomic<bool> done_{false};
  mutable std::mutex mutex_;
  std::string output_;
};

// Starts the console, waits for the ready screen and starts a grid; the
// screen position after its levels showed.
std::optional<std::size_t> start_grid(ConsoleSession& console, const std::string& command) {
  if (!console.wait_for("type :grid to start a spot grid", START_WAIT)) {
    ADD_FAILURE() << "the console did not come up:\n" << console.screen();
    return std::nullopt;
  }
  EXPECT_GT(console.engine_pid(), 0) << console.screen();
  const std::size_t from = console.screen().size();
  console.type_slowly(command + "\r");
  // A resting buy and a resting sell: the grid has laid out and bought its start.
  const auto buying = console.wait_for(std::regex(R"(buying +buy \d+\.\d{5} #\d+)"), GRID_WAIT, from);
  const auto selling = console.wait_for(std::regex(R"(selling +sell \d+\.\d{5} #\d+)"), GRID_WAIT, from);
  if (!buying || !selling) {
    ADD_FAILURE() << "no levels with resting orders:\n" << console.screen().substr(from);
    return std::nullopt;
  }
  return std::max(*buying, *selling);
}

void expect_clean_exit(ConsoleSession& console, pid_t engine) {
  const std::optional<int> status = console.wait_exit(EXIT_WAIT);
  ASSERT_TRUE(status) << "the console did not end:\n" << console.screen();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n" << console.screen();
  // Its last line went out before it ended, but the thread that reads the
  // terminal may take it a moment later; everything before it is in by then.
  ASSERT_TRUE(console.wait_for("the engine has stopped", EXIT_WAIT)) << console.screen();
  ASSERT_GT(engine, 0);
  EXPECT_TRUE(gone(engine)) << "the engine " << engine << " outlived the console";
  const std::string text = console.screen();
  // The grid wound down before the engine went: its orders cancelled, its coin
  // sold but for the fees' dust below the amount step.
  EXPECT_NE(text.find("grid demo-grid-1: stopped"), std::string::npos) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(left on the exchange: 0 open orders; BTC/USDT [0-9.]+ +balance [0-9.]+ USDT \([0-9.]+ free\), 0\.0000\d BTC)")))
      << text;
  EXPECT_NE(text.find("the engine has stopped"), std::string::npos) << text;
  // Keys are read as lines again and the console's own screen is left.
  EXPECT_TRUE(console.terminal_restored());
  const std::string output = console.output();
  const auto entered = output.rfind("\033[?1049h");
  ASSERT_NE(entered, std::string::npos);
  EXPECT_NE(output.find("\033[?1049l", entered), std::string::npos);
}

TEST(HostConsole, AGridLaysOutTradesAndBooksProfitThenQuitStopsItAndTheEngine) {
  ConsoleSession console;
  ASSERT_TRUE(console.started());
  const auto laid = start_grid(console, ":grid 20");
  ASSERT_TRUE(laid);
  const pid_t engine = console.engine_pid();

  // A completed cycle: a sell fill with its profit, and the cycle counted.
  const auto sold = console.wait_for(std::regex(R"(sell \d+\.\d{5} @ \d+\.\d{2}  [+-]\d+\.\d{4})"), GRID_WAIT, *laid);
  ASSERT_TRUE(sold) << "no completed cycle:\n" << console.screen().substr(*laid);
  EXPECT_TRUE(console.wait_for(std::regex(R"(Profit +grid [+-]\d+\.\d{4}.*cycles [1-9])"), GRID_WAIT, *laid))
      << console.screen().substr(*laid);
  // The table names the grid and its twenty levels.
  const std::string text = console.screen();
  EXPECT_NE(text.find("Spot grid demo-grid-1"), std::string::npos);
  EXPECT_NE(text.find("levels 20"), std::string::npos) << text.substr(*laid);

  console.type_slowly(":quit\r");
  expect_clean_exit(console, engine);
}

TEST(HostConsole, CtrlCStopsTheGridAndTheEngineAndRestoresTheTerminal) {
  ConsoleSession console;
  ASSERT_TRUE(console.started());
  ASSERT_TRUE(start_grid(console, ":grid"));
  const pid_t engine = console.engine_pid();
  // Ctrl-C on the terminal reaches its whole foreground group, the engine too.
  console.type("\x03");
  expect_clean_exit(console, engine);
}

TEST(HostConsole, TypedLinesAreEditedUnknownCommandsExplainedAndRawFramesShowOnRequest) {
  ConsoleSession console;
  ASSERT_TRUE(console.started());
  ASSERT_TRUE(console.wait_for("type :grid to start a spot grid", START_WAIT)) << console.screen();
  const pid_t engine = console.engine_pid();
  std::size_t from = console.screen().size();
  // Backspace mends a typo, an arrow key is no text.
  console.type_slowly(":grdi\x7f\x7fid 1\x1b[D\r");
  const auto usage = console.wait_for("usage: :grid [levels], levels from 2 to 50", GRID_WAIT, from);
  ASSERT_TRUE(usage) << console.screen().substr(from);
  console.type_slowly(":nothing\r");
  ASSERT_TRUE(console.wait_for("unknown: :nothing", GRID_WAIT, *usage)) << console.screen().substr(*usage);

  from = console.screen().size();
  console.type_slowly(":raw\r{\"method\":\"has_strategy\"}\r");
  // Raw: the frame as it came.
  ASSERT_TRUE(console.wait_for(std::regex(R"(<- \{"type": "response", "id": \d+, "success": false, "msg": "策略不存在")"),
                               GRID_WAIT, from))
      << console.screen().substr(from);
  console.type_slowly(":quit\r");
  const std::optional<int> status = console.wait_exit(EXIT_WAIT);
  ASSERT_TRUE(status) << console.screen();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_TRUE(gone(engine));
}

}  // namespace
