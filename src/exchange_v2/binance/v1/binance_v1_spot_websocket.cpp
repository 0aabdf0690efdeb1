#include "exchange_v2/binance/v1/binance_v1_spot_websocket.h"

#include <simdjson.h>

#include "conf/exchange_domain.h"
#include "exchange_v2/binance/v1/binance_v1_ws_parsers.h"

namespace exchange_v2::binance::v1::binance_v1_spot_websocket {

namespace {

namespace ondemand = simdjson::ondemand;

bool is_account_event(std::string_view type) {
  using binance_v1_base_websocket::lower_equals;
  return lower_equals(type, "outboundaccountposition") || lower_equals(type, "executionreport");
}

// The payload's event type, when it has one; the payload lies inside the
// padded frame buffer, so it may be read in place.
std::optional<std::string_view> event_type_of(std::string_view payload, ondemand::parser& parser) {
  ondemand::document doc = parser.iterate(payload.data(), payload.size(), payload.size() + simdjson::SIMDJSON_PADDING);
  ondemand::object object;
  if (doc.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  for (auto field : object) {
    const std::string_view name = field.unescaped_key();
    if (name != "e") continue;
    std::string_view type;
    if (field.value().get_string().get(type) == simdjson::SUCCESS) return type;
    return std::string_view();
  }
  return std::nullopt;
}

// Whether the payload holds the text "e" (quotes included). Found by its
// letter: a book payload has a quote before nearly every value but an "e" in
// few places, so this asks for far fewer matches than a search for the quote.
bool names_event(std::string_view payload) {
  for (std::size_t at = payload.find('e', 1); at != std::string_view::npos; at = payload.find('e', at + 1)) {
    if (payload[at - 1] == '"' && at + 1 < payload.size() && payload[at + 1] == '"') return true;
  }
  return false;
}

}  // namespace

BinanceSpotWs::BinanceSpotWs(const lib::Json& params) : BinanceBaseWs(params) {
  url = std::string(conf::exchange_domain::BINANCE_SPOT_WS_DOMAIN);
}

std::optional<std::string_view> BinanceSpotWs::route(const TopLevel& frame, std::string& key) {
  // A top-level event would be the account stream, which nobody subscribes.
  if (frame.has_event || !frame.stream || !frame.data) return std::nullopt;
  // Book updates carry no event type: only a payload that names one is read twice.
  if (names_event(*frame.data)) {
    const std::optional<std::string_view> type = event_type_of(*frame.data, parsers().event);
    if (type && is_account_event(*type)) return std::nullopt;
  }
  key.assign(*frame.stream);
  return frame.data;
}

}  // namespace exchange_v2::binance::v1::binance_v1_spot_websocket
