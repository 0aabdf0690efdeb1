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

#include "model/market_data.h"

namespace exchange_v2::binance::v1::binance_v1_market_parse {

using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;

// What a client parses its payloads with: simdjson's parser, a padded copy
// of the payload and the symbol's JSON text, reused from frame to frame so
// that none is allocated per frame. A client runs on one loop, so one is
// enough for all its streams.
class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  struct State;
  State& state() { return *state_; }
  // The book record's "symbol" text, written by its client.
  std::string symbol_json;

 private:
  std::unique_ptr<State> state_;
};

// Where a book payload keeps its levels and its time in milliseconds.
struct BookLayout {
  std::string_view bids;
  std::string_view asks;
  std::string_view time;
};
inline constexpr BookLayout SPOT_BOOK{"bids", "asks", "E"};
inline constexpr BookLayout FUTURES_BOOK{"b", "a", "T"};

// A payload that breaks its stream's shape: not a JSON object, a level list
// missing or not a list, a level that is not two numbers, a time that is no
// integer.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Levels in the payload's order, none dropped but those whose price is not a
// finite number above 0 or whose amount is not finite; "ts" the payload's
// time when it has the key, else the clock in milliseconds; "symbol" set when
// `symbol_json` (the symbol's JSON text) is not empty. Throws ParseError.
void parse_book(Reader& reader, std::string_view payload, const BookLayout& layout, double now, std::string_view symbol_json,
                BookSnapshot& out);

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
