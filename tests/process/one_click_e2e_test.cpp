// The first-generation one-click funding hedge in the real engine binary,
// through the "auto_one" runner, on the simulated Binance spot and USD-M and
// OKX spot and swap pairs: the test build's one-step product opens one step
// on both legs above the opening spread and closes it below the closing
// one, with the fees of its fills booked; the runner's lock of one hedge per
// key and coin; close-and-exit on a hedge that is not running; the start's
// account step (a swap switched to cross margin, a refused switch, OKX's
// simple account mode); a lost placement answer and a busy exchange on the
// first leg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/engine_test_strategies.h"
#include "support/one_click_e2e.h"
#include "support/one_click_product.h"
#include "support/strategy_e2e.h"

namespace {

using lib::Json;
using namespace support::strategy_e2e;

constexpr const char* TYPE = "auto_one";

// One exchange of the table: its market name as the pair records give it.
struct Venue {
  const char* name;
  const char* market;
};
const std::vector<Venue> VENUES = {{"binance", "binance"}, {"okx", "okex"}};

// Where the perpetual trades against the spot pair at 100: 1 % above it
// opens, 0.02 % (the books' own spread) closes.
constexpr double SPOT = 100;
constexpr double SWAP_OPEN = 101;
constexpr double SWAP_CLOSE = 100;
// One step: 100 USDT of the coin sold at the perpetual's bid under 101.
constexpr double STEP_COINS = 0.99;

// A hedge of a case: its perpetual (the primary leg, sold) and its spot
// pair (the secondary, bought) on one key, and the runner's strategy id.
struct Hedge {
  Market swap;
  Market spot;
};

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

class OneClickEndToEnd : public StrategyEndToEnd {
 protected:
  OneClickEndToEnd() : StrategyEndToEnd(TYPE, "oc-") {}

  void SetUp() override {
    StrategyEndToEnd::SetUp();
    if (support::one_click_e2e::near_settlement()) GTEST_SKIP() << "a funding settlement is within two minutes: the hedges hold still";
  }

  // The two pairs of coin `name` on the venue, both at SPOT, and a key of
  // their own holding 10000 USDT on spot and in the futures wallet.
  Hedge listed(const Venue& v, const std::string& base) {
    const std::string name = base + v.name[0];
    const std::string coin = upper(name);
    SimPair spot;
    SimPair swap;
    if (std::string(v.market) == "okex") {
      spot = support::okex_pair(name, "spot");
      swap = support::okex_pair(name, "swap");
    } else {
      spot = usdt_pair(name);
      spot.amount_precision = 3;
      spot.amount_min = 0.001;
      swap = usd_perpetual(name + "_usdt_swap:binance", coin);
    }
    spot.base_coin_type = coin;
    swap.base_coin_type = coin;
    const std::string key = "key-oc-" + name;
    const std::string id = std::string("oc-") + name;
    Hedge h{Market{swap.identifier, coin, key, id}, Market{spot.identifier, coin, key, id}};
    support::one_click_e2e::list_pairs(exchange(), *publisher_, spot, swap, SPOT);
    exchange().set_balance("USDT", 10000, key);
    exchange().set_futures_balance("USDT", 10000, key);
    exchange().set_leverage(swap.identifier, 3, key);
    if (h.swap.identifier.ends_with(":okex")) exchange().set_account_level(2, key);
    return h;
  }

  // The one-step hedge of `h` in the high direction: the perpetual sold as
  // the primary, 100 USDT a step of 1000, one pass above a threshold enough.
  static Json params(const Hedge& h) {
    return Json{{std::string(support::engine_test_strategies::BEHAVIOUR_KEY), support::one_click_product::ONE_STEP},
                {"open_ratio", 0.005},
                {"close_ratio", 0.001},
                {"open_fund_ratio", 0.00005},
                {"close_fund_ratio", -0.01},
                {"trade", 100},
                {"total_trade", 1000},
                {"number", 1},
                {"primary", Json{{"identifier", h.swap.identifier}, {"api_key_id", h.swap.key}, {"side", "ask"}}},
                {"secondary", Json{{"identifier", h.spot.identifier}, {"api_key_id", h.spot.key}, {"side", "bid"}}}};
  }

  const std::string& id(const Hedge& h) const { return h.swap.strategy_id; }

  // How many logs of `key` the hedge sent from frame `from` on, once `want`
  // of them came: a leg's log may reach the host after the record that
  // follows its booking.
  std::size_t logs_once(const Hedge& h, const char* key, std::size_t from, std::size_t want) {
    eventually([&] { return keyed_logs(host(), id(h), key, from).size() >= want; });
    return keyed_logs(host(), id(h), key, from).size();
  }

