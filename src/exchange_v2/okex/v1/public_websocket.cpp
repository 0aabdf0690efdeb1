#include "exchange_v2/okex/v1/public_websocket.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include <simdjson.h>

#include "conf/exchange_domain.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/websocket/connection.h"

namespace exchange_v2::okex::v1::public_websocket {

namespace {

namespace ondemand = simdjson::ondemand;
using ::exchange::base_websocket::Frame;
using ::exchange::socket_dao::Handover;
using lib::websocket::Connection;

using common::market_socket::ACKNOWLEDGED;
using common::market_socket::LIVE_SUBSCRIBE;
using common::market_socket::LIVE_UNSUBSCRIBE;
using common::market_socket::RESEND_SUBSCRIBE;
using common::market_socket::START_SUBSCRIBE;

constexpr std::int64_t HOUR_MS = 3600 * 1000;
// A recorded subscribe whose send is under way: no pass sends it meanwhile.
constexpr std::int64_t IN_FLIGHT = std::numeric_limits<std::int64_t>::max();

std::int64_t now_ms() { return lib::time_util::steady_milliseconds(); }

// A subscribe recorded and about to go.
PendingCommand pending(const std::string& key, const std::string& command) {
  return PendingCommand{key, command, 0, IN_FLIGHT};
}

// The text of a subscribe before its arguments: what every frame's size starts at.
constexpr std::string_view EMPTY_SUBSCRIBE = "{\"op\": \"subscribe\", \"args\": []}";

std::string json_text(const lib::Json& value) {
  std::optional<std::string> text = lib::json_util::encode(value);
  if (!text) throw std::invalid_argument("a subscription that is no valid text");
  return std::move(*text);
}

// {"op": "<op>", "args": [<arg>, ...]}, the arguments being JSON texts already.
std::string request_text(std::string_view op, const std::vector<const std::string*>& args) {
  std::string text = "{\"op\": \"";
  text += op;
  text += "\", \"args\": [";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ", ";
    text += *args[i];
  }
  text += "]}";
  return text;
}

// The argument list of a request, for its log line.
std::string args_text(const std::vector<const std::string*>& args) {
  std::string text = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ", ";
    text += *args[i];
  }
  return text + "]";
}

bool blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// A value's text as it stands, a text's without its quotes.
std::string_view bare(std::string_view raw) {
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t')) {
    raw.remove_suffix(1);
  }
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
  return raw;
}

// Whether a list's JSON text holds no item.
bool empty_list(std::string_view list) {
  for (std::size_t at = 1; at < list.size(); ++at) {
    const char c = list[at];
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    return c == ']';
  }
  return true;
}

// The JSON text of the first item of a list that is an object; none otherwise.
std::optional<std::string_view> first_object(ondemand::array list) {
  for (ondemand::value item : list) {
    ondemand::object one;
    std::string_view raw;
    if (item.get_object().get(one) == simdjson::SUCCESS && one.raw_json().get(raw) == simdjson::SUCCESS) {
      while (!raw.empty() && blank(raw.back())) raw.remove_suffix(1);
      return raw;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// A push in OKX's own layout, {"arg":{...},"data":[...]}, found without
// reading the data: the "arg" object's text and the list's. Anything else
// (events, other layouts, an "arg" holding more than texts) is none, and is
// read in full instead.
struct QuickPush {
  std::string_view arg;
  std::string_view list;
};
std::optional<QuickPush> quick_push(std::string_view text) {
  constexpr std::string_view HEAD = "{\"arg\":{";
  constexpr std::string_view DATA = ",\"data\":[";
  if (!text.starts_with(HEAD)) return std::nullopt;
  std::size_t at = HEAD.size();
  bool quoted = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (quoted) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '{' || c == '[') {
      return std::nullopt;
    } else if (c == '}') {
      break;
    }
  }
  if (at >= text.size() || text.substr(at + 1, DATA.size()) != DATA) return std::nullopt;
  const std::size_t list_at = at + 1 + DATA.size() - 1;
  // The list is the frame's last member: it closes just before the frame does.
  std::size_t end = text.size();
  while (end > 0 && blank(text[end - 1])) --end;
  if (end < 2 || text[end - 1] != '}') return std::nullopt;
  --end;
  while (end > 0 && blank(text[end - 1])) --end;
  if (end <= list_at || text[end - 1] != ']') return std::nullopt;
  return QuickPush{text.substr(HEAD.size() - 1, at - HEAD.size() + 2), text.substr(list_at, end - list_at)};
}

// The items of a list's text, without its brackets and outer blanks.
std::string_view items_of(std::string_view list) {
  list.remove_prefix(1);
  list.remove_suffix(1);
  while (!list.empty() && blank(list.front())) list.remove_prefix(1);
  while (!list.empty() && blank(list.back())) list.remove_suffix(1);
  return list;
}

}  // namespace

