// Bitget's v1 public push payloads (the "data" list of a push) straight into
// the market-data records: "books5" and "ticker" read their first item
// ("bids"/"asks" of [price, size], "last", and an optional "ts" in
// milliseconds, a text or a number), "trade" every item, each a list
// [time in milliseconds, price, size, side]. `now` is the exchange-corrected
// clock in seconds, the time of a record whose payload carries none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exchange_v2/common/market_parse.h"
#include "model/market_data.h"

namespace exchange_v2::bitget::v1::bitget_v1_market_parse {

using Reader = common::market_parse::Reader;
using ParseError = common::market_parse::ParseError;

inline constexpr common::market_parse::BookLayout BOOK{"bids", "asks", "ts", true};
inline constexpr common::market_parse::TickerLayout TICKER{"last", "ts"};

// The book of the list's first item; ParseError for a list without one.
void parse_book(Reader& reader, std::string_view data, double now, std::string_view symbol_json,
                model::market_data::BookSnapshot& out);
// The ticker of the list's first item; false (no record) for an empty list
// or a last price that is none or not above 0.
bool parse_ticker(Reader& reader, std::string_view data, double now, model::market_data::TickerSnapshot& out);
// Every trade of the list in order: "date" the time / 1000 (the clock's whole
// seconds when it is none), "ask" for "sell" or "SELL", else "bid". An item
// that is no list of four, or whose price is not a finite number above 0 or
// whose size is not finite, is left out and its text added to `dropped`
// (cleared first). ParseError for data that is no list.
void parse_trades(Reader& reader, std::string_view data, double now, model::market_data::TradeList& out,
                  std::vector<std::string>& dropped);

}  // namespace exchange_v2::bitget::v1::bitget_v1_market_parse