  // Every frame of the hedge whose payload's method is `method`, whatever its type.
  std::vector<Json> sent(const Hedge& h, const char* method, std::size_t from) {
    return support::one_click_e2e::sent(host(), id(h), method, from);
  }

  // The first "autoInfo" record from `from` on that `match` takes; null when none came in time.
  Json info_when(const Hedge& h, std::size_t from, const std::function<bool(const Json&)>& match) {
    return wait_record(host(), id(h), "autoInfo", match, from);
  }

  // The hedge's own frames from `from` on, for a failure's message.
  std::string frames_since(const Hedge& h, std::size_t from) {
    return support::one_click_e2e::frames_since(host(), id(h), from);
  }

  // The order-phase states ("start", "finish") in arrival order.
  std::vector<std::string> states(const Hedge& h, std::size_t from) {
    return support::one_click_e2e::states(host(), id(h), from);
  }

  // Both legs' orders, once each holds `count`: the last of each filled on its side.
  bool traded(const Hedge& h, std::size_t count, const char* swap_side, const char* spot_side) {
    const std::vector<SimOrder> swaps = orders_of(exchange(), h.swap);
    const std::vector<SimOrder> spots = orders_of(exchange(), h.spot);
    EXPECT_EQ(swaps.size(), count) << describe(exchange(), h.swap);
    EXPECT_EQ(spots.size(), count) << describe(exchange(), h.spot);
    if (swaps.size() != count || spots.size() != count) return false;
    for (const auto& [last, side] : {std::pair{swaps.back(), swap_side}, std::pair{spots.back(), spot_side}}) {
      EXPECT_EQ(last.side, side) << last.identifier;
      EXPECT_EQ(last.state, "closed") << last.identifier;
    }
    return true;
  }

  // The hedge ended by itself as a stop: the runner's last log, or null.
  Json stop_log(const Hedge& h, std::size_t from) { return support::one_click_e2e::stop_log(host(), id(h), from); }

  // How many requests of `operation` the exchange had under the hedge's key.
  std::size_t asked(const char* operation, const Hedge& h) {
    const std::vector<Json> requests = exchange().requests(operation);
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&h](const Json& request) {
      return request.value("api_key_id", Json()) == h.swap.key;
    }));
  }

  // The coins of `size` on the venue's perpetual: sheets of a hundredth of a coin on OKX.
  double coins_of(const Hedge& h, double size) const {
    return h.swap.identifier.ends_with(":okex") ? size * 0.01 : size;
  }
};

bool holds(const Json& info) {
  return leg_figure(info, "primary", "open_sheet") > 0 && leg_figure(info, "secondary", "open_sheet") > 0;
}

