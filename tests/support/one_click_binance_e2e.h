// What the end-to-end cases of the Binance one-click funding hedges share,
// whichever the swap's margin: a hedge's two pairs on one key of its own,
// the timeline of what the key asked of the exchange and what the hedge told
// the host, the requests of one operation, refusals on command,
// close-and-exit, a funding payment in the coin and its sale, and legs made
// unequal behind the hedge's back.
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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

  // The name a leg's lines carry as their trading name: its pair's.
  std::string leg_name(const Market& leg) {
    const SimPair pair = exchange().pair(leg.identifier).value_or(SimPair{});
    return pair.coin + "/" + pair.currency;
  }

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

  // How long after `since` the hedge's key first asked for the swap's
  // funding history; none when it did not ask in time.
  std::optional<std::chrono::steady_clock::duration> first_history_ask(const Hedge& h,
                                                                       std::chrono::steady_clock::time_point since) {
    std::optional<std::chrono::steady_clock::time_point> at;
    strategy_e2e::eventually([&] {
      for (const auto& f : host().frames()) {
        const Json& p = f.payload;
        if (f.at < since || f.type() != "data" || f.is_reask() || !p.is_object()) continue;
        if (p.value("api_key_id", Json()) != h.swap.key || p.value("method", Json()) != "fund_history") continue;
        at = f.at;
        return true;
      }
      return false;
    });
    if (!at) return std::nullopt;
    return *at - since;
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
    EXPECT_EQ(told[0].value("trading_name", Json()), leg_name(h.swap)) << strategy_e2e::text(told[0]);
    const auto switching = strategy_e2e::keyed_logs(host(), id(h), "adjustMarginType", from);
    ASSERT_EQ(switching.size(), 1u);
    EXPECT_EQ(switching[0].value("trading_name", Json()), leg_name(h.swap)) << strategy_e2e::text(switching[0]);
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

  // `coins` more of the coin, behind the hedge's back, in the account that
  // holds the swap's margin (on one trading account, the spot balance).
  void add_coin_behind(const Hedge& h, double coins) {
    exchange().set_futures_balance(h.coin, exchange().margin(h.coin, h.swap.key).wallet + coins, h.swap.key);
  }

  // The placements the host performed for the hedge's pair `identifier`
  // from frame `from` on.
  std::vector<Json> placements(const Hedge& h, const std::string& identifier, std::size_t from) {
    std::vector<Json> out;
    for (const Json& placed : sent(host(), id(h), "create_order", from)) {
      if (placed.value("db_key", Json()) == identifier) out.push_back(placed);
    }
    return out;
  }

  // Legs made unequal from frame `from` on, told and then evened out: one
  // imbalance line and one warning of it, then a pass that finds the legs
  // equal and says so. The imbalance line, null (with a failure) when the
  // legs were not found equal again or the line did not come once.
  Json evened_out(const Hedge& h, std::size_t from) {
    const bool equal = strategy_e2e::eventually(
        [&] { return !strategy_e2e::frames_of(host(), id(h), "warning", "autoPositionEqual", from).empty(); });
    EXPECT_TRUE(equal) << describe(exchange(), h.swap) << "\n" << frames_since(h, from);
    const auto told = strategy_e2e::keyed_logs(host(), id(h), "positionImbalance", from);
    EXPECT_EQ(told.size(), 1u) << frames_since(h, from);
    EXPECT_EQ(strategy_e2e::frames_of(host(), id(h), "warning", "autoPositionNotEqual", from).size(), 1u)
        << frames_since(h, from);
    return equal && told.size() == 1 ? told[0] : Json(nullptr);
  }

  // What an opened hedge's legs held at the moment a case makes them
  // unequal: its orders on the swap and on spot, and the frame it began at.
  struct LegsBefore {
    std::size_t sold = 0;
    std::size_t bought = 0;
    std::size_t from = 0;
  };
  LegsBefore legs_now(const Hedge& h) {
    return {strategy_e2e::orders_of(exchange(), h.swap).size(), strategy_e2e::orders_of(exchange(), h.spot).size(),
            host().frame_count()};
  }

  // The one close of an excess since `before`, on the swap when `on_swap`
  // (the excess sold there behind the hedge's back) and on spot otherwise: one
  // more order on that leg, a buy-back on the swap or a sale on spot, filled,
  // and the other leg left alone; on the wire one placement, a close that
  // takes the book ("post_only" false). The order and its placement, or none
  // (with a failure).
  struct ExcessClose {
    SimOrder order;
    Json placed;
  };
  std::optional<ExcessClose> closed_excess(const Hedge& h, bool on_swap, const LegsBefore& before) {
    const std::size_t sold = before.sold, bought = before.bought, from = before.from;
    const std::vector<SimOrder> swap_orders = strategy_e2e::orders_of(exchange(), h.swap);
    const std::vector<SimOrder> spot_orders = strategy_e2e::orders_of(exchange(), h.spot);
    const std::vector<SimOrder>& excess = on_swap ? swap_orders : spot_orders;
    const Market& leg = on_swap ? h.swap : h.spot;
    EXPECT_EQ(excess.size(), (on_swap ? sold + 1 : bought) + 1) << strategy_e2e::describe(exchange(), leg);
    EXPECT_EQ((on_swap ? spot_orders : swap_orders).size(), on_swap ? bought : sold) << "the other leg is left alone";
    const std::vector<Json> placed = placements(h, leg.identifier, from);
    EXPECT_EQ(placed.size(), 1u) << frames_since(h, from);
    if (excess.size() != (on_swap ? sold + 1 : bought) + 1 || placed.size() != 1) return std::nullopt;
    const SimOrder& close = excess.back();
    EXPECT_EQ(close.side, on_swap ? "buy" : "sell");
    EXPECT_EQ(close.state, "closed") << strategy_e2e::describe(exchange(), leg);
    EXPECT_GT(close.filled, 0) << strategy_e2e::describe(exchange(), leg);
    EXPECT_EQ(placed[0].value("op", Json()), "close") << strategy_e2e::text(placed[0]);
    EXPECT_EQ(placed[0].value("post_only", Json()), false) << strategy_e2e::text(placed[0]);
    EXPECT_EQ(placed[0].value("side", Json()), on_swap ? "bid" : "ask") << strategy_e2e::text(placed[0]);
    return ExcessClose{close, placed[0]};
  }

  // A funding payment of `paid` coin to the short of `h`, settled just after
  // the coming hour (the one period after the hedge's creation) and listed
  // in the swap's history, reaches the account holding the
  // swap's margin only once `set_up` has started the hedge, since the
  // set-up refuses coin there; the history's answers are held until then.
  // False (with a failure) when the set-up failed or never asked for the history.
  bool paid_after_set_up(const Hedge& h, double paid, const std::function<bool()>& set_up) {
    constexpr std::int64_t hour_ms = 3600 * 1000;
    const std::int64_t now = exchange().now_ms();
    const std::int64_t coming = now - now % hour_ms + hour_ms;
    const std::string symbol = exchange().pair(h.swap.identifier).value_or(SimPair{}).symbol;
    exchange().add_funding_entry(SimFundingEntry{h.swap.key, h.swap.identifier, symbol, h.coin, paid, coming + 5000});
    exchange().set_futures_balance(h.coin, 0, h.swap.key);
    SimFailure held = strategy_e2e::failure(SimFault::no_answer, "fundDetails");
    held.api_key_id = h.swap.key;
    held.times = 1000;
    exchange().inject(held);
    const std::size_t from = host().frame_count();
    const bool asked_for = set_up() && strategy_e2e::eventually([&] { return !asked("fundDetails", h).empty(); });
    EXPECT_TRUE(asked_for) << frames_since(h, from);
    exchange().set_futures_balance(h.coin, paid, h.swap.key);
    exchange().clear_failures();
    exchange().release_withheld();
    return asked_for;
  }

  // The funding coin `paid` sold once from frame `from` on: the sale told
  // once with the whole coin and its name, then one market sale of it on
  // spot, filled, and nothing traded on the swap; the first record after
  // it books the proceeds net of the fee as funding income and no coin
  // left unsold. That record and the sale, or none (with a failure).
  struct FundingSale {
    Json record;
    SimOrder order;
  };
  std::optional<FundingSale> sold_once(const Hedge& h, double paid, std::size_t from) {
    const Json record = strategy_e2e::wait_record(host(), id(h), "autoInfo", [](const Json& info) {
      return strategy_e2e::figure(info, "fund_income") > 0 && strategy_e2e::figure(info, "fund_income_left_coin") == 0;
    }, from);
    EXPECT_TRUE(record.is_object()) << frames_since(h, from);
    const auto told = strategy_e2e::keyed_logs(host(), id(h), "sell_fund", from);
    EXPECT_EQ(told.size(), 1u) << frames_since(h, from);
    if (told.size() == 1) {
      const Json& said = told[0].value("params", Json::object());
      EXPECT_NEAR(number(said.value("amount", Json())), paid, 1e-12) << strategy_e2e::text(told[0]);
      EXPECT_EQ(said.value("coin", Json()), h.coin) << strategy_e2e::text(told[0]);
    }
    const std::vector<SimOrder> sales = strategy_e2e::orders_of(exchange(), h.spot);
    EXPECT_EQ(sales.size(), 1u) << strategy_e2e::describe(exchange(), h.spot);
    EXPECT_TRUE(strategy_e2e::orders_of(exchange(), h.swap).empty()) << strategy_e2e::describe(exchange(), h.swap);
    if (!record.is_object() || sales.size() != 1) return std::nullopt;
    const SimOrder& sale = sales[0];
    EXPECT_EQ(sale.side, "sell");
    EXPECT_EQ(sale.state, "closed") << strategy_e2e::describe(exchange(), h.spot);
    EXPECT_NEAR(sale.filled, paid, 1e-12) << strategy_e2e::describe(exchange(), h.spot);
    const double proceeds = sale.cost - (sale.fee_coin == "USDT" ? sale.fee : 0);
    EXPECT_NEAR(strategy_e2e::figure(record, "fund_income"), proceeds, 0.01)
        << strategy_e2e::text(record) << strategy_e2e::describe(exchange(), h.spot);
    return FundingSale{record, sale};
  }

  // From frame `from` on, three more records (more passes of the funding
  // and of the sale) and no second sale: the one line, the one order.
  void sold_nothing_more(const Hedge& h, std::size_t from) {
    const std::size_t after = host().frame_count();
    EXPECT_TRUE(strategy_e2e::eventually(
        [&] { return strategy_e2e::records(host(), id(h), "autoInfo", after).size() >= 3; }))
        << frames_since(h, after);
    EXPECT_EQ(strategy_e2e::keyed_logs(host(), id(h), "sell_fund", from).size(), 1u) << frames_since(h, from);
    EXPECT_EQ(strategy_e2e::orders_of(exchange(), h.spot).size(), 1u) << strategy_e2e::describe(exchange(), h.spot);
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
    EXPECT_TRUE(finished && settled(h, from)) << frames_since(h, from);
    EXPECT_LT(exchange().position(h.swap.identifier, "both", h.swap.key).size, 0) << frames_since(h, from);
    return finished && exchange().position(h.swap.identifier, "both", h.swap.key).size < 0;
  }

  // Called as a case has just put the opening spread back, the openings'
  // phase begun at frame `from`: a pass that priced it again (an open ratio
  // under the opening's 0.1 %), then two passes more, so that an opening a
  // pass before it decided has begun, and then the phase finished. The
  // openings are then all there will be: their notices, orders, fills and
  // records stay as they are. The spread reaches the hedge on the price
  // stream while its openings read the exchange, so the first "finish" may
  // come with one more opening about to start. False when it did not settle in time.
  bool settled(const Hedge& h, std::size_t from) {
    const std::size_t put_back = host().frame_count();
    std::size_t priced_at = 0;
    const bool priced = strategy_e2e::eventually([&] {
      const auto frames = host().frames();
      for (std::size_t i = put_back; i < frames.size(); ++i) {
        const Json& p = frames[i].payload;
        if (!strategy_e2e::of_strategy(frames[i], id(h)) || p.value("method", Json()) != "autoRatio") continue;
        if (number(p.value("open_ratio", Json())) < 0.1) {
          priced_at = i + 1;
          return true;
        }
      }
      return false;
    });
    return priced &&
           strategy_e2e::eventually([&] { return sent(host(), id(h), "autoRatio", priced_at).size() >= 2; }) &&
           strategy_e2e::eventually([&] {
             const auto seen = states(host(), id(h), from);
             return !seen.empty() && seen.back() == "finish";
           });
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
