#include "exchange_v2/huobipro/v1/huobi_spot_websocket.h"

#include <stdexcept>
#include <utility>

#include <simdjson.h>

#include "conf/exchange_domain.h"
#include "exchange/socket.h"
#include "exchange_v2/common/market_parse_read.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/websocket/connection.h"

namespace exchange_v2::huobipro::v1::huobi_spot_websocket {

namespace {

namespace ondemand = simdjson::ondemand;
namespace mp = common::market_parse;
namespace ms = common::market_socket;
using ::exchange::base_websocket::BaseWs;
using ::exchange::base_websocket::Frame;
using ::exchange::socket_dao::Handover;
using lib::websocket::Connection;

std::string topic(std::string_view symbol, std::string_view kind) {
  std::string text = "market.";
  ms::append_lower(text, symbol);
  text += kind;
  return text;
}

bool gzip_stream(std::string_view data) {
  return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f && static_cast<unsigned char>(data[1]) == 0x8b;
}

// A text member's value; the raw token of any other kind.
std::optional<std::string_view> text_or_raw(ondemand::value value) {
  std::string_view text;
  if (value.get_string().get(text) == simdjson::SUCCESS) return text;
  return mp::raw_value_text(value);
}

}  // namespace

std::string book_topic(std::string_view symbol) { return topic(symbol, ".mbp.refresh.5"); }
std::string ticker_topic(std::string_view symbol) { return topic(symbol, ".ticker"); }
std::string trade_topic(std::string_view symbol) { return topic(symbol, ".trade.detail"); }

std::string request_text(bool subscribe, std::int64_t id, std::string_view topic) {
  lib::Json request = lib::Json::object();
  request[subscribe ? "sub" : "unsub"] = std::string(topic);
  request["id"] = std::to_string(id);
  std::optional<std::string> text = lib::json_util::encode(request);
  if (!text) throw std::invalid_argument("a topic that is no valid text");
  return std::move(*text);
}

struct SpotWs::Parsers {
  ondemand::parser frame;
};

SpotWs::SpotWs(const lib::Json&, Periods periods) : timing(periods), parsers_(std::make_unique<Parsers>()) {
  url = std::string(conf::exchange_domain::HUOBI_SPOT_DOMAIN);
}

SpotWs::~SpotWs() = default;

std::string SpotWs::request_text(bool subscribe, std::int64_t id, const std::string& command) const {
  return huobi_spot_websocket::request_text(subscribe, id, command);
}

common::request_socket::Watch SpotWs::watch() const {
  return {timing.ping_after, timing.silence_limit, timing.resend_after, timing.resend_max};
}

asio::awaitable<bool> SpotWs::keep_alive(std::shared_ptr<Connection> connection) {
  std::string ping = "{\"ping\": " + std::to_string(lib::time_util::local_whole_seconds()) + "}";
  co_return co_await send_paced(std::move(connection), std::move(ping), false);
}

asio::awaitable<void> SpotWs::answer_ping(std::shared_ptr<BaseWs> keep, std::shared_ptr<Connection> connection,
                                          std::string text) {
  const bool sent = co_await send_paced(std::move(connection), std::move(text), false);
  if (!sent) throw std::runtime_error(keep->get_socket_name() + " the pong did not go out");
}

std::string_view SpotWs::text_of(const Frame& frame) {
  if (!gzip_stream(frame.data)) return padded(frame);
  const std::size_t size = ::exchange::socket::inflate_into(frame.data, inflated_, simdjson::SIMDJSON_PADDING);
  return std::string_view(inflated_.data(), size);
}

void SpotWs::acknowledge(std::string_view id_raw, std::optional<std::string_view> status,
                         std::optional<std::string_view> code, std::optional<std::string_view> message) {
  const std::optional<std::int64_t> number = mp::strict_int(id_raw);
  const std::string id = number ? std::to_string(*number) : std::string(id_raw);
  if (status == std::optional<std::string_view>("ok")) {
    log_data(lib::pyformat(ms::ACKNOWLEDGED, id));
    sub_list.erase(id);
    unsub_list.erase(id);
    return;
  }
  // Anything but "ok" confirms nothing: the request stays pending and goes
  // again on its growing waits; the refusal is told once per code and topic.
  std::string about = "None";
  for (auto* pending : {&sub_list, &unsub_list}) {
    const auto found = pending->find(id);
    if (found != pending->end()) about = (pending == &sub_list ? "subscribe " : "unsubscribe ") + found->second.key;
  }
  const std::string error_code = code ? std::string(*code) : std::string("None");
  if (!told_.insert(error_code + " " + (about == "None" ? id : about)).second) return;
  lib::log_util::process_error(lib::pyformat("%s request %s refused: %s, error %s %s", get_socket_name(), id, about,
                                             error_code, message ? std::string(*message) : std::string("None")));
}

Handover SpotWs::handle(const Frame& frame) {
  try {
    const std::string_view text = text_of(frame);
    const std::size_t capacity = text.data() == inflated_.data() ? inflated_.size() : padded_capacity();
    ondemand::document doc = parsers_->frame.iterate(text.data(), text.size(), capacity);
    ondemand::object object;
    if (doc.get_object().get(object) != simdjson::SUCCESS) return {};
    bool pong = false;
    std::optional<std::string_view> ping, id, status, code, message, channel, tick, ts;
    for (auto field : object) {
      const std::string_view name = field.unescaped_key();
      ondemand::value value = field.value();
      if (value.is_null()) continue;
      if (name == "pong") {
        pong = true;
      } else if (name == "ping") {
        ping = mp::raw_value_text(value);
      } else if (name == "id") {
        id = text_or_raw(value);
      } else if (name == "status") {
        status = text_or_raw(value);
      } else if (name == "err-code") {
        code = text_or_raw(value);
      } else if (name == "err-msg") {
        message = text_or_raw(value);
      } else if (name == "ch") {
        std::string_view named;
        if (value.get_string().get(named) == simdjson::SUCCESS) channel = named;
      } else if (name == "tick") {
        tick = mp::raw_value_text(value);
      } else if (name == "ts") {
        ts = mp::raw_value_text(value);
      }
    }
    if (pong) return {};
    if (ping) return Handover(answer_ping(shared_from_this(), ws, "{\"pong\": " + std::string(*ping) + "}"));
    if (id) {
      acknowledge(*id, status, code, message);
      return {};
    }
    if (!channel) return {};
    key_.clear();
    ms::append_lower(key_, *channel);
    if (!sub_queue.contains(key_)) return {};
    if (!tick || tick->empty() || tick->front() != '{') throw std::invalid_argument(key_ + " push without a tick object");
    // The push's time becomes the tick's "ts": written last, it is the one a reader keeps.
    std::string_view body = tick->substr(0, tick->size() - 1);
    while (!body.empty() && (body.back() == ' ' || body.back() == '\n' || body.back() == '\r' || body.back() == '\t')) {
      body.remove_suffix(1);
    }
    tick_text_.assign(body);
    if (body.size() > 1) tick_text_.append(", ");
    tick_text_.append("\"ts\": ");
    tick_text_.append(ts ? *ts : std::string_view("null"));
    tick_text_.push_back('}');
    return dispatch(key_, tick_text_);
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
  return {};
}

}  // namespace exchange_v2::huobipro::v1::huobi_spot_websocket
