// What the end-to-end cases of the Binance one-click funding hedges share,
// whichever the swap's margin: a hedge's two pairs on one key of its own,
// the timeline of what the key asked of the exchange and what the hedge told
// the host, the requests of one operation, refusals on command, and
// close-and-exit.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "lib/number_util.h"
#include "support/one_click_e2e.h"
#include "support/strategy_e2e.h"

namespace support::one_click_e2e {

using strategy_e2e::Market;

inline std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

inline double number(const Json& value) { return lib::number_util::get_number(value).value_or(std::nan("")); }

inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Where each of `wanted` stands in `seen`, each after the one before; an
// empty result when one is missing.
inline std::vector<std::size_t> in_order(const std::vector<std::string>& seen, const std::vector<std::string>& wanted) {
  std::vector<std::size_t> at;
  std::size_t next = 0;
  for (const std::string& step : wanted) {
    const auto found = std::find(seen.begin() + static_cast<std::ptrdiff_t>(next), seen.end(), step);
    if (found == seen.end()) return {};
    next = static_cast<std::size_t>(found - seen.begin());
    at.push_back(next++);
  }
  return at;
}

// The record books `swap` and `spot` of the investment on the legs, at the
// start and now.
inline void expect_shares(const Json& record, double swap, double spot) {
  for (const char* figure : {"currency_init", "currency_now"}) {
    EXPECT_NEAR(strategy_e2e::leg_figure(record, "primary", figure), swap, 1e-9) << strategy_e2e::text(record);
    EXPECT_NEAR(strategy_e2e::leg_figure(record, "secondary", figure), spot, 1e-9) << strategy_e2e::text(record);
  }
}

// A hedge of a case: its perpetual (the primary leg, sold) and its spot
// pair (the secondary, bought) on one key of its own.
struct Hedge {
  Market swap;
  Market spot;
  std::string coin;
};

class BinanceOneClickEndToEnd : public strategy_e2e::StrategyEndToEnd {
 protected:
  explicit BinanceOneClickEndToEnd(const char* id_prefix)
      : StrategyEndToEnd("auto_one", id_prefix), id_prefix_(id_prefix) {}

  // The hedge of the spot pair of coin `name` (USDT-quoted, amounts to 3
  // places, at least 0.001) and the perpetual `swap`, both at `price`, on a
  // key of their own holding `usdt` on spot, the perpetual isolated at
  // `leverage`. Its key and strategy id are the prefix's and the name's.
  Hedge list_hedge(const std::string& name, SimPair swap, double price, double usdt, int leverage) {
    const std::string coin = upper(name);
    SimPair spot = strategy_e2e::usdt_pair(name);
    spot.amount_precision = 3;
    spot.amount_min = 0.001;
    spot.base_coin_type = coin;
    swap.base_coin_type = coin;
    const std::string id = std::string(id_prefix_) + name;
    const std::string key = "key-" + id;
    Hedge h{Market{swap.identifier, coin, key, id}, Market{spot.identifier, coin, key, id}, coin};
    list_pairs(exchange(), *publisher_, spot, swap, price);
    exchange().set_balance("USDT", usdt, key);
    exchange().set_leverage(swap.identifier, leverage, key);
    exchange().set_isolated(swap.identifier, true, key);
    return h;
  }

  // The hedge of `h` in the high direction: the perpetual sold, 100 USDT an
  // opening of `investment`, both legs at the taker price; three passes
  // above 0.1 % and a funding rate above 0.01 % open.
  static Json hedge_params(const Hedge& h, double investment) {
    return Json{{"open_ratio", 0.001},
                {"close_ratio", -0.01},
                {"open_fund_ratio", 0.0001},
                {"close_fund_ratio", -0.01},
                {"trade", 100},
                {"total_trade", investment},
                {"number", 3},
                {"primary", Json{{"identifier", h.swap.identifier},
                                 {"api_key_id", h.swap.key},
                                 {"side", "ask"},
                                 {"price_type", "over"}}},
                {"secondary", Json{{"identifier", h.spot.identifier},
                                   {"api_key_id", h.spot.key},
                                   {"side", "bid"},
                                   {"price_type", "over"}}}};
  }