// Above the opening spread the hedge sells the perpetual and buys the coin
// for one step; a second hedge on the same key and coin is refused; below
// the closing spread it buys the short back and sells the coin. Each leg's
// fill is told once, its fees read back from the fills are booked into the
// figures, each phase reports "start" and then one "finish", and every status
// record with a value is followed by the balance upload the runner signs
// with the key and the market (texts on Binance, numbers on OKX).
TEST_F(OneClickEndToEnd, OneStepOpensAndClosesOnBothLegsWithItsFeesBooked) {
  for (const Venue& v : VENUES) {
    SCOPED_TRACE(v.name);
    const Hedge h = listed(v, "ocstep");
    exchange().set_price(h.swap.identifier, SWAP_OPEN);
    const std::size_t from = host().frame_count();
    start(h.swap, params(h));

    const Json opened = info_when(h, from, [](const Json& info) {
      return holds(info) && figure(info, "fee_cost") > 0;
    });
    ASSERT_TRUE(opened.is_object()) << frames_since(h, from);
    ASSERT_TRUE(traded(h, 1, "sell", "buy"));
    const auto sells = orders_of(exchange(), h.swap);
    const auto buys = orders_of(exchange(), h.spot);
    // 100 USDT of the coin at the sale's price, the same coins on both legs, each booked as it filled.
    EXPECT_NEAR(buys[0].amount, STEP_COINS, 0.001);
    EXPECT_NEAR(coins_of(h, sells[0].amount), buys[0].amount, 1e-9);
    EXPECT_NEAR(leg_figure(opened, "primary", "open_sheet"), sells[0].amount, 1e-9) << text(opened);
    EXPECT_NEAR(leg_figure(opened, "secondary", "open_coin"), buys[0].amount, 1e-9) << text(opened);
    EXPECT_EQ(opened.value("version", Json()), "v2");
    // The perpetual's taker fee is paid in USDT: booked into the leg's currency.
    EXPECT_LT(leg_figure(opened, "primary", "currency_now"), leg_figure(opened, "primary", "currency_init"))
        << text(opened);
    EXPECT_EQ(logs_once(h, "tradingOpenFinish", from, 2), 2u) << frames_since(h, from);

    // The runner holds the key and coin: a second hedge on them is refused.
    Market twin = h.swap;
    twin.strategy_id = id(h) + "-twin";
    const Json refused = send(command("strategy", twin.strategy_id, params(h)));
    EXPECT_EQ(refused.value("success", Json()), false) << text(refused);
    EXPECT_EQ(refused.value("code", Json()), 10027) << text(refused);
    EXPECT_EQ(orders_of(exchange(), h.swap).size(), 1u);

    const std::size_t closing = host().frame_count();
    exchange().set_price(h.swap.identifier, SWAP_CLOSE);
    const Json closed = info_when(h, closing, [](const Json& info) {
      return leg_figure(info, "primary", "open_sheet") == 0 && leg_figure(info, "secondary", "open_sheet") == 0 &&
             leg_figure(info, "secondary", "close_coin") > 0;
    });
    ASSERT_TRUE(closed.is_object()) << frames_since(h, closing);
    ASSERT_TRUE(traded(h, 2, "buy", "sell"));
    const auto all_swap = orders_of(exchange(), h.swap);
    const auto all_spot = orders_of(exchange(), h.spot);
    EXPECT_NEAR(all_swap[1].amount, sells[0].amount, 1e-9);
    // The coins bought less the fee taken from them, in the pair's steps.
    EXPECT_LE(all_spot[1].amount, buys[0].amount);
    EXPECT_GT(all_spot[1].amount, buys[0].amount * 0.99);
    EXPECT_NEAR(exchange().position(h.swap.identifier, "both", h.swap.key).size, 0, 1e-9);
    EXPECT_EQ(logs_once(h, "tradingCloseFinish", closing, 2), 2u) << frames_since(h, closing);

    // Each phase says "start"; one "finish" follows once the hedge has been
    // quiet for ten seconds of its time, so a closing that came sooner
    // shares the opening's.
    EXPECT_TRUE(eventually([&] {
      const auto seen = states(h, from);
      return !seen.empty() && seen.back() == "finish" && std::count(seen.begin(), seen.end(), "start") == 2;
    })) << frames_since(h, from);
    const auto seen = states(h, from);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "start");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "start"), 2) << text(Json(seen));
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end(), [](const std::string& a, const std::string& b) {
                return a == "finish" && b == "finish";
              }), seen.end()) << text(Json(seen));

    const auto uploads = sent(h, "uploadBalance", from);
    ASSERT_FALSE(uploads.empty()) << frames_since(h, from);
    for (const Json& upload : uploads) {
      EXPECT_EQ(upload.value("api_key_id", Json()), h.swap.key) << text(upload);
      EXPECT_EQ(upload.value("market", Json()), v.market) << text(upload);
      EXPECT_EQ(upload.value("currency_now", Json()).is_string(), v.market == std::string("binance")) << text(upload);
    }
    stop(h.swap);
  }
}

// A hedge built but never started: close-and-exit starts it first, and with
// no position to close its close-only run ends at once as a stop.
TEST_F(OneClickEndToEnd, CloseAndExitOnAHedgeThatIsNotRunningStartsItAndEndsAsAStop) {
  for (const Venue& v : VENUES) {
    SCOPED_TRACE(v.name);
    const Hedge h = listed(v, "ocexit");
    const std::size_t from = host().frame_count();
    // The runner is built and kept; it refuses to start the hedge as it would any other.
    send(command("init_and_stop", id(h), params(h)));
    const std::size_t exiting = host().frame_count();
    const Json answer = send(command("close_and_exit", id(h)));
    EXPECT_EQ(answer.value("success", Json()), true) << text(answer) << frames_since(h, from);
    const Json stopped = stop_log(h, exiting);
    ASSERT_FALSE(stopped.is_null()) << frames_since(h, from);
    EXPECT_FALSE(keyed_logs(host(), id(h), "processStart", exiting).empty()) << frames_since(h, exiting);
    EXPECT_TRUE(keyed_logs(host(), id(h), "processPause", exiting).empty());
    EXPECT_TRUE(orders_of(exchange(), h.swap).empty());
    EXPECT_TRUE(orders_of(exchange(), h.spot).empty());
  }
}