std::string command_text(std::string_view channel, std::string_view inst_id) {
  lib::Json command = lib::Json::object();
  command["channel"] = std::string(channel);
  command["instId"] = std::string(inst_id);
  return json_text(command);
}

std::string command_key(std::string_view channel, std::string_view inst_id) {
  std::string key(channel);
  key += '@';
  key += inst_id;
  return key;
}

struct PublicWs::Parser {
  ondemand::parser frame;
  ondemand::parser list;  // a "data" list read again when it came before its "arg"
};

PublicWs::PublicWs(const lib::Json&, Periods periods) : timing(periods), parser_(std::make_unique<Parser>()) {
  url = std::string(conf::exchange_domain::OKEX_DOMAIN);
}

PublicWs::~PublicWs() = default;

bool PublicWs::take_budget(const std::shared_ptr<Connection>& connection) {
  if (connection.get() != budget_connection_) {
    budget_connection_ = connection.get();
    budget_.clear();
  }
  const std::int64_t now = now_ms();
  while (!budget_.empty() && budget_.front() + HOUR_MS <= now) budget_.pop_front();
  if (static_cast<int>(budget_.size()) >= timing.hourly_budget) return false;
  budget_.push_back(now);
  return true;
}

std::int64_t PublicWs::budget_free_at() const {
  return budget_.empty() ? now_ms() : budget_.front() + HOUR_MS;
}

asio::awaitable<void> PublicWs::send_subscribes(std::shared_ptr<Connection> connection, std::vector<std::string> keys,
                                                std::string_view log_format) {
  // The frames: as many arguments each as stay under the cap (one at least).
  std::vector<std::vector<std::string>> frames;
  std::size_t size = 0;
  for (std::string& key : keys) {
    const auto found = sub_list.find(key);
    if (found == sub_list.end()) continue;
    const std::size_t grows = found->second.command.size() + 2;
    if (frames.empty() || size + grows >= timing.frame_limit) {
      frames.emplace_back();
      size = EMPTY_SUBSCRIBE.size();
    }
    frames.back().push_back(std::move(key));
    size += grows;
  }
  for (std::size_t at = 0; at < frames.size(); ++at) {
    if (ws != connection) co_return;
    std::vector<const std::string*> args;
    for (const std::string& key : frames[at]) {
      const auto found = sub_list.find(key);
      if (found != sub_list.end()) args.push_back(&found->second.command);
    }
    if (args.empty()) continue;
    if (!take_budget(connection)) {
      // The rest waits for the budget; a later pass sends it.
      const std::int64_t free_at = budget_free_at();
      for (std::size_t rest = at; rest < frames.size(); ++rest) {
        for (const std::string& key : frames[rest]) {
          if (const auto found = sub_list.find(key); found != sub_list.end()) found->second.due_ms = free_at;
        }
      }
      lib::log_util::process_error(
          lib::pyformat("%s hourly request budget spent: subscribes wait", get_socket_name()));
      co_return;
    }
    std::string line = lib::pyformat(log_format, args_text(args));
    std::string text = request_text("subscribe", args);
    if (co_await send_paced(connection, std::move(text), false)) log_data(line);
    // Whether or not it went out, it goes again later while still unconfirmed.
    for (const std::string& key : frames[at]) {
      const auto found = sub_list.find(key);
      if (found == sub_list.end()) continue;
      found->second.sends += 1;
      found->second.due_ms = now_ms() + common::market_socket::resend_wait_ms(timing.resend_after, timing.resend_max,
                                                                                found->second.sends);
    }
  }
}

