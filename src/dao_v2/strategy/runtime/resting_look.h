// When a strategy needs to ask the host about an order it keeps resting.
// A lookup costs a host round trip; a resting limit order that no trade has
// reached since the last lookup cannot have traded, so the public trades of
// the pair stand in for most lookups:
// - a buy below every trade since its last look, or a sell above every one,
//   is left alone;
// - no trade seen since then proves nothing (the feed may be silent), so the
//   order is looked up, as it is when a trade reached its price;
// - a market order, an order not yet looked at since its placement and any
//   order while a stop, an end, an expiry or a cancel is under way are looked
//   up at once;
// - and every order at least every FORCED_LOOK_SECONDS all the same.
//
// `untouched` is the rule on one price; `must_look` the whole rule for one
// order; `RestingLooks` keeps, per order, the trades since its last look.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "lib/json.h"
#include "model/market_data.h"

namespace dao_v2::strategy::runtime::resting_look {

// The longest a resting order goes without a lookup.
inline constexpr std::int64_t FORCED_LOOK_SECONDS = 30;

// The lowest and highest price of the trades seen over a span; both none
// when no trade came.
struct TradeRange {
  std::optional<double> lowest;
  std::optional<double> highest;

  bool empty() const { return !lowest && !highest; }
  void add(double price);
  void add(const TradeRange& other);
  // Each trade's "price" entry as received, else its decoded price; a price
  // of 0 or less, or one that is not finite, is skipped.
  void add(const model::market_data::TradeList& trades);
};

// Whether a resting limit order at `price` cannot have traded over the span
// of `seen`: a buy below its lowest trade, a sell above its highest. A trade
// at the price reaches it; no trade at all proves nothing.
bool untouched(bool is_bid, double price, const TradeRange& seen);

// What decides one order's lookup.
struct LookCase {
  bool is_bid = true;
  // The order's limit price; none (or not above 0) when not known.
  std::optional<double> price;
  // A resting limit order; false for a market order and its kin.
  bool limit = true;
  // Not looked at (with an answer) since it was placed.
  bool first_look = false;
  // A stop, an end, an expiry or a cancel is under way.
  bool winding_up = false;
  // The trades since the last look.
  TradeRange seen;
  // Seconds since the last look.
  std::int64_t since_look = 0;
};

bool must_look(const LookCase& c);

// The since-last-look trades of one strategy's orders, by the order's
// exchange id. Trades are folded in as they come; a look starts a new span
// for its order before the request goes out, so a trade met while the host
// answers counts against the next look. A look the host left unanswered
// counts as no look: the next check asks again.
class RestingLooks {
 public:
  // A batch of the pair's trades, for every order kept.
  void add_trades(const model::market_data::TradeList& trades);

  // The rule for the order `order_id` at the steady second `now`; `c` gives
  // all but the span (its seen, since_look and first_look are filled here).
  bool due(const lib::Json& order_id, LookCase c, std::int64_t now) const;

  // `due`, and when it says yes, the look's start.
  bool take(const lib::Json& order_id, const LookCase& c, std::int64_t now);

  // The look of `order_id` starts: a new span, from `now`.
  void start(const lib::Json& order_id, std::int64_t now);
  // The host answered the look of `order_id`.
  void answered(const lib::Json& order_id);
  // Forgets the orders no longer in `order_list` (records by key, each
  // with its id under `id_key`); checked only once more orders are kept than
  // the list holds, so a replaced order lingers at most until then.
  void retain(const lib::Json& order_list, const char* id_key);
  void clear() { watches_.clear(); }
  std::size_t size() const { return watches_.size(); }

 private:
  struct Watch {
    TradeRange seen;
    std::int64_t since = 0;
    bool answered = false;
  };
  static std::string key_of(const lib::Json& order_id);
  std::unordered_map<std::string, Watch> watches_;
};

}  // namespace dao_v2::strategy::runtime::resting_look