// The start's account step: Binance switches an isolated perpetual to cross
// margin and runs on; a switch the exchange refuses, like OKX's simple
// account mode on each of its ten reads, ends the run as the hedge's own
// stop carrying the step's reason.
TEST_F(OneClickEndToEnd, TheAccountStepSwitchesAnIsolatedSwapOrStopsWithItsReason) {
  struct Case {
    const char* name;
    const Venue* venue;
    std::function<void(support::SimExchange&, const Hedge&)> account;
    const char* stop_key;  // none: the run goes on
  };
  const Case cases[] = {
      {"isolated", &VENUES[0],
       [](support::SimExchange& s, const Hedge& h) { s.set_isolated(h.swap.identifier, true, h.swap.key); }, nullptr},
      {"refused", &VENUES[0],
       [](support::SimExchange& s, const Hedge& h) {
         s.set_isolated(h.swap.identifier, true, h.swap.key);
         SimFailure refused = failure(SimFault::refused, "setMarginMode");
         refused.api_key_id = h.swap.key;
         s.inject(refused);
       },
       "adjustMarginTypeFail"},
      {"simple", &VENUES[1], [](support::SimExchange& s, const Hedge& h) { s.set_account_level(1, h.spot.key); },
       "okAccountModeError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Hedge h = listed(*c.venue, std::string("ocacc") + c.name);
    c.account(exchange(), h);
    const std::size_t from = host().frame_count();
    start(h.swap, params(h));
    if (c.stop_key) {
      const Json stopped = stop_log(h, from);
      ended(h.swap);
      ASSERT_FALSE(stopped.is_null()) << frames_since(h, from);
      EXPECT_EQ(stopped.value("message_key", Json()), c.stop_key) << text(stopped);
      EXPECT_EQ(stopped.value("message_type", Json()), "error") << text(stopped);
      EXPECT_EQ(keyed_logs(host(), id(h), c.stop_key, from).size(), 1u) << frames_since(h, from);
      EXPECT_TRUE(records(host(), id(h), "autoRatio", from).empty() && sent(h, "autoRatio", from).empty())
          << "no spread loop";
    } else {
      EXPECT_TRUE(eventually([&] { return !sent(h, "autoRatio", from).empty(); })) << frames_since(h, from);
      EXPECT_FALSE(exchange().isolated(h.swap.identifier, h.swap.key));
      EXPECT_EQ(keyed_logs(host(), id(h), "adjustMarginType", from).size(), 1u) << frames_since(h, from);
      stop(h.swap);
    }
  }
}

// The first leg's placement meets a lost answer, found again by its client
// id and not placed twice, or a busy exchange (429), placed again: either
// way the step trades one order on each leg, and books each leg once.
TEST_F(OneClickEndToEnd, AFaultOnTheFirstLegStillTradesOneOrderOnEachLegBookedOnce) {
  struct Fault {
    const char* name;
    SimFailure injected;
    std::size_t placements;  // asked of the exchange on both legs
  };
  const Fault faults[] = {{"lost", lost_placement_answer(), 2},
                          {"busy", failure(SimFault::too_many_requests, "createOrder"), 3}};
  for (const Venue& v : VENUES) {
    for (const auto& [name, injected, placements] : faults) {
      SCOPED_TRACE(std::string(v.name) + " " + name);
      const Hedge h = listed(v, std::string("ocf") + name);
      SimFailure fault = injected;
      fault.api_key_id = h.swap.key;
      exchange().inject(fault);
      exchange().set_price(h.swap.identifier, SWAP_OPEN);
      const std::size_t from = host().frame_count();
      start(h.swap, params(h));
      const Json opened = info_when(h, from, holds);
      ASSERT_TRUE(opened.is_object()) << frames_since(h, from);
      ASSERT_TRUE(traded(h, 1, "sell", "buy"));
      const auto sells = orders_of(exchange(), h.swap);
      EXPECT_NEAR(leg_figure(opened, "primary", "open_sheet"), sells[0].amount, 1e-9) << text(opened);
      EXPECT_EQ(logs_once(h, "tradingOpenFinish", from, 2), 2u) << frames_since(h, from);
      EXPECT_EQ(exchange().pending_failures(), 0u) << "the fault met the first leg";
      EXPECT_EQ(asked("createOrder", h), placements);
      EXPECT_EQ(asked("getOrderByClientId", h) > 0, std::string(name) == "lost");
      stop(h.swap);
    }
  }
}

}  // namespace
