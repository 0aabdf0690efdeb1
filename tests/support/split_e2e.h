// What the split order's end-to-end tests add to those of every strategy:
// the order's parameters, the readers of its records ("splitInfo",
// "splitOrderCache"), of its logs ("splitStart", "splitSuccess", ...) and of
// the slices the exchange saw, and the host's signal.
//
// The test build of the binary caps the engine's waits at a few hundred
// milliseconds, so the pause between slices (sleep_time, at least half a
// second) comes every few hundred milliseconds here and the slice check
// every second or less. The expiry is measured on the exchange's clock in
// whole seconds and stays as it is.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_util.h"
#include "support/strategy_e2e.h"

namespace support::split_e2e {

using namespace support::strategy_e2e;

// A buy of 1 coin in slices of 0.4 at the limit 100, one slice every pass of
// a second, without trigger; `extra` adds or replaces keys.
inline Json split_params(const Market& market, Json extra = Json::object()) {
  Json params{{"identifier", market.identifier},
              {"api_key_id", market.key},
              {"op", "open"},
              {"order_side", "bid"},
              {"trigger_type", ""},
              {"price_type", "limit"},
              {"price", 100},
              {"total_amount", 1},
              {"single_amount", 0.4},
              {"random_quantity_percent", 0},
              {"sleep_time", 1},
              {"random_time_percent", 0}};
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

inline Json command(const std::string& method, const std::string& strategy_id, Json params = Json::object()) {
  return strategy_command("split_order", method, strategy_id, std::move(params));
}

// A signal as the host passes it on: the alert's JSON text under "sign".
inline Json tv_signal(const std::string& strategy_id, const std::string& trigger_id, const char* op = "start") {
  const Json alert{{"method", "trading_view"}, {"id", trigger_id}, {"op", op}};
  return command("signal", strategy_id, Json{{"sign", lib::json_util::encode(alert, "{}")}});
}

// A map or list the records carry as JSON text ("order_list", "finish_data", "order_cache").
inline Json decoded(const Json& record, const char* key) {
  if (!record.is_object() || !record.contains(key)) return nullptr;
  const Json& value = record[key];
  if (!value.is_string()) return value;
  return lib::json_util::decode(value.get<std::string>(), Json(nullptr));
}

// The record the host keeps for a restart: the order's parameters with the
// last status record over them.
inline Json restart_params(Json params, const Json& last_info) {
  for (const auto& [key, value] : last_info.items()) params[key] = value;
  return params;
}

// The account's buys, in placement order.
inline std::vector<SimOrder> slices(const SimExchange& exchange, const Market& m) {
  std::vector<SimOrder> out = orders_of(exchange, m);
  std::erase_if(out, [](const SimOrder& order) { return order.side != "buy"; });
  std::sort(out.begin(), out.end(), [](const SimOrder& a, const SimOrder& b) { return a.id < b.id; });
  return out;
}

inline double filled_total(const std::vector<SimOrder>& orders) {
  double total = 0;
  for (const SimOrder& order : orders) total += order.filled;
  return total;
}

inline std::vector<double> amounts(const std::vector<SimOrder>& orders) {
  std::vector<double> out;
  for (const SimOrder& order : orders) out.push_back(order.amount);
  return out;
}

class SplitEndToEnd : public StrategyEndToEnd {
 protected:
  SplitEndToEnd() : StrategyEndToEnd("split_order") {}

  // A pair of its own at `price`, with 1000 USDT on an account of its own.
  Market market(const std::string& name, double price = 100) {
    return strategy_e2e::open_market(exchange(), *publisher_, name, price, 1000, "split-");
  }

  // Starts the order with the usual parameters, `extra` over them.
  void start_with(const Market& m, Json extra = Json::object()) { start(m, split_params(m, std::move(extra))); }

  std::vector<SimOrder> slices(const Market& m) { return split_e2e::slices(exchange(), m); }

  // Waits until the account has `count` slices; false when they did not come in time.
  bool placed(const Market& m, std::size_t count) {
    return eventually([&] { return slices(m).size() >= count; });
  }

  // The order started at the limit 99 under the market, `extra` over it: its
  // first slice rests and `filled` of it fills. The slice as placed; an
  // empty one (id 0) with a failure when it did not come.
  SimOrder resting_slice(const Market& m, double filled, Json extra = Json::object()) {
    extra["price"] = 99;
    start_with(m, std::move(extra));
    if (!placed(m, 1)) {
      ADD_FAILURE() << "no slice: " << describe(exchange(), m);
      return SimOrder{};
    }
    const SimOrder first = slices(m).front();
    EXPECT_TRUE(exchange().fill_order(first.id, filled)) << describe(exchange(), m);
    return first;
  }

  // ---- the host

  // The logs of one key ("splitSuccess", "splitExpire", ...) from frame `from` on.
  std::vector<Json> logs(const Market& m, const char* log_key, std::size_t from = 0) {
    return keyed_logs(host(), m.strategy_id, log_key, from);
  }
  Json wait_log(const Market& m, const char* log_key, std::size_t from = 0) {
    Json found = nullptr;
    eventually([&] {
      const auto all = logs(m, log_key, from);
      if (!all.empty()) found = all.front();
      return !all.empty();
    });
    return found;
  }
  // The keys of every log the strategy sent, for the failure messages.
  std::string log_keys(const Market& m) {
    std::string out;
    for (const ReceivedFrame& frame : host().frames()) {
      if (frame.type() == "log" && of_strategy(frame, m.strategy_id)) {
        const Json key = frame.payload.value("log_key", Json());
        out += (key == "status" ? text(frame.payload.value("status", Json())) : text(key)) + " ";
      }
    }
    return out;
  }
  // The fills the host was told of ("splitOrderCache"), each decoded.
  std::vector<Json> order_caches(const Market& m, std::size_t from = 0) {
    std::vector<Json> out;
    for (const Json& r : records(host(), m.strategy_id, "splitOrderCache", from)) out.push_back(decoded(r, "order_cache"));
    return out;
  }
  Json last_info(const Market& m) {
    const auto all = records(host(), m.strategy_id, "splitInfo");
    return all.empty() ? Json(nullptr) : all.back();
  }
  Json wait_info(const Market& m, const std::function<bool(const Json&)>& match, std::size_t from = 0) {
    return wait_record(host(), m.strategy_id, "splitInfo", match, from);
  }
  // Waits for the run to end on its own; true when the runner reported its stop.
  bool ends(const Market& m, std::size_t from = 0) {
    const bool stopped = eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); });
    if (stopped) ended(m);
    return stopped;
  }
};

// The slices open in a status record ("order_list"), by key.
inline Json open_slices(const Json& info) {
  const Json list = decoded(info, "order_list");
  return list.is_object() ? list : Json::object();
}

// One run's record in a status record ("finish_data"); empty when it has none.
inline Json run_record(const Json& info, const char* run_key) {
  const Json runs = decoded(info, "finish_data");
  if (!runs.is_object() || !runs.contains(run_key) || !runs[run_key].is_object()) return Json::object();
  return runs[run_key];
}

}  // namespace support::split_e2e
