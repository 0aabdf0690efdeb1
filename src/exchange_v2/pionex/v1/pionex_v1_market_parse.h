// Pionex public stream frames straight into the market-data records, with
// simdjson and no JSON tree. A frame is {"topic", "symbol", "data", and
// "timestamp" (ms)}: a DEPTH frame's data holds "bids" and "asks" as
// [price, size] levels, a TRADE frame's data a list of trades with "price",
// "size", "side" and "timestamp". `now` is the exchange-corrected clock in
// seconds, the time of a record whose frame carries none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exchange_v2/common/market_parse.h"
#include "model/market_data.h"

namespace exchange_v2::pionex::v1::pionex_v1_market_parse {

using Reader = common::market_parse::Reader;
using ParseError = common::market_parse::ParseError;

// What a client decodes its frames with, reused from frame to frame: the
// frame's reader (a book or a trade frame is read in one pass over the
// frame), and a second reader that holds the book's "symbol" text.
struct Readers {
  Reader frame;
  Reader data;
};

// {"ts": the frame's "timestamp" (the clock when absent or null), "bids",
// "asks" in the frame's order, "symbol" when `symbol_json` is not empty}.
// ParseError for a frame without "data", "bids" or "asks", a level that is
// not two numbers or a time that is no integer.
void parse_book(Readers& readers, std::string_view frame, double now, std::string_view symbol_json,
                model::market_data::BookSnapshot& out);

// The frame's trades in order, each {"date" (seconds), "price", "amount",
// "trade_type"}: "ask" for a "side" of "sell" or "SELL", else "bid"; "date"
// the trade's "timestamp" / 1000 truncated, else the clock's whole seconds.
// One trade without a price above 0 or a size, or that is no object, spoils
// the batch: `out` is left empty and its text added to `dropped`. An absent,
// null or empty "data" list gives no trades.
void parse_trades(Readers& readers, std::string_view frame, double now, model::market_data::TradeList& out,
                  std::vector<std::string>& dropped);

}  // namespace exchange_v2::pionex::v1::pionex_v1_market_parse
