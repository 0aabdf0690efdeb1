// What the iceberg's end-to-end tests add to those of every strategy: the
// strategy's parameters, a book set apart from the last trade, the readers of
// its status record ("icebergInfo" with its tip table) and of its end reports
// ("icebergSuccess", "icebergFail", "icebergExpire").
//
// The strategy looks at its tips and the book every half second; the book it
// reads is the one the price stream publishes, which never shows the
// account's own tips, so a tip moves only when the test moves the book. A
// tip fills when the book's opposite side or the last trade reaches it, or
// when the test fills part of it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_util.h"
#include "support/strategy_e2e.h"

namespace support::iceberg_e2e {

using namespace support::strategy_e2e;

// A buy of 0.5 coins in tips of 0.1 on three levels, laid at the best bid.
inline Json iceberg_params(const Market& market, Json extra = Json::object()) {
  Json params{{"identifier", market.identifier},
              {"api_key_id", market.key},
              {"op", "open"},
              {"orderSide", "bid"},
              {"icebergType", "depth"},
              {"totalSheet", 0.5},
              {"singleSheet", 0.1},
              {"orderNumber", 3},
              {"triggerType", ""}};
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

// A command to the iceberg's runner, for cases that drive an engine of their own.
inline Json command(const std::string& method, const std::string& strategy_id, Json params = Json::object()) {
  return strategy_command("iceberg", method, strategy_id, std::move(params));
}

// The tip table of a status record: price key -> the tip's record.
inline Json tip_table(const Json& record) {
  if (!record.is_object() || !record.contains("orderList")) return Json::object();
  const Json& value = record["orderList"];
  if (value.is_object()) return value;
  return lib::json_util::decode(value.is_string() ? value.get<std::string>() : std::string("{}"), Json::object());
}

// The exchange ids the tip table tracks, sorted.
inline std::vector<std::string> tracked_ids(const Json& record) {
  std::vector<std::string> out;
  const Json table = tip_table(record);
  for (const auto& [key, tip] : table.items()) {
    const Json id = tip.value("order_id", Json(nullptr));
    if (!id.is_null()) out.push_back(id.is_string() ? id.get<std::string>() : text(id));
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<std::string> ids_of(const std::vector<SimOrder>& orders) {
  std::vector<std::string> out;
  for (const SimOrder& order : orders) out.push_back(std::to_string(order.id));
  std::sort(out.begin(), out.end());
  return out;
}

// x rounded to the pair's amount precision (three decimals).
inline double coins3(double x) { return std::round(x * 1000) / 1000; }

class IcebergEndToEnd : public StrategyEndToEnd {
 protected:
  IcebergEndToEnd() : StrategyEndToEnd("iceberg") {}

  // A pair of its own whose last trade is `price`, with its best bid and ask
  // set apart from it, and an account of its own holding `usdt` and `coins`.
  Market market(const std::string& name, double price, double bid, double ask, double usdt = 1000, double coins = 0) {
    const Market m = open_market(exchange(), *publisher_, name, price, usdt, "ice-");
    if (coins > 0) exchange().set_balance(m.coin, coins, m.key);
    exchange().set_book(m.identifier, bid, ask);
    return m;
  }

  using StrategyEndToEnd::start;
  void start(const Market& m) { start(m, iceberg_params(m)); }

  void book(const Market& m, double bid, double ask) { exchange().set_book(m.identifier, bid, ask); }

  // ---- the exchange

  // The account's open tips, lowest price first.
  std::vector<SimOrder> tips(const Market& m) {
    std::vector<SimOrder> out = orders_of(exchange(), m, true);
    std::sort(out.begin(), out.end(), [](const SimOrder& a, const SimOrder& b) { return a.price < b.price; });
    return out;
  }
  std::vector<double> tip_prices(const Market& m) {
    std::vector<double> out;
    for (const SimOrder& order : tips(m)) out.push_back(order.price);
    return out;
  }
  // Waits until the open tips rest at `prices` (lowest first).
  bool tips_at(const Market& m, const std::vector<double>& prices) {
    return eventually([&] { return tip_prices(m) == prices; });
  }
  // What the account's orders filled, in coins.
  double filled(const Market& m) {
    double out = 0;
    for (const SimOrder& order : orders_of(exchange(), m)) out += order.filled;
    return coins3(out);
  }
  double traded(const Market& m) {
    double out = 0;
    for (const SimOrder& order : orders_of(exchange(), m)) out += order.cost;
    return out;
  }

  // ---- the host

  Json last_info(const Market& m) { return last_info(host(), m); }
  static Json last_info(const TestHost& on, const Market& m) {
    const auto all = records(on, m.strategy_id, "icebergInfo");
    return all.empty() ? Json(nullptr) : all.back();
  }
  // The first status record from frame `from` on that satisfies `match`.
  Json wait_info(const Market& m, const std::function<bool(const Json&)>& match, std::size_t from = 0) {
    return wait_record(host(), m.strategy_id, "icebergInfo", match, from);
  }
  // Waits for a status record that tracks exactly the account's open tips
  // and has booked `sheets`; null when none came in time.
  Json wait_booked(const Market& m, double sheets, std::size_t from = 0) {
    return wait_info(
        m,
        [&](const Json& r) {
          const double booked = std::isnan(figure(r, "openSheet")) ? 0 : figure(r, "openSheet");
          return std::abs(booked - sheets) < 1e-9 && tracked_ids(r) == ids_of(tips(m));
        },
        from);
  }
  // The end report of `key` ("icebergSuccess", ...) from frame `from` on; null when none came in time.
  Json wait_report(const Market& m, const char* key, std::size_t from = 0, std::chrono::milliseconds limit = DEADLINE) {
    return wait_frame(
        host(), m.strategy_id, "log", "log", [key](const Json& p) { return p.value("log_key", Json()) == key; }, from,
        limit);
  }
  // Waits for the run to end on its own; true once the runner reported its stop.
  bool wait_end(const Market& m, std::size_t from = 0) {
    const bool stopped = eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); });
    if (stopped) ended(m);
    return stopped;
  }
};

}  // namespace support::iceberg_e2e