asio::awaitable<void> PublicWs::subscribe(std::optional<std::string> command, std::string command_key,
                                          StreamHandler handler) {
  add_handler(command_key, command, std::move(handler));
  const auto entry = sub_queue.find(command_key);
  if (!entry->second.sub) co_return;
  if (ws_state == READY) {
    // Held by the connection already, or on its way: nothing to send.
    if (subscribed.contains(command_key) || sub_list.contains(command_key)) co_return;
    // Recorded before it goes: a confirmation may come before the send returns.
    sub_list[command_key] = pending(command_key, *entry->second.sub);
    std::vector<std::string> keys(1, command_key);
    co_await send_subscribes(ws, std::move(keys), LIVE_SUBSCRIBE);
  } else if (ws_state == IDLE || ws_state == GOING_TO_DISCONNECT) {
    // A connection being given up is replaced: the new one subscribes everything.
    ws_state = GOING_TO_CONNECT;
  }
}

asio::awaitable<void> PublicWs::unsubscribe(std::optional<std::string> command, std::string command_key,
                                            StreamHandler handler) {
  remove_handler(command_key, handler);
  if (sub_queue.empty() && ws_state != IDLE) {
    ws_state = GOING_TO_DISCONNECT;
    co_return;
  }
  if (!command || ws_state != READY || sub_queue.contains(command_key)) co_return;
  sub_list.erase(command_key);
  subscribed.erase(command_key);
  const std::shared_ptr<Connection> connection = ws;
  if (!take_budget(connection)) {
    lib::log_util::process_error(lib::pyformat("%s hourly request budget spent: unsubscribe %s not sent",
                                               get_socket_name(), *command));
    co_return;
  }
  log_data(lib::pyformat(LIVE_UNSUBSCRIBE, *command));
  const std::vector<const std::string*> args(1, &*command);
  co_await send_paced(connection, request_text("unsubscribe", args), false);
}

asio::awaitable<void> PublicWs::on_connect() {
  const std::shared_ptr<Connection> connection = ws;
  if (!connection) co_return;
  // What earlier connections held or awaited is forgotten: everything is subscribed afresh.
  sub_list.clear();
  subscribed.clear();
  told_codes_.clear();
  std::vector<std::string> keys;
  for (const auto& [key, entry] : sub_queue) {
    if (!entry.sub) continue;
    sub_list[key] = pending(key, *entry.sub);
    keys.push_back(key);
  }
  // No frame at all when nothing is wanted.
  if (!keys.empty()) co_await send_subscribes(connection, std::move(keys), START_SUBSCRIBE);
}

asio::awaitable<void> PublicWs::time_task() {
  const std::shared_ptr<Connection> connection = ws;
  const std::int64_t now = lib::time_util::steady_whole_seconds();
  const std::int64_t last = last_sign_of_life();
  if (last + timing.silence_limit < now) {
    co_await ws_close();
    co_return;
  }
  if (last + timing.ping_after < now) {
    if (!co_await send_paced(connection, "ping", false)) throw std::runtime_error("the ping did not go out");
  }
  std::vector<std::string> due;
  const std::int64_t at = now_ms();
  for (auto it = sub_list.begin(); it != sub_list.end();) {
    if (!sub_queue.contains(it->first)) {
      it = sub_list.erase(it);
      continue;
    }
    if (it->second.due_ms <= at) {
      it->second.due_ms = IN_FLIGHT;
      due.push_back(it->first);
    }
    ++it;
  }
  if (!due.empty()) co_await send_subscribes(connection, std::move(due), RESEND_SUBSCRIBE);
}

void PublicWs::tell(std::string_view event, std::string_view code, std::string_view message) {
  const std::string key = std::string(event) + ":" + std::string(code);
  if (!told_codes_.insert(key).second) return;
  lib::log_util::process_error(lib::pyformat("%s %s %s: %s", get_socket_name(), event, code, message));
}

Handover PublicWs::push(std::string_view channel, std::optional<std::string_view> inst_id, std::string_view list) {
  key_.assign(channel);
  if (inst_id) {
    key_.push_back('@');
    key_.append(*inst_id);
  }
  // An empty list is no update; books and tickers hand over their one item.
  const std::string_view items = items_of(list);
  if (items.empty()) return {};
  if (channel == "trades") return dispatch(key_, list);
  if (channel != "books5" && channel != "tickers") return {};
  return dispatch(key_, items);
}

