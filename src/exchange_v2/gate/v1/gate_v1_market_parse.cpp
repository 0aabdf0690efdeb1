#include "exchange_v2/gate/v1/gate_v1_market_parse.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "exchange_v2/common/market_parse_read.h"

namespace exchange_v2::gate::v1::gate_v1_market_parse {

namespace {

using namespace common::market_parse;

// Spot trades carry "amount" and "side"; futures trades a signed "size".
constexpr TradeLayout TRADE{"price", "amount", "size", "side", "create_time"};

bool make_trade(const TradeFields& fields, double now, model::market_data::TradeList& out) {
  std::optional<double> amount = fields.amount;
  bool buy = fields.side == std::optional<std::string_view>("buy");
  if (!amount && fields.size) {
    amount = std::fabs(*fields.size);
    if (!fields.side) buy = *fields.size > 0;
  }
  if (!fields.price || !amount || !std::isfinite(*fields.price) || *fields.price <= 0 || !std::isfinite(*amount)) {
    return false;
  }
  const std::int64_t date = fields.time ? *fields.time : static_cast<std::int64_t>(now);
  add_trade(out, *fields.price, *amount, date, !buy);
  return true;
}

}  // namespace

void parse_book(Reader& reader, std::string_view payload, double now, std::string_view symbol_json,
                model::market_data::BookSnapshot& out, std::size_t& bad_levels) {
  common::market_parse::parse_book(reader, payload, BOOK, now, symbol_json, out, &bad_levels);
}

bool parse_ticker(Reader& reader, std::string_view payload, double now, model::market_data::TickerSnapshot& out) {
  return common::market_parse::parse_ticker(reader, payload, TICKER, now, out);
}

void parse_trades(Reader& reader, std::string_view payload, double now, model::market_data::TradeList& out,
                  std::vector<std::string>& dropped) {
  common::market_parse::parse_trades(reader, payload, TRADE, true, now, &make_trade, out, dropped);
}

}  // namespace exchange_v2::gate::v1::gate_v1_market_parse
