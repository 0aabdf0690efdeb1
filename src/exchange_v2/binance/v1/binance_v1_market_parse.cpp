#include "exchange_v2/binance/v1/binance_v1_market_parse.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "exchange_v2/common/market_parse_read.h"
#include "lib/value_text.h"

namespace exchange_v2::binance::v1::binance_v1_market_parse {

namespace {

using namespace common::market_parse;

}  // namespace

bool parse_ticker(Reader& reader, std::string_view payload, double now, TickerSnapshot& out) {
  return common::market_parse::parse_ticker(reader, payload, TICKER, now, out);
}

bool parse_trades(Reader& reader, std::string_view payload, double now, TradeList& out) {
  return guarded([&] {
    out.clear();
    ondemand::object object = payload_object(reader, payload);
    std::optional<double> price;
    std::optional<double> amount;
    bool ask = false;
    std::optional<std::int64_t> time;
    for (auto field : object) {
      const std::string_view name = field.unescaped_key();
      if (name == "p") {
        price = number_of(field.value().raw_json_token());
      } else if (name == "q") {
        amount = number_of(field.value().raw_json_token());
      } else if (name == "m") {
        const std::string_view raw = trimmed(field.value().raw_json_token());
        ask = raw == "true" || raw == "\"true\"";
      } else if (name == "E") {
        time = loose_int(field.value().raw_json_token());
      }
    }
    if (!price || !amount || !std::isfinite(*price) || *price <= 0 || !std::isfinite(*amount)) return false;
    const std::int64_t date = time ? *time / 1000 : static_cast<std::int64_t>(now);
    add_trade(out, *price, *amount, date, ask);
    return true;
  });
}

}  // namespace exchange_v2::binance::v1::binance_v1_market_parse
