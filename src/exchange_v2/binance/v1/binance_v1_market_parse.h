// Binance public stream payloads straight into the market-data records, with
// simdjson and no JSON tree: the spot partial book ("bids", "asks", time "E")
// and the futures depth event ("b", "a", time "T"), the ticker ("c", "E") and
// the trade ("p", "q", "m", "E"). `now` is the exchange-corrected clock in
// seconds, the time of a record whose payload carries none.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "exchange_v2/common/market_parse.h"
#include "model/market_data.h"

namespace exchange_v2::binance::v1::binance_v1_market_parse {

using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;

// What a client parses its payloads with (common/market_parse).
using Reader = common::market_parse::Reader;

using common::market_parse::BookLayout;
inline constexpr BookLayout SPOT_BOOK{"bids", "asks", "E"};
inline constexpr BookLayout FUTURES_BOOK{"b", "a", "T"};

using ParseError = common::market_parse::ParseError;

// The book (common::market_parse::parse_book) in one of the layouts above;
// a null time is no integer.
using common::market_parse::parse_book;
inline constexpr common::market_parse::TickerLayout TICKER{"c", "E"};

// {"ts", "last"}: false (no record) when "c" is absent or not a finite number
// above 0. "ts" is "E" when present and not null, else the clock. Throws
// ParseError for a payload that is no object or an "E" that is no integer.
bool parse_ticker(Reader& reader, std::string_view payload, double now, TickerSnapshot& out);

// One trade {"date" (seconds), "price", "amount", "trade_type"}: false (no
// record) when the price is not a finite number above 0 or the amount is not a
// finite number. "ask" when "m" is true or "true". "date" is "E" / 1000,
// truncated, when "E" converts to an integer, else the clock's whole seconds.
// Throws ParseError for a payload that is no object.
bool parse_trades(Reader& reader, std::string_view payload, double now, TradeList& out);

}  // namespace exchange_v2::binance::v1::binance_v1_market_parse
