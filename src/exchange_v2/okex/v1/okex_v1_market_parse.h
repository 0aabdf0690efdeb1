// OKX public channel payloads straight into the market-data records, with
// simdjson and no JSON tree: one "books5" object ("bids", "asks" of
// [price, size, ...], "ts"), one "tickers" object ("last", "ts") and a
// "trades" list ("px", "sz", "side", "ts"). `now` is the exchange-corrected
// clock in seconds, the time of a record whose payload carries none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exchange_v2/common/market_parse.h"
#include "model/market_data.h"

namespace exchange_v2::okex::v1::okex_v1_market_parse {

using Reader = common::market_parse::Reader;
using ParseError = common::market_parse::ParseError;

// Levels are [price, size, "0", orders]: the first two are read. A null "ts"
// counts as none.
inline constexpr common::market_parse::BookLayout BOOK{"bids", "asks", "ts", true};
inline constexpr common::market_parse::TickerLayout TICKER{"last", "ts"};

// The book as common::market_parse::parse_book reads it in BOOK.
void parse_book(Reader& reader, std::string_view payload, double now, std::string_view symbol_json,
                model::market_data::BookSnapshot& out);
// The ticker as common::market_parse::parse_ticker reads it in TICKER.
bool parse_ticker(Reader& reader, std::string_view payload, double now, model::market_data::TickerSnapshot& out);

// The trades of a "trades" list in order, each {"date" (seconds), "price",
// "amount", "trade_type"}: "date" is "ts" / 1000, truncated, when "ts" reads
// as an integer, else the clock's whole seconds; "bid" for a buy, "ask" for a
// sell. A trade that is no object, whose "px" is not a finite number above 0,
// whose "sz" is not a finite number or whose "side" is neither "buy" nor
// "sell" is left out, and its text added to `dropped` (cleared first); the
// other trades stay. ParseError for a payload that is no list.
void parse_trades(Reader& reader, std::string_view payload, double now, model::market_data::TradeList& out,
                  std::vector<std::string>& dropped);

}  // namespace exchange_v2::okex::v1::okex_v1_market_parse
