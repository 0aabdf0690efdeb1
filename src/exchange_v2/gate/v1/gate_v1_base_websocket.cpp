#include "exchange_v2/gate/v1/gate_v1_base_websocket.h"

#include <stdexcept>
#include <utility>

#include <simdjson.h>

#include "exchange_v2/common/market_parse_read.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/websocket/connection.h"

namespace exchange_v2::gate::v1::gate_v1_base_websocket {

namespace {

namespace ondemand = simdjson::ondemand;
using ::exchange::base_websocket::Frame;
using ::exchange::socket_dao::Handover;
using lib::websocket::Connection;
namespace mp = common::market_parse;
namespace ms = common::market_socket;

constexpr std::string_view SUBSCRIBE = "subscribe";
constexpr std::string_view UNSUBSCRIBE = "unsubscribe";

std::int64_t now_ms() { return lib::time_util::steady_milliseconds(); }
// What Gate reads as the request's time: wall seconds.
std::int64_t wall_seconds() { return lib::time_util::local_whole_seconds(); }

std::string json_text(const lib::Json& value) {
  std::optional<std::string> text = lib::json_util::encode(value);
  if (!text) throw std::invalid_argument("a request that is no valid text");
  return std::move(*text);
}

bool blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The first item of a list's text when it is an object; none otherwise.
std::optional<std::string_view> first_object(ondemand::parser& parser, std::string_view list) {
  ondemand::document doc = parser.iterate(list.data(), list.size(), list.size() + simdjson::SIMDJSON_PADDING);
  ondemand::array items;
  if (doc.get_array().get(items) != simdjson::SUCCESS) return std::nullopt;
  for (ondemand::value item : items) {
    ondemand::object object;
    if (item.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    return mp::trimmed(object.raw_json());
  }
  return std::nullopt;
}

}  // namespace

std::string command_text(std::string_view channel, const std::vector<std::string>& payload) {
  lib::Json command = lib::Json::object();
  command["channel"] = std::string(channel);
  command["payload"] = lib::Json::array();
  for (const std::string& item : payload) command["payload"].push_back(item);
  return json_text(command);
}

std::string command_key(std::string_view pair, std::string_view suffix) {
  std::string key;
  ms::append_lower(key, pair);
  key += suffix;
  return key;
}

std::string request_text(std::string_view event, std::int64_t id, const std::string& command, std::int64_t time) {
  const lib::Json parts = lib::json_util::decode(command);
  if (!parts.is_object()) throw std::invalid_argument("a command that is no object: " + command);
  lib::Json request = lib::Json::object();
  request["time"] = time;
  request["id"] = id;
  request["channel"] = parts.contains("channel") ? parts["channel"] : lib::Json(nullptr);
  request["event"] = std::string(event);
  request["payload"] = parts.contains("payload") ? parts["payload"] : lib::Json::array();
  return json_text(request);
}

struct GateBaseWs::Parsers {
  ondemand::parser frame;
  ondemand::parser item;
};

GateBaseWs::GateBaseWs(Channels channels, Periods periods)
    : timing(periods), channels_(channels), parsers_(std::make_unique<Parsers>()) {}

GateBaseWs::~GateBaseWs() = default;

std::string GateBaseWs::request_text(bool subscribe, std::int64_t id, const std::string& command) const {
  return gate_v1_base_websocket::request_text(subscribe ? SUBSCRIBE : UNSUBSCRIBE, id, command, wall_seconds());
}

common::request_socket::Watch GateBaseWs::watch() const {
  return {timing.ping_after, timing.silence_limit, timing.resend_after, timing.resend_max};
}

asio::awaitable<bool> GateBaseWs::keep_alive(std::shared_ptr<Connection> connection) {
  lib::Json ping = lib::Json::object();
  ping["time"] = wall_seconds();
  ping["channel"] = std::string(channels_.ping);
  co_return co_await send_paced(std::move(connection), json_text(ping), false);
}

asio::awaitable<void> GateBaseWs::on_connect() {
  told_.clear();
  co_await RequestSocket::on_connect();
}

void GateBaseWs::acknowledge(std::string_view id_raw, std::optional<std::string_view> error) {
  const std::optional<std::int64_t> number = common::market_parse::strict_int(id_raw);
  const std::string id = number ? std::to_string(*number) : std::string(id_raw);
  if (!error) {
    log_data(lib::pyformat(ms::ACKNOWLEDGED, id));
    sub_list.erase(id);
    unsub_list.erase(id);
    return;
  }
  // A refusal confirms nothing: the request stays pending, waits the longest
  // back-off before it goes again, and is told once per connection.
  std::string about = "None";
  for (auto* pending : {&sub_list, &unsub_list}) {
    const auto found = pending->find(id);
    if (found == pending->end()) continue;
    about = (pending == &sub_list ? "subscribe " : "unsubscribe ") + found->second.key;
    found->second.due_ms = now_ms() + timing.resend_max.count();
  }
  if (!told_.insert(about == "None" ? id : about).second) return;
  lib::log_util::process_error(
      lib::pyformat("%s request %s refused: %s, error %s", get_socket_name(), id, about, *error));
}

Handover GateBaseWs::push(const Stream& stream, std::string_view result, std::optional<std::string_view> time_ms) {
  // A result is one object, or (futures tickers and trades) a list of them:
  // the first names the pair.
  std::string_view item = result;
  if (!result.empty() && result.front() == '[') {
    const std::optional<std::string_view> first = first_object(parsers_->item, result);
    if (!first) return {};
    item = *first;
  } else if (result.empty() || result.front() != '{') {
    return {};
  }
  ondemand::document doc = parsers_->item.iterate(item.data(), item.size(), item.size() + simdjson::SIMDJSON_PADDING);
  ondemand::object object = doc.get_object();
  std::optional<std::string_view> pair;
  bool has_bids = false;
  bool has_asks = false;
  bool has_last = false;
  bool has_price = false;
  for (auto field : object) {
    const std::string_view name = field.unescaped_key();
    ondemand::value value = field.value();
    if (value.is_null()) continue;
    if (name == stream.pair) {
      std::string_view text;
      if (value.get_string().get(text) != simdjson::SUCCESS) throw std::invalid_argument("a pair that is no text");
      pair = text;
    } else if (name == "bids") {
      has_bids = true;
    } else if (name == "asks") {
      has_asks = true;
    } else if (name == "last") {
      has_last = true;
    } else if (name == "price") {
      has_price = true;
    }
  }
  if (!pair) return {};
  key_.clear();
  ms::append_lower(key_, *pair);
  key_ += stream.suffix;
  if (&stream == &channels_.book) {
    if (!has_bids || !has_asks) return {};
    return dispatch(key_, item);
  }
  if (&stream == &channels_.trade) {
    if (!has_price) return {};
    return dispatch(key_, result);
  }
  if (!has_last) return {};
  if (!time_ms) throw std::invalid_argument("a ticker without time_ms");
  // The frame's time goes with the result, as its "timestamp".
  std::size_t body = 1;
  while (body < item.size() && blank(item[body])) ++body;
  ticker_text_.assign("{\"timestamp\": ");
  ticker_text_.append(*time_ms);
  if (body < item.size() && item[body] != '}') ticker_text_.append(", ");
  ticker_text_.append(item.substr(body));
  return dispatch(key_, ticker_text_);
}

Handover GateBaseWs::handle(const Frame& frame) {
  try {
    const std::string_view text = padded(frame);
    ondemand::document doc = parsers_->frame.iterate(text.data(), text.size(), padded_capacity());
    ondemand::object object = doc.get_object();
    std::optional<std::string_view> id;
    std::optional<std::string_view> error;
    std::optional<std::string_view> channel;
    std::optional<std::string_view> result;
    std::optional<std::string_view> time_ms;
    for (auto field : object) {
      const std::string_view name = field.unescaped_key();
      ondemand::value value = field.value();
      if (value.is_null()) continue;
      if (name == "id") {
        id = mp::raw_value_text(value);
      } else if (name == "error") {
        error = mp::raw_value_text(value);
      } else if (name == "channel") {
        std::string_view named;
        if (value.get_string().get(named) == simdjson::SUCCESS) channel = named;
      } else if (name == "result") {
        result = mp::raw_value_text(value);
      } else if (name == "time_ms") {
        time_ms = mp::raw_value_text(value);
      }
    }
    // An answer is never a push, whatever else it carries.
    if (id) {
      acknowledge(*id, error);
      return {};
    }
    if (!channel || !result) return {};
    for (const Stream* stream : {&channels_.book, &channels_.ticker, &channels_.trade}) {
      if (ms::lower_equals(*channel, stream->channel)) return push(*stream, *result, time_ms);
    }
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
  return {};
}

}  // namespace exchange_v2::gate::v1::gate_v1_base_websocket
