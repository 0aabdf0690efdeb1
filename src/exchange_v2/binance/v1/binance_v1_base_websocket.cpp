#include "exchange_v2/binance/v1/binance_v1_base_websocket.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <span>
#include <stdexcept>
#include <utility>

#include <simdjson.h>

#include "conf/loop_config.h"
#include "exchange_v2/common/market_parse_read.h"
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
using lib::websocket::Connection;

constexpr std::string_view SUBSCRIBE = "SUBSCRIBE";
constexpr std::string_view UNSUBSCRIBE = "UNSUBSCRIBE";
using common::market_socket::ACKNOWLEDGED;

// The JSON text of a value as it stands in the frame.
std::string_view raw_text(ondemand::value value) { return common::market_parse::raw_value_text(value); }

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
  common::market_socket::append_lower(key, symbol);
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

std::string BinanceBaseWs::request_text(bool subscribe, std::int64_t id, const std::string& command) const {
  return command_text(subscribe ? SUBSCRIBE : UNSUBSCRIBE, command, id);
}

common::request_socket::Watch BinanceBaseWs::watch() const {
  return {timing.heartbeat_after, timing.silence_limit, timing.resend_after, timing.resend_max};
}

asio::awaitable<bool> BinanceBaseWs::keep_alive(std::shared_ptr<Connection> connection) {
  co_return co_await send_paced(std::move(connection), std::string(), true);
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
    if (!payload) return {};
    // The clients decode the payload from this parse of the frame.
    const common::market_parse::HandOn hand_on(text, doc);
    return dispatch(key_, *payload);
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
  return {};
}

}  // namespace exchange_v2::binance::v1::binance_v1_base_websocket
