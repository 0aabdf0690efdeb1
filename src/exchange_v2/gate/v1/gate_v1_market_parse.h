// Gate public stream results straight into the market-data records, with
// simdjson and no JSON tree: a book ("bids", "asks", "t"; spot levels
// [price, amount], futures levels {"p", "s"} objects, either read in both
// streams), a ticker ("last", "timestamp": the push's time the socket adds)
// and trades (one spot trade object with "amount" and "side", or a futures
// list whose "size" is signed, its sign the side). `now` is the
// exchange-corrected clock in seconds, the time of a record whose result
// carries none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "exchange_v2/common/market_parse.h"
#include "model/market_data.h"

namespace exchange_v2::gate::v1::gate_v1_market_parse {

using Reader = common::market_parse::Reader;
using ParseError = common::market_parse::ParseError;

// A null "t" counts as none; a level of the wrong shape leaves only itself out.
inline constexpr common::market_parse::BookLayout BOOK{"bids", "asks", "t", true, "p", "s", true};
inline constexpr common::market_parse::TickerLayout TICKER{"last", "timestamp"};

// The book as common::market_parse::parse_book reads it in BOOK; the levels
// left out for their shape are counted in `bad_levels`. Sizes stay as the
// stream gives them (contracts on futures).
void parse_book(Reader& reader, std::string_view payload, double now, std::string_view symbol_json,
                model::market_data::BookSnapshot& out, std::size_t& bad_levels);
// The ticker as common::market_parse::parse_ticker reads it in TICKER.
bool parse_ticker(Reader& reader, std::string_view payload, double now, model::market_data::TickerSnapshot& out);

// The trades of a result in order, each {"date" (seconds), "price", "amount",
// "trade_type"}. A trade's amount is its "amount", else the size of its
// "size"; its side "bid" for a "side" of "buy" (any other side "ask"), else,
// without a side, for a positive "size". "date" is "create_time" read as an
// integer when it reads as one, else the clock's whole seconds. A trade that
// is no object, whose "price" is not a finite number above 0 or that has no
// finite amount is left out and its text added to `dropped` (cleared first);
// the others stay. ParseError for a result that is neither an object nor a list.
void parse_trades(Reader& reader, std::string_view payload, double now, model::market_data::TradeList& out,
                  std::vector<std::string>& dropped);

}  // namespace exchange_v2::gate::v1::gate_v1_market_parse
