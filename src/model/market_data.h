// Market-data records: one pair's order book, ticker and trades as the
// market-data decoders fill them. They sit on the hot path, so they hold no
// JSON tree: levels are doubles, and values handed on as received are kept as
// their raw JSON text. Every record is reused from frame to frame (clear()
// keeps the capacity); to_json builds the dynamic form for logs and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.h"

namespace model::market_data {

// The number in a value's JSON text: a JSON number, or a JSON text that reads
// as one the way get_number reads text, or a boolean as 1 or 0; nullopt
// otherwise. Infinities and not-a-number pass through: the caller decides
// what a usable value is.
std::optional<double> raw_number(std::string_view raw);

// One value as its JSON text ("12.5", "\"12.5\"", "null", "{...}"); empty
// when the key was absent. Absent and null both read as null.
class RawValue {
 public:
  RawValue() = default;
  explicit RawValue(std::string_view raw) : raw_(raw) {}

  void assign(std::string_view raw) { raw_.assign(raw); }
  void clear() { raw_.clear(); }

  const std::string& raw() const { return raw_; }
  bool present() const { return !raw_.empty(); }
  // Absent, or the JSON null.
  bool is_null() const { return raw_.empty() || raw_ == "null"; }
  // raw_number of the text.
  std::optional<double> number() const { return raw_number(raw_); }
  // The value as get_int reads it (a whole number, or text or a decimal that
  // reads as one); none when absent or null. A plain JSON integer, how feeds
  // send times, is read where it stands, without decoding the value.
  std::optional<std::int64_t> whole_number() const;
  // The dynamic value; null when absent.
  lib::Json to_json() const;

  bool operator==(const RawValue&) const = default;

 private:
  std::string raw_;
};

// The whole number of a looked-up value; none for a key that is absent.
inline std::optional<std::int64_t> whole_number(const RawValue* raw) {
  return raw ? raw->whole_number() : std::nullopt;
}

// A list of (key, raw value) in the order received, reusing its slots.
class FieldList {
 public:
  using Field = std::pair<std::string, RawValue>;

  void clear() { size_ = 0; }
  void add(std::string_view key, std::string_view raw);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Field* begin() const { return slots_.data(); }
  const Field* end() const { return slots_.data() + size_; }
  // The first field of that key; nullptr when absent.
  const RawValue* find(std::string_view key) const;
  // {key: value, ...} in list order.
  lib::Json to_json() const;

 private:
  std::vector<Field> slots_;
  std::size_t size_ = 0;
};

struct Level {
  double price = 0;
  double amount = 0;
  bool operator==(const Level&) const = default;
};

// One update handed to several subscriber caches of its pair: the first
// that stores it leaves its stored record here, and the others share that
// record instead of copying the update again. Only the market-data socket
// opens it, for the length of one pair's hand-over; clear() empties it, so
// a snapshot filled anew or handed on by anyone else is never shared.
struct UpdateSharing {
  bool open = false;
  // The record the first cache stored, as that cache's own type.
  std::shared_ptr<void> stored;
  // How many caches ended their part of the hand-over holding `stored` (a
  // ticker's caches count themselves; the socket reads it per client).
  std::size_t holders = 0;

  UpdateSharing() = default;
  // A copy is another snapshot, handed on by whoever made it: never shared.
  UpdateSharing(const UpdateSharing&) {}
  UpdateSharing& operator=(const UpdateSharing&) {
    open = false;
    stored.reset();
    holders = 0;
    return *this;
  }
};

// An order book of one pair: levels in the order the source sent them;
// "time", "ts" and "source" as received on the data-server route, "ts" and
// "symbol" on an exchange's own stream.
struct BookSnapshot {
  using Sharing = UpdateSharing;

  std::vector<Level> bids;
  std::vector<Level> asks;
  RawValue time;
  RawValue ts;
  RawValue source;
  RawValue symbol;
  mutable Sharing sharing;

  void clear();
  // {"bids": [[p, a], ...], "asks": ..., "time", "ts", "source"}, plus
  // "symbol" when present.
  lib::Json to_json() const;
};

// A ticker of one pair: "last" as a number greater than 0, and every key of
// the update as received ("last" itself included, possibly as text).
struct TickerSnapshot {
  using Sharing = UpdateSharing;

  double last = 0;
  FieldList fields;
  mutable Sharing sharing;

  void clear();
  // The update's keys and values in their received order.
  lib::Json to_json() const;
};

// One trade whose "price" is a number greater than 0; its keys as received
// ("date", "trade_type", "price", "amount", "turnover", "tid" on the
// data-server route).
struct MarketTrade {
  double price = 0;
  FieldList fields;

  void clear();
  lib::Json to_json() const;
};

// The trades of one update. Slots are reused: only the first size() count.
class TradeList {
 public:
  void clear() { size_ = 0; }
  // A cleared slot for the next trade.
  MarketTrade& add();
  // Forgets the last slot handed out by add().
  void drop_last();
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const MarketTrade& operator[](std::size_t index) const { return slots_[index]; }
  const MarketTrade* begin() const { return slots_.data(); }
  const MarketTrade* end() const { return slots_.data() + size_; }
  // [{...}, ...]
  lib::Json to_json() const;

 private:
  std::vector<MarketTrade> slots_;
  std::size_t size_ = 0;
};

}  // namespace model::market_data
