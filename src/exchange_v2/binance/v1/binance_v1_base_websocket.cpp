#include "exchange_v2/binance/v1/binance_v1_base_websocket.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <span>
#include <stdexcept>
#include <utility>

#include <simdjson.h>

#include "conf/loop_config.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "exchange_v2/binance/v1/binance_v1_ws_parsers.h"
#include "lib/websocket/connection.h"

namespace exchange_v2::binance::v1::binance_v1_base_websocket {

namespace {

namespace ondemand = simdjson::ondemand;
using ::exchange::base_websocket::Frame;
using lib::time_util::steady_whole_seconds;
using lib::websocket::Connection;

constexpr std::string_view SUBSCRIBE = "SUBSCRIBE";
constexpr std::string_view UNSUBSCRIBE = "UNSUBSCRIBE";
using common::market_socket::ACKNOWLEDGED;
using common::market_socket::LIVE_SUBSCRIBE;
using common::market_socket::LIVE_UNSUBSCRIBE;
using common::market_socket::RESEND_SUBSCRIBE;
using common::market_socket::START_SUBSCRIBE;
constexpr std::string_view RESEND_UNSUBSCRIBE = "定时重新订阅，发送取消订阅命令 %s";

std::int64_t now_ms() { return lib::time_util::steady_milliseconds(); }

// The wait before the next send of a command sent `sends` times.
std::int64_t resend_wait_ms(const Timing& t, int sends) {
  return common::market_socket::resend_wait_ms(t.resend_after, t.resend_max, sends);
}

// The JSON text of a value as it stands in the frame.
std::string_view raw_text(ondemand::value value) {
  switch (value.type()) {
    case ondemand::json_type::object: {
      ondemand::object object = value.get_object();
      return object.raw_json();
    }
    case ondemand::json_type::array: {
      ondemand::array array = value.get_array();
      return array.raw_json();
    }
    default: {
      std::string_view token = value.raw_json_token();
      while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' || token.back() == '\t')) {
        token.remove_suffix(1);
      }
      return token;
    }
  }
}

// The id as the command was keyed: a number's digits, a text's own characters.
std::string id_text(std::string_view raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    const lib::Json value = lib::json_util::decode(raw);
    if (value.is_string()) return value.get<std::string>();
  }
  return std::string(raw);
}

}  // namespace

std::string command_text(std::string_view method, std::string_view stream, std::int64_t id) {
  lib::Json command = lib::Json::object();
  command["method"] = std::string(method);
  command["params"] = lib::Json::array({std::string(stream)});
  command["id"] = id;
  std::optional<std::string> text = lib::json_util::encode(command);
  if (!text) throw std::invalid_argument("a stream name that is no valid text");
  return std::move(*text);
}

