#include "exchange_v2/pionex/v1/pionex_v1_weboscket.h"

#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "conf/exchange_domain.h"
#include "exchange_v2/common/market_parse_read.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/websocket/connection.h"

namespace exchange_v2::pionex::v1::pionex_v1_weboscket {

namespace {

namespace ondemand = simdjson::ondemand;
namespace ms = common::market_socket;
using ::exchange::base_websocket::BaseWs;
using ::exchange::base_websocket::Frame;
using ::exchange::socket_dao::Handover;
using lib::websocket::Connection;

constexpr std::string_view SUBSCRIBE = "SUBSCRIBE";
constexpr std::string_view UNSUBSCRIBE = "UNSUBSCRIBE";
// A recorded command whose send is under way: no pass sends it meanwhile.
constexpr std::int64_t IN_FLIGHT = std::numeric_limits<std::int64_t>::max();

std::int64_t now_ms() { return lib::time_util::steady_milliseconds(); }
std::int64_t wall_ms() { return lib::time_util::local_milliseconds(); }

std::string json_text(const lib::Json& value) {
  std::optional<std::string> text = lib::json_util::encode(value);
  if (!text) throw std::invalid_argument("a Pionex command that is no valid text");
  return std::move(*text);
}

}  // namespace

std::string command_text(std::string_view topic, std::string_view symbol, int limit) {
  lib::Json command = lib::Json::object();
  command["topic"] = std::string(topic);
  command["symbol"] = std::string(symbol);
  if (limit > 0) command["limit"] = limit;
  return json_text(command);
}

std::string command_key(std::string_view topic, std::string_view symbol) {
  std::string key(topic);
  key += ':';
  key += symbol;
  return key;
}

std::string op_text(const std::string& command, std::string_view op) {
  lib::Json frame = lib::json_util::decode(command);
  if (!frame.is_object()) throw std::invalid_argument("a Pionex command that is no object: " + command);
  frame["op"] = std::string(op);
  return json_text(frame);
}

std::string heartbeat_text(std::string_view op, std::int64_t timestamp_ms) {
  lib::Json frame = lib::Json::object();
  frame["op"] = std::string(op);
  frame["timestamp"] = timestamp_ms;
  return json_text(frame);
}

struct AllWs::Parser {
  ondemand::parser frame;
};

AllWs::AllWs(const lib::Json&, Periods periods) : timing(periods), parser_(std::make_unique<Parser>()) {
  url = std::string(conf::exchange_domain::PIONEX_DOMAIN);
}

AllWs::~AllWs() = default;

asio::awaitable<void> AllWs::send_command(std::shared_ptr<Connection> connection,
                                          std::map<std::string, PendingCommand>& pending, const std::string& key,
                                          bool subscribe, std::string_view log_format) {
  auto found = pending.find(key);
  if (found == pending.end()) co_return;
  found->second.due_ms = IN_FLIGHT;
  const std::string command = found->second.command;
  const std::string text = op_text(command, subscribe ? SUBSCRIBE : UNSUBSCRIBE);
  const bool sent = co_await send_paced(connection, text, false);
  if (sent) log_data(lib::pyformat(log_format, command));
  // Acknowledged or withdrawn meanwhile: nothing more to schedule.
  found = pending.find(key);
  if (found == pending.end()) co_return;
  found->second.sends += 1;
  found->second.due_ms = now_ms() + ms::resend_wait_ms(timing.resend_after, timing.resend_max, found->second.sends);
}

asio::awaitable<void> AllWs::subscribe(std::optional<std::string> command, std::string command_key,
                                       StreamHandler handler) {
  add_handler(command_key, command, std::move(handler));
  const auto entry = sub_queue.find(command_key);
  if (!entry->second.sub) co_return;
  if (ws_state == READY) {
    // Held by the connection already, or on its way: a further handler sends nothing.
    if (subscribed.contains(command_key) || sub_list.contains(command_key)) co_return;
    unsub_list.erase(command_key);
    sub_list[command_key] = PendingCommand{command_key, *entry->second.sub, 0, IN_FLIGHT};
    co_await send_command(ws, sub_list, command_key, true, ms::LIVE_SUBSCRIBE);
  } else if (ws_state == IDLE || ws_state == GOING_TO_DISCONNECT) {
    // A connection being given up is replaced: the new one subscribes everything.
    ws_state = GOING_TO_CONNECT;
  }
}

asio::awaitable<void> AllWs::unsubscribe(std::optional<std::string> command, std::string command_key,
                                         StreamHandler handler) {
  const Withdrawn withdrawn = remove_handler(command_key, handler);
  if (withdrawn == Withdrawn::nothing || withdrawn == Withdrawn::handler) co_return;
  sub_list.erase(command_key);
  const bool held = subscribed.erase(command_key) > 0;
  if (sub_queue.empty() && ws_state != IDLE) {
    ws_state = GOING_TO_DISCONNECT;
    co_return;
  }
  if (!command || !held || ws_state != READY) co_return;
  unsub_list[command_key] = PendingCommand{command_key, *command, 0, IN_FLIGHT};
  co_await send_command(ws, unsub_list, command_key, false, ms::LIVE_UNSUBSCRIBE);
}

asio::awaitable<void> AllWs::on_connect() {
  const std::shared_ptr<Connection> connection = ws;
  if (!connection) co_return;
  // What earlier connections held is forgotten: everything is subscribed afresh.
  sub_list.clear();
  unsub_list.clear();
  subscribed.clear();
  told_.clear();
  std::vector<std::string> keys;
  for (const auto& [key, entry] : sub_queue) {
    if (!entry.sub) continue;
    sub_list[key] = PendingCommand{key, *entry.sub, 0, IN_FLIGHT};
    keys.push_back(key);
  }
  for (const std::string& key : keys) {
    if (ws != connection) co_return;
    co_await send_command(connection, sub_list, key, true, ms::START_SUBSCRIBE);
  }
  co_await send_paced(connection, heartbeat_text("PING", wall_ms()), false);
}

asio::awaitable<void> AllWs::time_task() {
  const std::shared_ptr<Connection> connection = ws;
  const std::int64_t now = lib::time_util::steady_whole_seconds();
  const std::int64_t last = last_sign_of_life();
  if (last + timing.silence_limit < now) {
    co_await ws_close();
    co_return;
  }
  if (last + timing.ping_after < now) {
    if (!co_await send_paced(connection, heartbeat_text("PING", wall_ms()), false)) {
      throw std::runtime_error("the PING did not go out");
    }
  }
  const std::int64_t at = now_ms();
  for (const bool subscribes : {true, false}) {
    std::map<std::string, PendingCommand>& pending = subscribes ? sub_list : unsub_list;
    std::vector<std::string> due;
    for (auto it = pending.begin(); it != pending.end();) {
      // No longer wanted (a subscribe) or wanted again (an unsubscribe): dropped unsent.
      if (sub_queue.contains(it->first) != subscribes) {
        it = pending.erase(it);
        continue;
      }
      if (it->second.due_ms <= at) due.push_back(it->first);
      ++it;
    }
    const std::string_view log_format = subscribes ? ms::RESEND_SUBSCRIBE : ms::RESEND_UNSUBSCRIBE;
    for (const std::string& key : due) {
      if (ws != connection) co_return;
      co_await send_command(connection, pending, key, subscribes, log_format);
    }
  }
}

asio::awaitable<void> AllWs::pong([[maybe_unused]] std::shared_ptr<BaseWs> keep) {
  co_await send_paced(ws, heartbeat_text("PONG", wall_ms()), false);
}

void AllWs::acknowledge(std::string_view type, const std::string& key) {
  if (ms::lower_equals(type, "subscribed")) {
    sub_list.erase(key);
    if (sub_queue.contains(key)) subscribed.insert(key);
  } else {
    unsub_list.erase(key);
  }
  log_data(lib::pyformat(ms::ACKNOWLEDGED, key));
}

void AllWs::tell(std::string_view type, std::string_view code, std::string_view message, const std::string& key) {
  std::string told(type);
  told += '|';
  told += code;
  told += '|';
  told += key;
  if (!told_.insert(told).second) return;
  lib::log_util::process_error(
      lib::pyformat("%s %s %s for %s: %s", get_socket_name(), std::string(type), std::string(code), key,
                    std::string(message)));
}

Handover AllWs::handle(const Frame& frame) {
  try {
    const std::string_view text = padded(frame);
    ondemand::document doc = parser_->frame.iterate(text.data(), text.size(), padded_capacity());
    ondemand::object object = doc.get_object();
    std::optional<std::string_view> type;
    std::optional<std::string_view> op;
    std::string_view topic;
    std::string_view symbol;
    std::string_view code;
    std::string_view message;
    for (auto field : object) {
      const std::string_view name = field.unescaped_key();
      ondemand::value value = field.value();
      if (value.is_null()) continue;
      std::string_view named;
      if (name == "type") {
        if (value.get_string().get(named) != simdjson::SUCCESS) throw std::invalid_argument("a type that is no text");
        type = named;
      } else if (name == "op") {
        if (value.get_string().get(named) != simdjson::SUCCESS) throw std::invalid_argument("an op that is no text");
        op = named;
      } else if (name == "topic") {
        if (value.get_string().get(named) == simdjson::SUCCESS) topic = named;
      } else if (name == "symbol") {
        if (value.get_string().get(named) == simdjson::SUCCESS) symbol = named;
      } else if (name == "code") {
        // A text code without its quotes, a number as it stands.
        if (value.get_string().get(named) == simdjson::SUCCESS) {
          code = named;
        } else {
          code = common::market_parse::trimmed(value.raw_json_token());
        }
      } else if (name == "message" || name == "msg") {
        if (value.get_string().get(named) == simdjson::SUCCESS) message = named;
      }
    }
    key_.assign(topic);
    key_.push_back(':');
    key_.append(symbol);
    if (type) {
      if (ms::lower_equals(*type, "subscribed") || ms::lower_equals(*type, "unsubscribed")) {
        acknowledge(*type, key_);
      } else {
        tell(*type, code, message, key_);
      }
      return {};
    }
    if (op) {
      if (ms::lower_equals(*op, "pong")) return {};
      if (ms::lower_equals(*op, "ping")) return Handover(pong(shared_from_this()));
    }
    // The clients decode the frame from this parse of it.
    const common::market_parse::HandOn hand_on(text, doc);
    return dispatch(key_, text);
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
  return {};
}

}  // namespace exchange_v2::pionex::v1::pionex_v1_weboscket
