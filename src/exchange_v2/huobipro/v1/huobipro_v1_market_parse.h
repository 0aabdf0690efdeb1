// Huobi spot stream ticks straight into the market-data records, with
// simdjson and no JSON tree. Each tick carries the push's time as its "ts"
// (the socket writes it): a book ("bids", "asks": [price, amount] levels), a
// ticker ("lastPrice") and trades ("data": a list of {"price", "amount",
// "direction", "ts"}). `now` is the exchange-corrected clock in seconds, the
// time of a record whose tick carries none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exchange_v2/common/market_parse.h"
#include "model/market_data.h"

namespace exchange_v2::huobipro::v1::huobipro_v1_market_parse {

using Reader = common::market_parse::Reader;
using ParseError = common::market_parse::ParseError;

// Read by common::market_parse::parse_book and parse_ticker: a book level
// that is not two numbers breaks the tick (ParseError); a null "ts" counts as none.
inline constexpr common::market_parse::BookLayout BOOK{"bids", "asks", "ts", true};
inline constexpr common::market_parse::TickerLayout TICKER{"lastPrice", "ts"};

// The trades of the tick's "data" in order, each {"date" (seconds), "price",
// "amount", "trade_type"}: "ask" for a "direction" of "sell" or "SELL", "bid"
// for any other; "date" the trade's "ts" (milliseconds) in whole seconds,
// else the clock's. One trade whose price is not a number above 0 or whose
// amount is no number voids the tick: false, nothing delivered, and the
// trade's text in `dropped` (cleared first). False for an empty list;
// ParseError for a tick without a "data" list.
bool parse_trades(Reader& reader, std::string_view payload, double now, model::market_data::TradeList& out,
                  std::string& data_text, std::vector<std::string>& dropped);

}  // namespace exchange_v2::huobipro::v1::huobipro_v1_market_parse
