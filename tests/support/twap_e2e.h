// What the TWAP's end-to-end tests add to those of every strategy: the
// strategy's parameters, the readers of its status record ("twapInfo") and
// of its user logs ("twapStart", "twapSuccess", "twapFail", "twapExpire"),
// and the slices the exchange saw.
//
// The test build of the binary caps the engine's waits at a few hundred
// milliseconds: a run's cycle (sleep_time), its price watch and its order
// check come that often, whatever sleepTime says. The expiry is a wall-clock
// time in Unix seconds and stays as it is, so cases that use it set it a few
// seconds ahead.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_util.h"
#include "support/strategy_e2e.h"

namespace support::twap_e2e {

using namespace support::strategy_e2e;

// The run of most cases, on a pair at 100: a buy of 1 coin at market in
// slices of 0.3 (the last takes the remaining 0.1), a cycle a second, no
// trigger, no band, no deadline.
inline Json twap_params(const Market& market, Json extra = Json::object()) {
  Json params{{"identifier", market.identifier},
              {"api_key_id", market.key},
              {"orderSide", "bid"},
              {"triggerType", ""},
              {"priceType", "market"},
              {"totalAmount", 1},
              {"singleAmount", 0.3},
              {"sleepTime", 1}};
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

// The same run as limit buys at 95: one slice rests at a time.
inline Json resting_params(const Market& market, Json extra = Json::object()) {
  Json params = twap_params(market, Json{{"priceType", "limit"}, {"price", 95}});
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

// A command to the TWAP's runner, for cases that drive an engine of their own.
inline Json command(const std::string& method, const std::string& strategy_id, Json params = Json::object()) {
  return strategy_command("twap", method, strategy_id, std::move(params));
}

// The slice map the record carries as JSON text ("orderList").
inline Json slices_of(const Json& record) {
  if (!record.is_object() || !record.contains("orderList")) return Json::object();
  const Json& value = record["orderList"];
  if (value.is_object()) return value;
  return lib::json_util::decode(value.is_string() ? value.get<std::string>() : std::string("{}"), Json::object());
}

// The exchange ids of the slices a record lists as open ("orderList").
inline std::vector<std::string> listed_ids(const Json& record) {
  std::vector<std::string> out;
  const Json slices = slices_of(record);
  for (const auto& [key, slice] : slices.items()) {
    const Json id = slice.value("order_id", Json());
    if (!id.is_null()) out.push_back(text(id));
  }
  return out;
}

// The exchange ids of the filled slices a record carries ("filledOrderIds"), as text.
inline std::vector<std::string> filled_ids(const Json& record) {
  std::vector<std::string> out;
  if (!record.is_object() || !record.contains("filledOrderIds") || !record["filledOrderIds"].is_array()) return out;
  for (const Json& id : record["filledOrderIds"]) out.push_back(id.is_string() ? id.get<std::string>() : text(id));
  return out;
}

inline std::string id_text(const SimOrder& order) { return std::to_string(order.id); }

// The params of a user log (its "params" member).
inline Json log_params(const Json& log) {
  return log.is_object() && log.contains("params") ? log["params"] : Json::object();
}

class TwapEndToEnd : public StrategyEndToEnd {
 protected:
  TwapEndToEnd() : StrategyEndToEnd("twap") {}

  Market market(const std::string& name, double price, double usdt = 1000) {
    return open_market(exchange(), *publisher_, name, price, usdt, "twap-");
  }

  using StrategyEndToEnd::start;
  void start(const Market& m) { start(m, twap_params(m)); }

  // ---- the exchange

  // The account's buys, in placement order.
  std::vector<SimOrder> buys(const Market& m) {
    std::vector<SimOrder> out;
    for (const SimOrder& order : orders_of(exchange(), m)) {
      if (order.side == "buy") out.push_back(order);
    }
    return out;
  }
  // The account's one open order; none while it has none. A case whose run
  // rests one slice at a time fails when it finds more.
  std::optional<SimOrder> resting(const Market& m) {
    const auto open = orders_of(exchange(), m, true);
    EXPECT_LE(open.size(), 1u) << describe(exchange(), m);
    if (open.empty()) return std::nullopt;
    return open.front();
  }
  // Waits for the `n`th slice (from 1) to rest and returns it.
  std::optional<SimOrder> wait_resting(const Market& m, std::size_t n) {
    std::optional<SimOrder> found;
    eventually([&] {
      const auto all = buys(m);
      if (all.size() < n || !all[n - 1].is_open()) return false;
      found = all[n - 1];
      return true;
    });
    EXPECT_TRUE(found) << "slice " << n << " does not rest: " << describe(exchange(), m);
    return found;
  }
  double coins(const Market& m) { return exchange().balance(m.coin, m.key).total; }

  // ---- the host

  Json last_info(const Market& m) { return last_info(host(), m); }
  static Json last_info(const TestHost& on, const Market& m) {
    const auto all = records(on, m.strategy_id, "twapInfo");
    return all.empty() ? Json(nullptr) : all.back();
  }
  // The first status record from frame `from` on that satisfies `match`.
  Json wait_info(const Market& m, const std::function<bool(const Json&)>& match, std::size_t from = 0) {
    return wait_record(host(), m.strategy_id, "twapInfo", match, from);
  }
  Json wait_log(const Market& m, const char* log_key, std::size_t from = 0, std::chrono::milliseconds limit = DEADLINE) {
    return wait_user_log(host(), m.strategy_id, log_key, from, limit);
  }
  // Waits for `count` more status records: the run has gone through several
  // cycles and order checks meanwhile.
  bool records_go_by(const TestHost& on, const Market& m, std::size_t count = 4) {
    const std::size_t from = on.frame_count();
    return eventually([&] { return records(on, m.strategy_id, "twapInfo", from).size() >= count; });
  }
  // Waits for the run to end by itself (its runner's stop report).
  bool wait_end(const Market& m, std::size_t from = 0) {
    const bool stopped = eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); });
    if (stopped) ended(m);
    return stopped;
  }
};

}  // namespace support::twap_e2e
