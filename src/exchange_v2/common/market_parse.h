// What every exchange's public-stream parser shares: the reader a client
// decodes its payloads with (simdjson's parser, a padded copy of the payload,
// the symbol's JSON text, all reused from frame to frame), the error of a
// payload that breaks its stream's shape, and (market_parse_read.h, for the
// parsers' own files) the readers of numbers, times and book levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "model/market_data.h"

namespace exchange_v2::common::market_parse {

// A client runs on one loop, so one reader serves all its streams.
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

// A payload that breaks its stream's shape: not a JSON object, a level list
// missing or not a list, a level that is not two numbers, a time that is no
// integer.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a book payload keeps its levels and its time in milliseconds; with
// null_time_is_clock a null time counts as none (else it is no integer).
// With level keys, a level may also be an object holding its price and amount
// under those names. With lone_bad_levels a level of the wrong shape leaves
// only itself out (and is counted) instead of breaking the whole payload.
struct BookLayout {
  std::string_view bids;
  std::string_view asks;
  std::string_view time;
  bool null_time_is_clock = false;
  std::string_view level_price = {};
  std::string_view level_amount = {};
  bool lone_bad_levels = false;
};

// Levels in the payload's order, none dropped but those whose price is not a
// finite number above 0 or whose amount is not finite; "ts" the payload's
// time when it has the key, else the clock in milliseconds; "symbol" set when
// `symbol_json` (the symbol's JSON text) is not empty. `now` is the
// exchange-corrected clock in seconds. Throws ParseError. With the layout's
// lone_bad_levels, the levels left out for their shape are counted in
// `bad_levels` when given.
void parse_book(Reader& reader, std::string_view payload, const BookLayout& layout, double now,
                std::string_view symbol_json, model::market_data::BookSnapshot& out,
                std::size_t* bad_levels = nullptr);

// Where a ticker payload keeps its last price and its time in milliseconds.
struct TickerLayout {
  std::string_view last;
  std::string_view time;
};

// {"ts", "last"}: false (no record) when the last price is absent or not a
// finite number above 0. "ts" is the payload's time when present and not
// null, else the clock. Throws ParseError for a payload that is no object or
// a time that is no integer.
bool parse_ticker(Reader& reader, std::string_view payload, const TickerLayout& layout, double now,
                  model::market_data::TickerSnapshot& out);

// Adds one trade record {"date" (seconds), "price", "amount", "trade_type"
// ("ask" or "bid")} to `out`.
void add_trade(model::market_data::TradeList& out, double price, double amount, std::int64_t date, bool ask);

// The names under which a stream's trade object keeps its members (an empty
// name is not read).
struct TradeLayout {
  std::string_view price;
  std::string_view amount;
  std::string_view size;
  std::string_view side;
  std::string_view time;
};
// One trade object's members as read: numbers and numeric texts as floats,
// the side when it is a text, the time as loose_int reads it.
struct TradeFields {
  std::optional<double> price;
  std::optional<double> amount;
  std::optional<double> size;
  std::optional<std::string_view> side;
  std::optional<std::int64_t> time;
};
// Adds the trade of `fields` to `out` (clock `now` in seconds); false when
// they make no trade.
using MakeTrade = bool (*)(const TradeFields& fields, double now, model::market_data::TradeList& out);

// The trades of a payload in order: a list of trade objects, or with
// `lone_object` one trade object alone. A trade that is no object, or whose
// fields `make` refuses, is left out and its text added to `dropped`
// (cleared first); the others stay. ParseError for a payload of another kind.
void parse_trades(Reader& reader, std::string_view payload, const TradeLayout& layout, bool lone_object, double now,
                  MakeTrade make, model::market_data::TradeList& out, std::vector<std::string>& dropped);

}  // namespace exchange_v2::common::market_parse
