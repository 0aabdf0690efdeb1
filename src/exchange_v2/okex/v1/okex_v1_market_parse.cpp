#include "exchange_v2/okex/v1/okex_v1_market_parse.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "exchange_v2/common/market_parse_read.h"
#include "lib/value_text.h"

namespace exchange_v2::okex::v1::okex_v1_market_parse {

namespace {

using namespace common::market_parse;

constexpr TradeLayout TRADE{"px", "sz", "", "side", "ts"};

bool make_trade(const TradeFields& fields, double now, model::market_data::TradeList& out) {
  const bool buy = fields.side == std::optional<std::string_view>("buy");
  const bool sell = fields.side == std::optional<std::string_view>("sell");
  if (!fields.price || !fields.amount || (!buy && !sell) || !std::isfinite(*fields.price) || *fields.price <= 0 ||
      !std::isfinite(*fields.amount)) {
    return false;
  }
  const std::int64_t date = fields.time ? *fields.time / 1000 : static_cast<std::int64_t>(now);
  add_trade(out, *fields.price, *fields.amount, date, sell);
  return true;
}

}  // namespace

void parse_book(Reader& reader, std::string_view payload, double now, std::string_view symbol_json,
                model::market_data::BookSnapshot& out) {
  common::market_parse::parse_book(reader, payload, BOOK, now, symbol_json, out);
}

bool parse_ticker(Reader& reader, std::string_view payload, double now, model::market_data::TickerSnapshot& out) {
  return common::market_parse::parse_ticker(reader, payload, TICKER, now, out);
}

void parse_trades(Reader& reader, std::string_view payload, double now, model::market_data::TradeList& out,
                  std::vector<std::string>& dropped) {
  common::market_parse::parse_trades(reader, payload, TRADE, false, now, &make_trade, out, dropped);
}

}  // namespace exchange_v2::okex::v1::okex_v1_market_parse