namespace {
// ASCII only, as the "C" locale the engine runs in has it, without a call per letter.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool lower_equals(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

bool event_key(std::string_view event_type, std::string_view symbol, std::string& key) {
  if (lower_equals(event_type, "depthupdate")) {
    key = "depth:";
  } else if (lower_equals(event_type, "24hrminiticker")) {
    key = "ticker:";
  } else if (lower_equals(event_type, "trade")) {
    key = "trade:";
  } else {
    return false;
  }
  for (const char c : symbol) key.push_back(ascii_lower(c));
  return true;
}

BinanceBaseWs::BinanceBaseWs(const lib::Json&) : parsers_(std::make_unique<Parsers>()) {}

std::optional<std::string_view> BinanceBaseWs::route_by_event(const TopLevel& frame, std::string& key) {
  std::string_view event;
  if (frame.stream && frame.data) {
    event = *frame.data;
  } else if (frame.has_event) {
    // The frame is the event: its top level was read already.
    if (!frame.event_type || !frame.symbol || !event_key(*frame.event_type, *frame.symbol, key)) return std::nullopt;
    return frame.whole;
  } else {
    return std::nullopt;
  }
  // The event lies inside the padded frame buffer, so it is read in place.
  ondemand::document doc =
      parsers().event.iterate(event.data(), event.size(), event.size() + simdjson::SIMDJSON_PADDING);
  ondemand::object object;
  if (doc.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  std::string_view type;
  std::string_view symbol;
  bool has_type = false;
  bool has_symbol = false;
  for (auto field : object) {
    const std::string_view name = field.unescaped_key();
    if (name == "e") {
      has_type = field.value().get_string().get(type) == simdjson::SUCCESS;
    } else if (name == "s") {
      has_symbol = field.value().get_string().get(symbol) == simdjson::SUCCESS;
    }
  }
  if (!has_type || !has_symbol || !event_key(type, symbol, key)) return std::nullopt;
  return event;
}

BinanceBaseWs::~BinanceBaseWs() = default;

std::chrono::milliseconds BinanceBaseWs::command_gap() const { return timing.command_gap; }

BinanceFutureWs::BinanceFutureWs(const lib::Json& params, std::string_view address) : BinanceBaseWs(params) {
  url = std::string(address);
}

std::chrono::milliseconds BinanceFutureWs::command_gap() const { return timing.futures_command_gap; }

std::optional<std::string_view> BinanceFutureWs::route(const TopLevel& frame, std::string& key) {
  return route_by_event(frame, key);
}

asio::awaitable<void> BinanceBaseWs::send_command(std::shared_ptr<Connection> connection,
                                                  std::map<std::string, PendingCommand>& pending,
                                                  const std::string& id, std::string text,
                                                  std::string_view log_format) {
  std::string line = lib::pyformat(log_format, text);
  const bool sent = co_await send_paced(std::move(connection), std::move(text), false);
  if (sent) log_data(line);
  // Whether or not it went out, it goes again later while still unanswered.
  const auto found = pending.find(id);
  if (found != pending.end()) {
    found->second.sends += 1;
    found->second.due_ms = now_ms() + resend_wait_ms(timing, found->second.sends);
  }
}

asio::awaitable<void> BinanceBaseWs::subscribe(std::optional<std::string> command, std::string command_key,
                                               StreamHandler handler) {
  const std::int64_t id = get_now_id();
  const std::string id_key = std::to_string(id);
  // Written before anything changes: a name that cannot travel changes nothing.
  std::string text;
  if (command) text = command_text(SUBSCRIBE, *command, id);
  bool recorded = false;
  if (add_handler(command_key, command, std::move(handler)) && command) {
    sub_list[id_key] = PendingCommand{command_key, *command, 0, 0};
    recorded = true;
  }
  if (ws_state == READY) {
    if (!command) co_return;
    if (recorded) {
      co_await send_command(ws, sub_list, id_key, std::move(text), LIVE_SUBSCRIBE);
    } else {
      std::string line = lib::pyformat(LIVE_SUBSCRIBE, text);
      if (co_await send_paced(ws, std::move(text), false)) log_data(line);
    }
  } else if (ws_state == IDLE || ws_state == GOING_TO_DISCONNECT) {
    // A connection being given up is replaced: the new one subscribes everything.
    ws_state = GOING_TO_CONNECT;
  }
}

asio::awaitable<void> BinanceBaseWs::unsubscribe(std::optional<std::string> command, std::string command_key,
                                                 StreamHandler handler) {
  const std::int64_t id = get_now_id();
  const std::string id_key = std::to_string(id);
  std::string text;
  if (command) text = command_text(UNSUBSCRIBE, *command, id);
  bool recorded = false;
  if (remove_handler(command_key, handler) == Withdrawn::last_handler && command) {
    unsub_list[id_key] = PendingCommand{command_key, *command, 0, 0};
    recorded = true;
  }
  if (sub_queue.empty() && ws_state != IDLE) {
    ws_state = GOING_TO_DISCONNECT;
    co_return;
  }
  if (command && ws_state == READY && !sub_queue.contains(command_key)) {
    if (recorded) {
      co_await send_command(ws, unsub_list, id_key, std::move(text), LIVE_UNSUBSCRIBE);
    } else {
      std::string line = lib::pyformat(LIVE_UNSUBSCRIBE, text);
      if (co_await send_paced(ws, std::move(text), false)) log_data(line);
    }
  }
}

asio::awaitable<void> BinanceBaseWs::on_connect() {
  const std::shared_ptr<Connection> connection = ws;
  if (!connection) co_return;
  // Commands of earlier connections are forgotten: every subscription is sent
  // afresh, and a new connection has nothing to unsubscribe.
  sub_list.clear();
  unsub_list.clear();
  std::vector<std::string> keys;
  keys.reserve(sub_queue.size());
  for (const auto& [key, entry] : sub_queue) keys.push_back(key);
  for (const std::string& key : keys) {
    if (ws != connection) co_return;
    const auto entry = sub_queue.find(key);
    if (entry == sub_queue.end() || !entry->second.sub) continue;
    const std::int64_t id = get_now_id();
    const std::string id_key = std::to_string(id);
    const std::string command = *entry->second.sub;
    sub_list[id_key] = PendingCommand{key, command, 0, 0};
    co_await send_command(connection, sub_list, id_key, command_text(SUBSCRIBE, command, id), START_SUBSCRIBE);
  }
}

asio::awaitable<void> BinanceBaseWs::resend_due(std::shared_ptr<Connection> connection, bool subscribes) {
  auto& pending = subscribes ? sub_list : unsub_list;
  std::vector<std::string> ids;
  ids.reserve(pending.size());
  for (const auto& [id, command] : pending) ids.push_back(id);
  for (const std::string& id : ids) {
    if (ws != connection) co_return;
    const auto found = pending.find(id);
    if (found == pending.end()) continue;
    // A subscribe is wanted while its key is; an unsubscribe while it is not.
    if (sub_queue.contains(found->second.key) != subscribes) {
      pending.erase(found);
      continue;
    }
    if (found->second.sends == 0 || found->second.due_ms > now_ms()) continue;
    std::string text = command_text(subscribes ? SUBSCRIBE : UNSUBSCRIBE, found->second.command, std::stoll(id));
    const std::string_view format = subscribes ? RESEND_SUBSCRIBE : RESEND_UNSUBSCRIBE;
    co_await send_command(connection, pending, id, std::move(text), format);
  }
}

asio::awaitable<void> BinanceBaseWs::time_task() {
  const std::shared_ptr<Connection> connection = ws;
  const Timing t = timing;
  const std::int64_t now = steady_whole_seconds();
  const std::int64_t last = last_sign_of_life();
  if (last + t.silence_limit < now) {
    co_await ws_close();
    co_return;
  }
  if (last + t.heartbeat_after < now) {
    if (!co_await send_paced(connection, std::string(), true)) throw std::runtime_error("the heartbeat did not go out");
  }
  co_await resend_due(connection, true);
  co_await resend_due(connection, false);
}

void BinanceBaseWs::acknowledge(std::string_view id_raw, std::string_view refusal) {
  const std::string id = id_text(id_raw);
  log_data(lib::pyformat(ACKNOWLEDGED, id));
  // Binance answers a refused command with a code and a message; it counts as
  // answered (sending it again would only be refused again), but is told
  // with the stream it was about.
  if (!refusal.empty()) {
    std::string stream = "None";
    if (const auto found = sub_list.find(id); found != sub_list.end()) {
      stream = "SUBSCRIBE " + found->second.command;
    } else if (const auto other = unsub_list.find(id); other != unsub_list.end()) {
      stream = "UNSUBSCRIBE " + other->second.command;
    }
    lib::log_util::process_error(
        lib::pyformat("%s command %s refused: %s, answer %s", get_socket_name(), id, stream, refusal));
  }
  sub_list.erase(id);
  unsub_list.erase(id);
}

::exchange::socket_dao::Handover BinanceBaseWs::handle(const Frame& frame) {
  try {
    const std::string_view text = padded(frame);
    ondemand::document doc = parsers().frame.iterate(text.data(), text.size(), padded_capacity());
    ondemand::object object = doc.get_object();
    TopLevel top;
    top.whole = text;
    std::optional<std::string_view> id;
    bool refused = false;
    bool has_code = false;
    for (auto field : object) {
      const std::string_view name = field.unescaped_key();
      ondemand::value value = field.value();
      if (name == "id") {
        id = raw_text(value);
      } else if (name == "e") {
        top.has_event = true;
        std::string_view type;
        top.event_type.reset();
        if (value.get_string().get(type) == simdjson::SUCCESS) top.event_type = type;
      } else if (name == "s") {
        std::string_view symbol;
        top.symbol.reset();
        if (value.get_string().get(symbol) == simdjson::SUCCESS) top.symbol = symbol;
      } else if (name == "code") {
        has_code = true;
      } else if (name == "error") {
        // {"error": {"code": ..., "msg": ...}, "id": ...}; a null error is none.
        refused = refused || !value.is_null();
      } else if (name == "stream") {
        std::string_view stream;
        if (value.get_string().get(stream) == simdjson::SUCCESS) top.stream = stream;
      } else if (name == "data") {
        if (!value.is_null()) top.data = raw_text(value);
      }
    }
    if (id) {
      const std::string_view refusal = refused || has_code ? top.whole : std::string_view();
      acknowledge(*id, refusal);
      return {};
    }
    const std::optional<std::string_view> payload = route(top, key_);
    if (payload) return dispatch(key_, *payload);
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
  return {};
}

}  // namespace exchange_v2::binance::v1::binance_v1_base_websocket