  static const std::string& id(const Hedge& h) { return h.swap.strategy_id; }

  std::string frames_since(const Hedge& h, std::size_t from) { return one_click_e2e::frames_since(host(), id(h), from); }

  // What the hedge's key asked of the exchange and what the hedge told the
  // host from frame `from` on, in arrival order: "ask <method> <swap|spot>"
  // for a request (re-asks left out), "log <key>" for a keyed log or the
  // runner's status, "info <method>" for a record (its spread records left out).
  std::vector<std::string> timeline(const Hedge& h, std::size_t from) {
    std::vector<std::string> out;
    const auto frames = host().frames();
    for (std::size_t i = from; i < frames.size(); ++i) {
      const auto& f = frames[i];
      const Json& p = f.payload;
      if (!p.is_object()) continue;
      if (f.type() == "data" && !f.is_reask() && p.value("api_key_id", Json()) == h.swap.key) {
        const Json db_key = p.value("db_key", Json());
        const std::string pair = db_key == h.swap.identifier ? "swap" : db_key == h.spot.identifier ? "spot" : "other";
        out.push_back("ask " + p.value("method", std::string()) + " " + pair);
      } else if (strategy_e2e::of_strategy(f, id(h)) && f.type() == "log") {
        const std::string key = p.value("log_key", std::string());
        if (key.empty()) continue;
        out.push_back("log " + (key == "status" ? p.value("status", std::string()) : key));
      } else if (strategy_e2e::of_strategy(f, id(h)) && f.type() == "info" &&
                 p.value("method", Json()) != "autoRatio") {
        out.push_back("info " + p.value("method", std::string()));
      }
    }
    return out;
  }

  // The requests of `operation` the exchange had under the hedge's key, on
  // the pair `identifier` alone when one is given.
  std::vector<Json> asked(const char* operation, const Hedge& h, const std::string& identifier = "") {
    std::vector<Json> out;
    for (const Json& request : exchange().requests(operation)) {
      if (request.value("api_key_id", Json()) != h.swap.key) continue;
      if (!identifier.empty() && request.value("db_key", Json()) != identifier) continue;
      out.push_back(request);
    }
    return out;
  }

  // The set-up's changes of the swap from frame `from` on: one switch to
  // cross margin and one exchange leverage of `leverage`, told with it, both
  // held by the exchange.
  void expect_crossed_at(const Hedge& h, std::size_t from, double leverage) {
    const std::vector<Json> switched = asked("setMarginMode", h);
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(switched[0].value("margin_type", Json()), "CROSSED") << strategy_e2e::text(switched[0]);
    const std::vector<Json> leverages = asked("adjustLeverage", h);
    ASSERT_EQ(leverages.size(), 1u);
    EXPECT_EQ(number(leverages[0].value("leverage", Json())), leverage) << strategy_e2e::text(leverages[0]);
    const auto told = strategy_e2e::keyed_logs(host(), id(h), "adjustLeverage", from);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(number(told[0].value("params", Json::object()).value("leverage", Json())), leverage)
        << strategy_e2e::text(told[0]);
    EXPECT_FALSE(exchange().isolated(h.swap.identifier, h.swap.key));
    EXPECT_EQ(exchange().leverage(h.swap.identifier, h.swap.key), leverage);
  }