Handover PublicWs::handle(const Frame& frame) {
  if (frame.data == "pong") return {};
  try {
    const std::string_view text = padded(frame);
    if (const std::optional<QuickPush> quick = quick_push(text)) {
      // Only the "arg" is read here; the payload is read by its handlers.
      const std::size_t room = padded_capacity() - static_cast<std::size_t>(quick->arg.data() - text.data());
      ondemand::document arg = parser_->frame.iterate(quick->arg.data(), quick->arg.size(), room);
      std::string_view channel;
      std::optional<std::string_view> inst_id;
      for (auto member : arg.get_object()) {
        const std::string_view name = member.unescaped_key();
        std::string_view value;
        if (member.value().get_string().get(value) != simdjson::SUCCESS) continue;
        if (name == "channel") channel = value;
        if (name == "instId") inst_id = value;
      }
      // A book or ticker list of one flat item hands that item over as it
      // stands; anything else is read in full below.
      const std::string_view items = items_of(quick->list);
      const bool one_flat_item = !items.empty() && items.front() == '{' && items.back() == '}' &&
                                 items.find('{', 1) == std::string_view::npos;
      if (channel == "trades" || one_flat_item || items.empty()) return push(channel, inst_id, quick->list);
    }
    ondemand::document doc = parser_->frame.iterate(text.data(), text.size(), padded_capacity());
    ondemand::object object = doc.get_object();
    std::string_view event;
    std::string_view code;
    std::string_view message;
    bool has_arg = false;
    std::optional<std::string_view> inst_id;
    std::string_view channel;
    std::optional<std::string_view> data;       // the whole list
    std::optional<std::string_view> first;      // its first item
    bool data_seen = false;
    for (auto field : object) {
      const std::string_view name = field.unescaped_key();
      ondemand::value value = field.value();
      if (name == "arg") {
        ondemand::object arg;
        if (value.get_object().get(arg) != simdjson::SUCCESS) continue;
        has_arg = true;
        for (auto member : arg) {
          const std::string_view member_name = member.unescaped_key();
          if (member_name == "channel") {
            if (member.value().get_string().get(channel) != simdjson::SUCCESS) channel = {};
          } else if (member_name == "instId") {
            std::string_view id;
            if (member.value().get_string().get(id) == simdjson::SUCCESS) inst_id = id;
          }
        }
      } else if (name == "data") {
        data_seen = true;
        ondemand::array list;
        if (value.get_array().get(list) != simdjson::SUCCESS) continue;
        // Books and tickers take the first item only: read in passing when the
        // channel is known already, as OKX sends "arg" first.
        if (has_arg && channel != "trades") {
          first = first_object(list);
        } else {
          std::string_view whole;
          if (list.raw_json().get(whole) == simdjson::SUCCESS) data = whole;
        }
      } else if (name == "event") {
        if (value.get_string().get(event) != simdjson::SUCCESS) event = {};
      } else if (name == "code") {
        code = bare(value.raw_json_token());
      } else if (name == "msg") {
        if (value.get_string().get(message) != simdjson::SUCCESS) message = {};
      }
    }
    if (event == "error" || event == "notice") {
      tell(event, code, message);
      return {};
    }
    if (!has_arg) return {};
    key_.assign(channel);
    if (inst_id) {
      key_.push_back('@');
      key_.append(*inst_id);
    }
    if (event == "subscribe") {
      log_data(lib::pyformat(ACKNOWLEDGED, key_));
      sub_list.erase(key_);
      subscribed.insert(key_);
      return {};
    }
    if (!data_seen) return {};
    if (channel == "trades") {
      // An empty list is no update.
      if (!data || empty_list(*data)) return {};
      return dispatch(key_, *data);
    }
    if (channel != "books5" && channel != "tickers") return {};
    if (!first && data) {
      // The list lies inside the padded frame buffer, so it is read in place.
      ondemand::document again = parser_->list.iterate(data->data(), data->size(), data->size() + simdjson::SIMDJSON_PADDING);
      ondemand::array list;
      if (again.get_array().get(list) == simdjson::SUCCESS) first = first_object(list);
    }
    if (first) return dispatch(key_, *first);
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
  return {};
}

}  // namespace exchange_v2::okex::v1::public_websocket
