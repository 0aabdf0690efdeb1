#include "dao_v2/strategy/runtime/resting_look.h"

#include <cmath>
#include <unordered_set>

namespace dao_v2::strategy::runtime::resting_look {

void TradeRange::add(double price) {
  if (!(price > 0) || !std::isfinite(price)) return;
  if (!lowest || price < *lowest) lowest = price;
  if (!highest || price > *highest) highest = price;
}

void TradeRange::add(const TradeRange& other) {
  if (other.lowest) add(*other.lowest);
  if (other.highest) add(*other.highest);
}

void TradeRange::add(const model::market_data::TradeList& trades) {
  for (const model::market_data::MarketTrade& trade : trades) {
    if (const auto* raw = trade.fields.find("price")) {
      if (const std::optional<double> price = raw->number()) add(*price);
    } else {
      add(trade.price);
    }
  }
}

bool untouched(bool is_bid, double price, const TradeRange& seen) {
  if (is_bid) return seen.lowest && price < *seen.lowest;
  return seen.highest && price > *seen.highest;
}

bool must_look(const LookCase& c) {
  if (!c.limit || c.first_look || c.winding_up) return true;
  if (c.since_look >= FORCED_LOOK_SECONDS) return true;
  if (!c.price || !(*c.price > 0)) return true;
  return !untouched(c.is_bid, *c.price, c.seen);
}

std::string RestingLooks::key_of(const lib::Json& order_id) {
  if (order_id.is_string()) return order_id.get<std::string>();
  return order_id.dump();
}

void RestingLooks::add_trades(const model::market_data::TradeList& trades) {
  if (watches_.empty() || trades.empty()) return;
  TradeRange batch;
  batch.add(trades);
  if (batch.empty()) return;
  for (auto& [id, watch] : watches_) watch.seen.add(batch);
}

bool RestingLooks::due(const lib::Json& order_id, LookCase c, std::int64_t now) const {
  const auto found = watches_.find(key_of(order_id));
  if (found == watches_.end() || !found->second.answered) {
    c.first_look = true;
  } else {
    c.seen = found->second.seen;
    c.since_look = now - found->second.since;
  }
  return must_look(c);
}

bool RestingLooks::take(const lib::Json& order_id, const LookCase& c, std::int64_t now) {
  if (!due(order_id, c, now)) return false;
  start(order_id, now);
  return true;
}

void RestingLooks::start(const lib::Json& order_id, std::int64_t now) {
  Watch& watch = watches_[key_of(order_id)];
  watch.seen = {};
  watch.since = now;
  watch.answered = false;
}

void RestingLooks::answered(const lib::Json& order_id) {
  const auto found = watches_.find(key_of(order_id));
  if (found != watches_.end()) found->second.answered = true;
}

void RestingLooks::retain(const lib::Json& order_list, const char* id_key) {
  if (!order_list.is_object() || watches_.size() <= order_list.size()) return;
  std::unordered_set<std::string> kept;
  for (const auto& [key, record] : order_list.items()) {
    if (!record.is_object()) continue;
    const auto id = record.find(id_key);
    if (id != record.end() && !id->is_null()) kept.insert(key_of(*id));
  }
  std::erase_if(watches_, [&kept](const auto& entry) { return !kept.contains(entry.first); });
}

}  // namespace dao_v2::strategy::runtime::resting_look