  // A start of `h` refused by the check of `key`: the run ended as the
  // hedge's stop with that reason, told once as an error, and nothing on the
  // swap changed. The stop, the line told (null when either did not come)
  // and the frame the start began at.
  struct Refused {
    Json stopped;
    Json told;
    std::size_t from = 0;
  };
  Refused expect_refused(const Hedge& h, const Json& started, const std::string& key) {
    Refused out;
    out.from = host().frame_count();
    start(h.swap, started);
    out.stopped = stop_log(host(), id(h), out.from);
    ended(h.swap);
    EXPECT_FALSE(out.stopped.is_null()) << frames_since(h, out.from);
    EXPECT_EQ(out.stopped.value("message_key", Json()), key) << strategy_e2e::text(out.stopped);
    EXPECT_EQ(out.stopped.value("message_type", Json()), "error") << strategy_e2e::text(out.stopped);
    const auto told = strategy_e2e::keyed_logs(host(), id(h), key.c_str(), out.from);
    EXPECT_EQ(told.size(), 1u) << frames_since(h, out.from);
    if (told.size() == 1) {
      out.told = told[0];
      EXPECT_EQ(out.told.value("log_type", Json()), "error") << strategy_e2e::text(out.told);
    }
    for (const char* change : {"setMarginMode", "adjustLeverage", "transfer"}) {
      EXPECT_TRUE(asked(change, h).empty()) << change;
    }
    EXPECT_TRUE(exchange().isolated(h.swap.identifier, h.swap.key));
    if (out.stopped.is_null()) out.told = nullptr;
    return out;
  }

  // The start's parameters `started` with the figures of its run's last
  // `record`: what the record holds beside them, leg by leg.
  static Json resumed_from(Json started, const Json& record) {
    for (auto entry = record.begin(); entry != record.end(); ++entry) {
      if (entry.key() == "primary" || entry.key() == "secondary") {
        for (auto figure = entry.value().begin(); figure != entry.value().end(); ++figure) {
          if (!started[entry.key()].contains(figure.key())) started[entry.key()][figure.key()] = figure.value();
        }
      } else if (!started.contains(entry.key()) && entry.key() != "method" && entry.key() != "strategy_id" &&
                 entry.key() != "strategy_type") {
        started[entry.key()] = entry.value();
      }
    }
    return started;
  }

  // The start's parameters `started` with the automatic balancing on.
  static Json auto_balanced(Json started) {
    started["is_auto_balance"] = "1";
    return started;
  }

  // `sheets` more sold at market on the swap under the hedge's key, behind its back.
  void sell_behind(const Hedge& h, double sheets) {
    SimPlacement sale;
    sale.account = h.swap.key;
    sale.identifier = h.swap.identifier;
    sale.side = "sell";
    sale.type = "market";
    sale.amount = sheets;
    exchange().place(sale);
  }

  // The exchange refuses `operation` under the hedge's key until the case
  // clears its failures, on the pair `identifier` alone when one is given.
  void refuse(const Hedge& h, const char* operation, const std::string& identifier = "") {
    SimFailure refusal = strategy_e2e::failure(SimFault::refused, operation);
    refusal.api_key_id = h.swap.key;
    refusal.times = 1000;
    if (!identifier.empty()) refusal.signed_fields = {{"db_key", identifier}};
    exchange().inject(refusal);
  }

  // A running hedge of `h` through its openings: above the opening spread
  // (its perpetual at 0.2 % over `price`) and funding until its phase
  // finishes, then the spread and funding back to nothing. False (with a
  // failure) when it did not open.
  bool open_legs(const Hedge& h, double price) {
    const std::size_t from = host().frame_count();
    exchange().set_funding(h.swap.identifier, 0.0003);
    exchange().set_price(h.swap.identifier, price * 1.002);
    const bool finished = strategy_e2e::eventually([&] {
      const auto seen = states(host(), id(h), from);
      return !seen.empty() && seen.back() == "finish";
    });
    exchange().set_price(h.swap.identifier, price);
    exchange().set_funding(h.swap.identifier, 0);
    EXPECT_TRUE(finished) << frames_since(h, from);
    EXPECT_LT(exchange().position(h.swap.identifier, "both", h.swap.key).size, 0) << frames_since(h, from);
    return finished && exchange().position(h.swap.identifier, "both", h.swap.key).size < 0;
  }

  // Close-and-exit sent to the hedge and answered as taken; the stop the
  // run ends with from frame `from` on, null when none came in time.
  Json close_and_exit(const Hedge& h, std::size_t from) {
    const Json answer = send(command("close_and_exit", id(h)));
    EXPECT_EQ(answer.value("success", Json()), true) << strategy_e2e::text(answer);
    const Json stopped = stop_log(host(), id(h), from);
    ended(h.swap);
    return stopped;
  }

 private:
  const char* id_prefix_;
};

}  // namespace support::one_click_e2e
