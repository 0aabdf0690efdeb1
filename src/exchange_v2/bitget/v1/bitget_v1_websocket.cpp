#include "exchange_v2/bitget/v1/bitget_v1_websocket.h"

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

namespace exchange_v2::bitget::v1::bitget_v1_websocket {

namespace {

namespace ondemand = simdjson::ondemand;
using ::exchange::base_websocket::Frame;
using ::exchange::socket_dao::Handover;
using lib::websocket::Connection;
namespace ms = common::market_socket;

// A recorded command whose send is under way: no pass sends it meanwhile.
constexpr std::int64_t IN_FLIGHT = std::numeric_limits<std::int64_t>::max();

std::int64_t now_ms() { return lib::time_util::steady_milliseconds(); }

std::string json_text(const lib::Json& value) {
  std::optional<std::string> text = lib::json_util::encode(value);
  if (!text) throw std::invalid_argument("a command that is no valid text");
  return std::move(*text);
}

}  // namespace

std::string command_text(std::string_view inst_type, std::string_view channel, std::string_view inst_id) {
  lib::Json command = lib::Json::object();
  command["instType"] = std::string(inst_type);
  command["channel"] = std::string(channel);
  command["instId"] = std::string(inst_id);
  return json_text(command);
}

std::string command_key(std::string_view inst_type, std::string_view channel, std::string_view inst_id) {
  std::string key(inst_type);
  key += ':';
  key += channel;
  key += ':';
  key += inst_id;
  return key;
}

std::string request_text(bool subscribe, std::string_view command) {
  std::string text = "{\"op\": \"";
  text += subscribe ? "subscribe" : "unsubscribe";
  text += "\", \"args\": [";
  text += command;
  text += "]}";
  return text;
}

struct BitgetBaseWs::Parser {
  ondemand::parser frame;
};

BitgetBaseWs::BitgetBaseWs(Periods periods) : timing(periods), parser_(std::make_unique<Parser>()) {}

BitgetBaseWs::~BitgetBaseWs() = default;

FutureWs::FutureWs(const lib::Json&, Periods periods) : BitgetBaseWs(periods) {
  url = std::string(conf::exchange_domain::BITGET_FUTURE_DOMAIN);
}

SpotWs::SpotWs(const lib::Json&, Periods periods) : BitgetBaseWs(periods) {
  url = std::string(conf::exchange_domain::BITGET_SPOT_DOMAIN);
}

asio::awaitable<void> BitgetBaseWs::send_command(std::shared_ptr<Connection> connection,
                                                 std::map<std::string, PendingCommand>& pending, std::string key,
                                                 bool subscribe, std::string_view log_format) {
  const auto found = pending.find(key);
  if (found == pending.end()) co_return;
  std::string command = found->second.command;
  std::string line = lib::pyformat(log_format, command);
  if (co_await send_paced(std::move(connection), request_text(subscribe, command), false)) log_data(line);
  // Whether or not it went out, it goes again later while unconfirmed.
  const auto still = pending.find(key);
  if (still == pending.end()) co_return;
  still->second.sends += 1;
  still->second.due_ms = now_ms() + ms::resend_wait_ms(timing.resend_after, timing.resend_max, still->second.sends);
}

asio::awaitable<void> BitgetBaseWs::subscribe(std::optional<std::string> command, std::string command_key,
                                              StreamHandler handler) {
  add_handler(command_key, command, std::move(handler));
  const auto entry = sub_queue.find(command_key);
  if (!entry->second.sub) co_return;
  if (ws_state == READY) {
    // Recorded before it goes: the confirmation may come before the send returns.
    unsub_list.erase(command_key);
    sub_list[command_key] = PendingCommand{command_key, *entry->second.sub, 0, IN_FLIGHT};
    co_await send_command(ws, sub_list, command_key, true, ms::LIVE_SUBSCRIBE);
  } else if (ws_state == IDLE || ws_state == GOING_TO_DISCONNECT) {
    // A connection being given up is replaced: the new one subscribes everything.
    ws_state = GOING_TO_CONNECT;
  }
}

asio::awaitable<void> BitgetBaseWs::unsubscribe(std::optional<std::string> command, std::string command_key,
                                                StreamHandler handler) {
  const Withdrawn withdrawn = remove_handler(command_key, handler);
  if (sub_queue.empty() && ws_state != IDLE) {
    ws_state = GOING_TO_DISCONNECT;
    sub_list.clear();
    unsub_list.clear();
    co_return;
  }
  if (withdrawn == Withdrawn::nothing || withdrawn == Withdrawn::handler) co_return;
  if (!command || ws_state != READY || sub_queue.contains(command_key)) co_return;
  sub_list.erase(command_key);
  unsub_list[command_key] = PendingCommand{command_key, *command, 0, IN_FLIGHT};
  co_await send_command(ws, unsub_list, command_key, false, ms::LIVE_UNSUBSCRIBE);
}

asio::awaitable<void> BitgetBaseWs::on_connect() {
  const std::shared_ptr<Connection> connection = ws;
  if (!connection) co_return;
  // What earlier connections awaited is forgotten: everything is subscribed afresh.
  sub_list.clear();
  unsub_list.clear();
  std::vector<std::string> keys;
  for (const auto& [key, entry] : sub_queue) {
    if (!entry.sub) continue;
    sub_list[key] = PendingCommand{key, *entry.sub, 0, IN_FLIGHT};
    keys.push_back(key);
  }
  for (std::string& key : keys) {
    if (ws != connection) co_return;
    co_await send_command(connection, sub_list, std::move(key), true, ms::START_SUBSCRIBE);
  }
  co_await send_paced(connection, "ping", false);
}

asio::awaitable<void> BitgetBaseWs::time_task() {
  const std::shared_ptr<Connection> connection = ws;
  if (!co_await send_paced(connection, "ping", false)) throw std::runtime_error("the ping did not go out");
  if (last_sign_of_life() + timing.silence_limit < lib::time_util::steady_whole_seconds()) {
    co_await ws_close();
    co_return;
  }
  for (const bool subscribes : {true, false}) {
    std::map<std::string, PendingCommand>& pending = subscribes ? sub_list : unsub_list;
    std::vector<std::string> due;
    const std::int64_t at = now_ms();
    for (auto it = pending.begin(); it != pending.end();) {
      // A subscribe nobody wants any more, or an unsubscribe of a key wanted again, is dropped.
      if (sub_queue.contains(it->first) != subscribes) {
        it = pending.erase(it);
        continue;
      }
      if (it->second.due_ms <= at) {
        it->second.due_ms = IN_FLIGHT;
        due.push_back(it->first);
      }
      ++it;
    }
    const std::string_view log_format = subscribes ? ms::RESEND_SUBSCRIBE : ms::RESEND_UNSUBSCRIBE;
    for (std::string& key : due) {
      if (ws != connection) co_return;
      co_await send_command(connection, pending, std::move(key), subscribes, log_format);
    }
  }
}

asio::awaitable<void> BitgetBaseWs::answer_ping(std::shared_ptr<Connection> connection) {
  co_await send_paced(std::move(connection), "pong", false);
}

Handover BitgetBaseWs::handle(const Frame& frame) {
  if (frame.data == "pong") return {};
  if (frame.data == "ping") return Handover(answer_ping(ws));
  try {
    const std::string_view text = padded(frame);
    ondemand::document doc = parser_->frame.iterate(text.data(), text.size(), padded_capacity());
    ondemand::object object;
    if (doc.get_object().get(object) != simdjson::SUCCESS) return {};
    std::string_view event;
    bool has_action = false;
    bool has_arg = false;
    std::string_view inst_type;
    std::string_view channel;
    std::string_view inst_id;
    std::optional<std::string_view> data;
    for (auto field : object) {
      const std::string_view name = field.unescaped_key();
      ondemand::value value = field.value();
      if (value.is_null()) continue;
      if (name == "event") {
        if (value.get_string().get(event) != simdjson::SUCCESS) event = {};
      } else if (name == "action") {
        has_action = true;
      } else if (name == "arg") {
        ondemand::object arg;
        if (value.get_object().get(arg) != simdjson::SUCCESS) continue;
        has_arg = true;
        for (auto member : arg) {
          const std::string_view member_name = member.unescaped_key();
          std::string_view member_value;
          if (member.value().get_string().get(member_value) != simdjson::SUCCESS) continue;
          if (member_name == "instType") inst_type = member_value;
          if (member_name == "channel") channel = member_value;
          if (member_name == "instId") inst_id = member_value;
        }
      } else if (name == "data") {
        data = common::market_parse::raw_value_text(value);
      }
    }
    if (!has_arg) return {};
    key_ = command_key(inst_type, channel, inst_id);
    if (event == "subscribe" || event == "unsubscribe") {
      log_data(lib::pyformat(ms::ACKNOWLEDGED, key_));
      (event == "subscribe" ? sub_list : unsub_list).erase(key_);
      return {};
    }
    if (!has_action || !data) return {};
    return dispatch(key_, *data);
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
  return {};
}

}  // namespace exchange_v2::bitget::v1::bitget_v1_websocket
