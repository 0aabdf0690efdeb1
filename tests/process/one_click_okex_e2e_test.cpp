// The OKX one-click funding hedge, USDT-margined, in the real engine binary
// through the "auto_one" runner, on the simulated OKX spot pair and USDT
// perpetual of one trading account: the main run's start (the account
// configuration read, the spot and swap checks, the exchange leverage, the
// split reported, no money moved), a start refused on the simple account
// mode, a raise of nothing refused, the first opening with both legs at once
// in whole contracts, close-and-exit closing both legs to a stop, a short
// near its liquidation price closed a slice at a time with nothing moved,
// and a funding payment in the bills booked once. Then legs made unequal
// behind the hedge's back and balanced at market, lost and refused
// placements of an opening, a maker spot leg leading the swap, a start
// again from the last record in the "v1" accounting, once as it was and
// once raised and opening again, and an opening that fails in its hook
// followed by close-and-exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_util.h"
#include "support/one_click_binance_e2e.h"
#include "support/one_click_e2e.h"
#include "support/strategy_e2e.h"

namespace {

using lib::Json;
using namespace support::strategy_e2e;
namespace one_click = support::one_click_e2e;
using one_click::Hedge;

class OneClickOkexEndToEnd : public one_click::BinanceOneClickEndToEnd {
 protected:
  OneClickOkexEndToEnd() : BinanceOneClickEndToEnd("oco-") {}

  // Both pairs at PRICE; the swap leg's leverage of 3 sets 5 at the
  // exchange and takes a quarter of the investment.
  static constexpr double PRICE = 3000, INVESTMENT = 1000, SWAP_LEVERAGE = 3;
  static constexpr double SWAP_SHARE = 250, SPOT_SHARE = 750;

  // The OKX spot pair and USDT perpetual of coin `name`, both at PRICE, on a
  // trading account of their own holding `usdt`, in the spot-and-futures
  // mode (`level`), the perpetual isolated at 10.
  Hedge listed(const std::string& name, double usdt = INVESTMENT, int level = 2) {
    const std::string coin = one_click::upper(name);
    SimPair spot = support::okex_pair(name, "spot");
    SimPair swap = support::okex_pair(name, "swap");
    spot.base_coin_type = coin;
    swap.base_coin_type = coin;
    const std::string id = "oco-" + name;
    const std::string key = "key-" + id;
    Hedge h{Market{swap.identifier, coin, key, id}, Market{spot.identifier, coin, key, id}, coin};
    one_click::list_pairs(exchange(), *publisher_, spot, swap, PRICE);
    exchange().set_unified_account(true, key);
    exchange().set_balance("USDT", usdt, key);
    exchange().set_leverage(swap.identifier, 10, key);
    exchange().set_isolated(swap.identifier, true, key);
    exchange().set_account_level(level, key);
    return h;
  }

  static Json params(const Hedge& h) {
    Json out = hedge_params(h, INVESTMENT);
    out["primary"]["leverage"] = SWAP_LEVERAGE;
    return out;
  }

  // Close-and-exit with funding below the closing rate, which lets it
  // close: both legs closed and the run ended as a stop. The frame it began
  // at, or none (with a failure) when no stop came or the short is left.
  std::optional<std::size_t> closed_to_stop(const Hedge& h) {
    exchange().set_funding(h.swap.identifier, -0.02);
    const std::size_t exiting = host().frame_count();
    const Json stopped = close_and_exit(h, exiting);
    exchange().set_funding(h.swap.identifier, 0);
    EXPECT_FALSE(stopped.is_null()) << frames_since(h, exiting);
    const double left = exchange().position(h.swap.identifier, "both", h.swap.key).size;
    EXPECT_EQ(left, 0) << frames_since(h, exiting);
    if (stopped.is_null() || left != 0) return std::nullopt;
    return exiting;
  }
};

// A fresh start of 1000 at swap leverage 3: the runner hears of it, the
// account configuration is read (level 2 passes), the spot balance, the
// coin and the swap position are checked, the exchange leverage is set to 5
// and told, and the first record carries the shares 250 and 750. Nothing is
// moved and the margin type is left alone. A raise of nothing is refused as
// a parameter error naming "add_assets", and changes nothing.
TEST_F(OneClickOkexEndToEnd, AMainRunChecksTheAccountSetsTheLeverageAndSplitsWithoutMovingMoney) {
  const Hedge h = listed("eth");
  const std::size_t from = host().frame_count();
  start(h.swap, params(h));
  const auto split_shown = [](const Json& info) { return leg_figure(info, "primary", "currency_init") > 0; };
  const Json split = wait_record(host(), id(h), "autoInfo", split_shown, from);
  ASSERT_TRUE(split.is_object()) << frames_since(h, from);
  one_click::expect_shares(split, SWAP_SHARE, SPOT_SHARE);
  eventually([&] { return !keyed_logs(host(), id(h), "adjustLeverage", from).empty(); });
  const std::vector<std::string> seen = timeline(h, from);
  const std::vector<std::string> steps = {"log processStart", "ask get_position_mode swap", "ask balance spot",
                                          "ask position swap", "ask leverage swap", "info autoInfo"};
  EXPECT_EQ(one_click::in_order(seen, steps).size(), steps.size()) << one_click::joined(seen);
  const std::vector<Json> leverages = asked("adjustLeverage", h);
  ASSERT_EQ(leverages.size(), 1u);
  EXPECT_EQ(one_click::number(leverages[0].value("leverage", Json())), 5) << text(leverages[0]);
  const auto told = keyed_logs(host(), id(h), "adjustLeverage", from);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].value("params", Json()), (Json{{"leverage", 5}})) << text(told[0]);
  EXPECT_EQ(told[0].value("trading_name", Json()), leg_name(h.swap)) << text(told[0]);
  EXPECT_EQ(exchange().leverage(h.swap.identifier, h.swap.key), 5);
  EXPECT_TRUE(asked("transfer", h).empty());
  EXPECT_TRUE(asked("setMarginMode", h).empty());
  EXPECT_TRUE(exchange().isolated(h.swap.identifier, h.swap.key));
  EXPECT_NEAR(exchange().balance("USDT", h.spot.key).total, INVESTMENT, 1e-9);

  const Json raised = send(command("add_assets", id(h), Json{{"add_assets", "0"}}));
  EXPECT_EQ(raised.value("success", Json()), false) << text(raised);
  EXPECT_EQ(raised.value("code", Json()), 10016) << text(raised);
  EXPECT_EQ(raised.value("params", Json()), (Json{{"param", "add_assets"}})) << text(raised);
  const Json after = last_record(host(), id(h), "autoInfo", from);
  EXPECT_EQ(figure(after, "total_open_trade"), INVESTMENT) << text(after);
  stop(h.swap);
}

// An account in the simple trading mode refuses the start after its
// readings: the run ends as the hedge's stop with "okAccountModeError",
// before any balance or position is read and with nothing changed.
TEST_F(OneClickOkexEndToEnd, AnAccountInSimpleModeRefusesTheStart) {
  const Hedge h = listed("ethsimple", INVESTMENT, 1);
  const Refused refused = expect_refused(h, params(h), "okAccountModeError");
  EXPECT_FALSE(refused.stopped.is_null());
  EXPECT_TRUE(asked("balance", h).empty());
  EXPECT_TRUE(asked("position", h).empty());
  EXPECT_EQ(exchange().leverage(h.swap.identifier, h.swap.key), 10);
}

// Too little free USDT on spot for the investment (1500 for 2000) refuses
// the start, told under the spot pair's name as every line of the set-up is.
TEST_F(OneClickOkexEndToEnd, ASpotShortOfTheInvestmentRefusesTheStartUnderTheSpotPairsName) {
  const Hedge h = listed("ethpoor", 1500);
  Json started = params(h);
  started["total_trade"] = 2000;
  const Refused refused = expect_refused(h, started, "spotBalanceNotEnough");
  ASSERT_FALSE(refused.told.is_null());
  EXPECT_EQ(refused.told.value("trading_name", Json()), leg_name(h.spot)) << text(refused.told);
  EXPECT_EQ(refused.told.value("params", Json()), (Json{{"name", "USDT"}})) << text(refused.told);
}

// A raise beyond what the account holds free (5000 with some 840 USDT left
// after one opening of 1200) fails the command itself, with the refusal's
// message, code, log key and params, rather than being answered as done
// beside an error line; no figure changes.
TEST_F(OneClickOkexEndToEnd, ARaiseBeyondTheFreeUsdtFailsTheCommandAndChangesNothing) {
  if (one_click::near_settlement(120)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  const Hedge h = listed("ethraise", 1200);
  const std::size_t from = host().frame_count();
  start(h.swap, params(h));
  ASSERT_TRUE(open_legs(h, PRICE));
  const Json before = last_record(host(), id(h), "autoInfo", from);
  ASSERT_TRUE(before.is_object()) << frames_since(h, from);
  const std::size_t raising = host().frame_count();
  const Json raised = send(command("add_assets", id(h), Json{{"add_assets", 5000}}));
  EXPECT_EQ(raised.value("success", Json()), false) << text(raised);
  EXPECT_EQ(raised.value("code", Json()), 304) << text(raised);
  EXPECT_EQ(raised.value("log_key", Json()), "spotBalanceNotEnough") << text(raised);
  EXPECT_EQ(raised.value("params", Json()), (Json{{"name", "USDT"}})) << text(raised);
  EXPECT_TRUE(eventually([&] { return records(host(), id(h), "autoInfo", raising).size() >= 2; }))
      << frames_since(h, raising);
  EXPECT_TRUE(keyed_logs(host(), id(h), "spotBalanceNotEnough", raising).empty()) << frames_since(h, raising);
  const Json after = last_record(host(), id(h), "autoInfo", raising);
  EXPECT_EQ(figure(after, "total_open_trade"), INVESTMENT) << text(after);
  // The shares stand; the legs' money moves only by the openings' fees read back.
  for (const char* leg : {"primary", "secondary"}) {
    EXPECT_EQ(leg_figure(after, leg, "currency_init"), leg_figure(before, leg, "currency_init")) << leg << text(after);
    EXPECT_NEAR(leg_figure(after, leg, "currency_now"), leg_figure(before, leg, "currency_now"), 1) << leg << text(after);
  }
  stop(h.swap);
}

// A spot buy the exchange answers as a success with an empty map (no order
// id, no client id) is told once as "createOrderResponseError" and placed no
// more: the order may stand, and a second one could double it.
TEST_F(OneClickOkexEndToEnd, ASpotBuyAnsweredWithoutIdsIsToldOnceAndPlacedNoMore) {
  if (one_click::near_settlement(120)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  const Hedge h = listed("ethnoids");
  SimFailure empty = failure(SimFault::empty_answer, "createOrder");
  empty.api_key_id = h.spot.key;
  empty.signed_fields = {{"db_key", h.spot.identifier}};
  const std::size_t from = host().frame_count();
  start(h.swap, params(h));
  exchange().inject(empty);
  exchange().set_funding(h.swap.identifier, 0.0003);
  exchange().set_price(h.swap.identifier, PRICE * 1.002);
  const bool told = eventually([&] { return !keyed_logs(host(), id(h), "createOrderResponseError", from).empty(); });
  exchange().set_price(h.swap.identifier, PRICE);
  exchange().set_funding(h.swap.identifier, 0);
  ASSERT_TRUE(told) << frames_since(h, from);
  // Three more records: no other spot order of that leg, no second line.
  const std::size_t after = host().frame_count();
  EXPECT_TRUE(eventually([&] { return records(host(), id(h), "autoInfo", after).size() >= 3; }))
      << frames_since(h, after);
  const auto lines = keyed_logs(host(), id(h), "createOrderResponseError", from);
  ASSERT_EQ(lines.size(), 1u) << frames_since(h, from);
  EXPECT_EQ(lines[0].value("log_type", Json()), "error") << text(lines[0]);
  EXPECT_EQ(lines[0].value("trading_name", Json()), leg_name(h.spot)) << text(lines[0]);
  EXPECT_EQ(placements(h, h.spot.identifier, from).size(), 1u) << frames_since(h, from);
  stop(h.swap);
}

// Above the opening spread and funding for three passes the first opening
// is announced, its phase starts, and both legs go at once: a spot buy of
// the coin and a swap sale of the same coin in whole contracts (100 USDT at
// 3000: 3 contracts of 0.01). Each leg's fill is told, the figures
// reported, and a "finish" ends the phase. With funding below the
// closing rate, close-and-exit then closes both legs, sends the run's last
// record and ends as a stop, nothing moved between accounts.
TEST_F(OneClickOkexEndToEnd, TheFirstOpeningPlacesBothLegsAtOnceInWholeContractsAndCloseAndExitEndsFlat) {
  if (one_click::near_settlement(120)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  const Hedge h = listed("ethopen");
  const std::size_t from = host().frame_count();
  start(h.swap, params(h));
  ASSERT_TRUE(open_legs(h, PRICE));

  const std::vector<Json> sold = placements(h, h.swap.identifier, from);
  const std::vector<Json> bought = placements(h, h.spot.identifier, from);
  ASSERT_FALSE(sold.empty()) << frames_since(h, from);
  ASSERT_EQ(sold.size(), bought.size()) << frames_since(h, from);
  for (const Json& placed : {sold[0], bought[0]}) {
    for (const char* field : {"db_key", "price", "amount", "post_only", "side", "op", "price_type", "api_key_id"}) {
      EXPECT_TRUE(placed.contains(field)) << field << " " << text(placed);
    }
    EXPECT_EQ(placed.value("api_key_id", Json()), h.swap.key) << text(placed);
    EXPECT_EQ(placed.value("op", Json()), "open") << text(placed);
  }
  const double contracts = one_click::number(sold[0].value("amount", Json()));
  EXPECT_EQ(contracts, std::floor(contracts)) << text(sold[0]);
  EXPECT_GT(contracts, 0) << text(sold[0]);
  EXPECT_NEAR(one_click::number(bought[0].value("amount", Json())), contracts * 0.01, 1e-9) << text(bought[0]);
  const auto notices = keyed_logs(host(), id(h), "openHighByRatioAndFund", from);
  ASSERT_EQ(notices.size(), sold.size()) << frames_since(h, from);
  EXPECT_TRUE(eventually([&] {
    return keyed_logs(host(), id(h), "tradingOpenFinish", from).size() >= sold.size() + bought.size();
  })) << frames_since(h, from);
  const std::vector<std::string> seen = timeline(h, from);
  EXPECT_EQ(one_click::in_order(seen, {"log openHighByRatioAndFund", "info state", "ask create_order swap",
                                       "info autoInfo", "info state"})
                .size(),
            5u)
      << one_click::joined(seen);
  // A "finish" ends the phase of the openings before it: one for them all
  // when they follow each other within the quiet time, one between two of
  // them that a busy machine kept apart longer; never two in a row, and
  // the last ends them.
  const auto phases = one_click::state_reports(host(), id(h), from);
  EXPECT_TRUE(phases_told_whole(phases, engine_time(PHASE_QUIET))) << text(Json(phases)) << " " << frames_since(h, from);
  EXPECT_LT(exchange().position(h.swap.identifier, "both", h.swap.key).size, 0);
  EXPECT_TRUE(asked("transfer", h).empty());

  const std::optional<std::size_t> exiting = closed_to_stop(h);
  ASSERT_TRUE(exiting.has_value());
  EXPECT_TRUE(asked("transfer", h).empty());
  // The run's last record, the figures as they stood, comes before the stop.
  const std::vector<std::string> ending = timeline(h, *exiting);
  EXPECT_EQ(one_click::in_order(ending, {"info autoInfo", "log processStop"}).size(), 2u) << one_click::joined(ending);
}

// With the short within `decrease_ratio` of its liquidation price (5 %
// above the last price its own record carries), a balancing pass closes a
// slice of both legs at market between "decreaseStart" and
// "decreaseFinish", a slice at a time until the distance is larger again;
// nothing is moved between accounts, and a stop then ends the run.
TEST_F(OneClickOkexEndToEnd, AShortNearItsLiquidationIsClosedASliceAtATimeWithoutAMove) {
  if (one_click::near_settlement(120)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  const Hedge h = listed("ethdecrease");
  start(h.swap, params(h));
  ASSERT_TRUE(open_legs(h, PRICE));
  const std::size_t sold = orders_of(exchange(), h.swap).size();
  const std::size_t bought = orders_of(exchange(), h.spot).size();
  const std::size_t from = host().frame_count();
  exchange().set_liquidation_price(h.swap.identifier, PRICE * 1.05, h.swap.key);
  const bool shed = eventually([&] { return !keyed_logs(host(), id(h), "decreaseFinish", from).empty(); });
  exchange().set_liquidation_price(h.swap.identifier, std::nullopt, h.swap.key);
  ASSERT_TRUE(shed) << frames_since(h, from);
  const auto starts = keyed_logs(host(), id(h), "decreaseStart", from);
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts[0].value("params", Json()), (Json{{"percent", 5.0}})) << text(starts[0]);
  const std::vector<std::string> seen = timeline(h, from);
  for (const char* leg : {"ask create_order swap", "ask create_order spot"}) {
    EXPECT_EQ(one_click::in_order(seen, {"log decreaseStart", leg, "log decreaseFinish"}).size(), 3u)
        << leg << "\n" << one_click::joined(seen);
  }
  const std::vector<SimOrder> swap_orders = orders_of(exchange(), h.swap);
  const std::vector<SimOrder> spot_orders = orders_of(exchange(), h.spot);
  ASSERT_GT(swap_orders.size(), sold) << describe(exchange(), h.swap);
  ASSERT_GT(spot_orders.size(), bought) << describe(exchange(), h.spot);
  EXPECT_EQ(swap_orders[sold].side, "buy");
  EXPECT_EQ(spot_orders[bought].side, "sell");
  EXPECT_EQ(swap_orders[sold].state, "closed") << describe(exchange(), h.swap);
  EXPECT_EQ(spot_orders[bought].state, "closed") << describe(exchange(), h.spot);
  EXPECT_TRUE(asked("transfer", h).empty());
  stop(h.swap);
}

// A funding payment in the swap's bills, under the coming settlement (the
// only period after the hedge's creation that is still fresh), is booked
// once: one "fundIncome", the funding figures and its period in `fund_list`
// beside an entry restored from the record whose key is no period, which
// is left as it is; the payment is in the legs' currency (the balancing
// shares it between them by leverage), so the net income counts it. The
// bills are first asked for one funding interval (30 s) after the start;
// later passes book nothing again.
TEST_F(OneClickOkexEndToEnd, AFundingPaymentInTheBillsIsBookedOnceBesideABadRestoredPeriod) {
  const Hedge h = listed("ethfund");
  const std::int64_t period_ms = one_click::SETTLEMENT_PERIOD_S * 1000;
  const std::int64_t coming = exchange().now_ms() - exchange().now_ms() % period_ms + period_ms;
  exchange().add_funding_entry(
      support::SimFundingEntry{h.swap.key, h.swap.identifier, h.coin + "-USDT-SWAP", "USDT", 0.05, coming + 5000});
  Json started = params(h);
  started["fund_list"] = R"({"abc": 1})";
  const std::size_t from = host().frame_count();
  const auto started_at = std::chrono::steady_clock::now();
  start(h.swap, started);
  const auto funded = [](const Json& info) { return figure(info, "fund_income") > 0; };
  const Json booked = wait_record(host(), id(h), "autoInfo", funded, from);
  ASSERT_TRUE(booked.is_object()) << frames_since(h, from);
  const auto waited = first_history_ask(h, started_at);
  ASSERT_TRUE(waited.has_value()) << frames_since(h, from);
  EXPECT_GE(*waited, engine_time(std::chrono::milliseconds(30000))) << "the first pass waits before it asks";
  EXPECT_NEAR(figure(booked, "fund_income"), 0.05, 1e-12) << text(booked);
  EXPECT_NEAR(figure(booked, "total_income"), 0.05, 1e-9) << text(booked);
  const auto currency_now = [](const Json& record) {
    return leg_figure(record, "primary", "currency_now") + leg_figure(record, "secondary", "currency_now");
  };
  EXPECT_NEAR(currency_now(booked), INVESTMENT + 0.05, 1e-9) << text(booked);
  EXPECT_NEAR(figure(booked, "net_income"), 0.05, 1e-9) << text(booked);
  const Json periods{{"abc", 1}, {std::to_string(coming / 1000), 0.05}};
  EXPECT_EQ(lib::json_util::decode(booked.value("fund_list", std::string())), periods) << text(booked);
  // Three more records span three more funding passes.
  const std::size_t after = host().frame_count();
  EXPECT_TRUE(eventually([&] { return records(host(), id(h), "autoInfo", after).size() >= 3; }))
      << frames_since(h, after);
  const auto told = keyed_logs(host(), id(h), "fundIncome", from);
  ASSERT_EQ(told.size(), 1u) << frames_since(h, from);
  EXPECT_EQ(told[0].value("params", Json()).value("currency", Json()), "USDT") << text(told[0]);
  const Json last = last_record(host(), id(h), "autoInfo", after);
  EXPECT_NEAR(figure(last, "fund_income"), 0.05, 1e-12) << text(last);
  EXPECT_EQ(lib::json_util::decode(last.value("fund_list", std::string())), periods) << text(last);
  stop(h.swap);
}

// Legs made unequal behind the hedge's back, with automatic balancing on:
// two more contracts sold on the swap, or two contracts' worth more coin on
// spot. The next balancing pass tells the imbalance once, with both sides'
// coins, and closes the excess with one market order on the leg in excess
// alone, after which a pass finds the legs equal and warns so.
TEST_F(OneClickOkexEndToEnd, UnequalLegsAreToldAndTheExcessClosedAtMarketOnItsOwnLeg) {
  if (one_click::near_settlement(120)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  constexpr double SHEETS = 2, COINS = SHEETS * 0.01;
  for (const bool on_swap : {true, false}) {
    const Hedge h = listed(on_swap ? "ethmoreshort" : "ethmorecoin");
    SCOPED_TRACE(id(h));
    start(h.swap, auto_balanced(params(h)));
    ASSERT_TRUE(open_legs(h, PRICE));
    const std::size_t sold = orders_of(exchange(), h.swap).size();
    const std::size_t bought = orders_of(exchange(), h.spot).size();
    const std::size_t from = host().frame_count();
    if (on_swap) {
      sell_behind(h, SHEETS);
    } else {
      exchange().set_balance(h.coin, exchange().balance(h.coin, h.spot.key).total + COINS, h.spot.key);
    }
    ASSERT_TRUE(eventually([&] { return !frames_of(host(), id(h), "warning", "autoPositionEqual", from).empty(); }))
        << frames_since(h, from);
    const auto told = keyed_logs(host(), id(h), "positionImbalance", from);
    ASSERT_EQ(told.size(), 1u) << frames_since(h, from);
    const Json& sides = told[0].value("params", Json::object());
    const double swap_value = one_click::number(sides.value("primary_value", Json()));
    const double spot_value = one_click::number(sides.value("secondary_value", Json()));
    EXPECT_NEAR(on_swap ? swap_value - spot_value : spot_value - swap_value, COINS, 0.002) << text(told[0]);
    EXPECT_EQ(frames_of(host(), id(h), "warning", "autoPositionNotEqual", from).size(), 1u) << frames_since(h, from);

    const std::vector<SimOrder> swap_orders = orders_of(exchange(), h.swap);
    const std::vector<SimOrder> spot_orders = orders_of(exchange(), h.spot);
    const std::vector<SimOrder>& excess = on_swap ? swap_orders : spot_orders;
    const std::size_t before = on_swap ? sold + 1 : bought;
    ASSERT_EQ(excess.size(), before + 1) << describe(exchange(), on_swap ? h.swap : h.spot);
    EXPECT_EQ((on_swap ? spot_orders : swap_orders).size(), on_swap ? bought : sold) << "the other leg is left alone";
    const SimOrder& close = excess.back();
    EXPECT_EQ(close.side, on_swap ? "buy" : "sell");
    EXPECT_EQ(close.state, "closed");
    EXPECT_GT(close.filled, 0);
    EXPECT_LE(close.filled, on_swap ? SHEETS : COINS + 1e-9);
    // At market: on the wire a limit close priced through the book by the
    // market slip, so it trades at once; on the swap in whole contracts.
    const std::vector<Json> placed = placements(h, on_swap ? h.swap.identifier : h.spot.identifier, from);
    ASSERT_EQ(placed.size(), 1u) << frames_since(h, from);
    EXPECT_EQ(placed[0].value("op", Json()), "close") << text(placed[0]);
    EXPECT_EQ(placed[0].value("post_only", Json()), false) << text(placed[0]);
    const double price = one_click::number(placed[0].value("price", Json()));
    if (on_swap) {
      EXPECT_EQ(placed[0].value("side", Json()), "bid") << text(placed[0]);
      EXPECT_GE(price, PRICE * 1.004) << text(placed[0]);
      EXPECT_EQ(one_click::number(placed[0].value("amount", Json())), SHEETS) << text(placed[0]);
    } else {
      EXPECT_EQ(placed[0].value("side", Json()), "ask") << text(placed[0]);
      EXPECT_LE(price, PRICE * 0.996) << text(placed[0]);
    }
    EXPECT_EQ(keyed_logs(host(), id(h), "positionImbalance", from).size(), 1u) << frames_since(h, from);
    stop(h.swap);
  }
}

// Failures of the exchange on a running hedge's first opening: a swap
// placement whose answer is lost though the exchange took it is one order,
// found and booked once; a spot leg refused for too many requests is placed
// again once. Either way each opening holds one order per leg, each booked
// once, and no opening fails.
TEST_F(OneClickOkexEndToEnd, FailedPlacementsOfAnOpeningLeaveOneOrderPerLegBookedOnce) {
  if (one_click::near_settlement(120)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  struct Case {
    const char* name;
    SimFault fault;
    bool on_swap;
    std::size_t placed_again;
  };
  for (const Case& c : {Case{"ethnoanswer", SimFault::no_answer, true, 0},
                        Case{"ethbusy", SimFault::too_many_requests, false, 1}}) {
    SCOPED_TRACE(c.name);
    const Hedge h = listed(c.name);
    const Market& met = c.on_swap ? h.swap : h.spot;
    SimFailure fault = failure(c.fault, "createOrder");
    fault.api_key_id = h.swap.key;
    fault.signed_fields = {{"db_key", met.identifier}};
    if (c.fault == SimFault::no_answer) {
      fault.answer_at_ask = 1;
      fault.answer_code = 5001;
    }
    const std::size_t from = host().frame_count();
    start(h.swap, params(h));
    exchange().inject(fault);
    const bool opened = open_legs(h, PRICE);
    exchange().clear_failures();
    ASSERT_TRUE(opened);
    const std::size_t openings = keyed_logs(host(), id(h), "openHighByRatioAndFund", from).size();
    ASSERT_GT(openings, 0u) << frames_since(h, from);
    EXPECT_EQ(orders_of(exchange(), h.swap).size(), openings) << describe(exchange(), h.swap);
    EXPECT_EQ(orders_of(exchange(), h.spot).size(), openings) << describe(exchange(), h.spot);
    EXPECT_EQ(asked("createOrder", h, met.identifier).size(), openings + c.placed_again) << frames_since(h, from);
    EXPECT_EQ(keyed_logs(host(), id(h), "createOrderFail", from).size(), 1u) << frames_since(h, from);
    EXPECT_TRUE(keyed_logs(host(), id(h), "openError", from).empty()) << frames_since(h, from);
    EXPECT_TRUE(eventually([&] {
      return keyed_logs(host(), id(h), "tradingOpenFinish", from).size() >= 2 * openings;
    })) << frames_since(h, from);
    EXPECT_EQ(keyed_logs(host(), id(h), "tradingOpenFinish", from).size(), 2 * openings)
        << "each leg booked once\n" << frames_since(h, from);
    // The record books the short the exchange holds.
    const Json last = last_record(host(), id(h), "autoInfo", from);
    EXPECT_NEAR(leg_figure(last, "primary", "open_sheet"),
                -exchange().position(h.swap.identifier, "both", h.swap.key).size, 1e-9)
        << text(last);
    stop(h.swap);
  }
}

// A "maker" spot leg goes first: a post-only buy rests a tick inside the
// spot's book (held below the last trade, so the price path does not reach
// it) and the swap waits. Part of it fills (0.02 of 0.03) and the spread
// falls back: the rest is withdrawn and bought as a taker, and only then
// does the swap follow, a taker sale of the contracts the spot leg's whole
// fill makes (0.03 coin: 3 contracts of 0.01).
TEST_F(OneClickOkexEndToEnd, AMakerSpotLegGoesFirstAndTheSwapFollowsForWhatItFilled) {
  if (one_click::near_settlement(120)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  const Hedge h = listed("ethmaker");
  Json started = params(h);
  started["secondary"]["price_type"] = "maker";
  exchange().set_book(h.spot.identifier, PRICE - 3, PRICE - 1);
  const std::size_t from = host().frame_count();
  start(h.swap, started);
  exchange().set_funding(h.swap.identifier, 0.0003);
  exchange().set_price(h.swap.identifier, PRICE * 1.002);
  const bool resting = eventually([&] { return !orders_of(exchange(), h.spot, true).empty(); });
  ASSERT_TRUE(resting) << frames_since(h, from);
  const SimOrder maker = orders_of(exchange(), h.spot, true).front();
  EXPECT_EQ(maker.side, "buy");
  EXPECT_EQ(maker.type, "limit_maker");
  EXPECT_TRUE(placements(h, h.swap.identifier, from).empty()) << "the swap waits for the maker leg";
  const std::vector<Json> bids = placements(h, h.spot.identifier, from);
  ASSERT_EQ(bids.size(), 1u) << frames_since(h, from);
  for (const char* field : {"db_key", "price", "amount", "post_only", "side", "op", "price_type", "api_key_id"}) {
    EXPECT_TRUE(bids[0].contains(field)) << field << " " << text(bids[0]);
  }
  // The first-generation descriptor tells a maker order by post_only.
  EXPECT_EQ(bids[0].value("post_only", Json()), true) << text(bids[0]);
  EXPECT_EQ(bids[0].value("price_type", Json()), "limit") << text(bids[0]);
  EXPECT_EQ(bids[0].value("side", Json()), "bid") << text(bids[0]);
  EXPECT_EQ(bids[0].value("op", Json()), "open") << text(bids[0]);
  EXPECT_EQ(bids[0].value("api_key_id", Json()), h.spot.key) << text(bids[0]);
  EXPECT_LT(one_click::number(bids[0].value("price", Json())), PRICE - 1) << text(bids[0]);
  EXPECT_NEAR(one_click::number(bids[0].value("amount", Json())), 0.03, 1e-12) << text(bids[0]);

  ASSERT_TRUE(exchange().fill_order(maker.id, 0.02).has_value());
  exchange().set_price(h.swap.identifier, PRICE);
  exchange().set_funding(h.swap.identifier, 0);
  ASSERT_TRUE(eventually([&] { return !placements(h, h.swap.identifier, from).empty(); })) << frames_since(h, from);
  const std::vector<Json> spot_asked = placements(h, h.spot.identifier, from);
  ASSERT_EQ(spot_asked.size(), 2u) << frames_since(h, from);
  EXPECT_EQ(spot_asked[1].value("post_only", Json()), false) << text(spot_asked[1]);
  EXPECT_NEAR(one_click::number(spot_asked[1].value("amount", Json())), 0.01, 1e-12) << text(spot_asked[1]);
  double bought = 0;
  for (const SimOrder& o : orders_of(exchange(), h.spot)) bought += o.filled;
  EXPECT_NEAR(bought, 0.03, 1e-12) << describe(exchange(), h.spot);
  const Json sale = placements(h, h.swap.identifier, from).front();
  EXPECT_EQ(sale.value("side", Json()), "ask") << text(sale);
  EXPECT_EQ(sale.value("op", Json()), "open") << text(sale);
  EXPECT_EQ(sale.value("post_only", Json()), false) << text(sale);
  EXPECT_EQ(sale.value("api_key_id", Json()), h.swap.key) << text(sale);
  EXPECT_EQ(one_click::number(sale.value("amount", Json())), 3) << text(sale);
  const std::vector<std::string> seen = timeline(h, from);
  EXPECT_EQ(
      one_click::in_order(seen, {"ask create_order spot", "ask create_order spot", "ask create_order swap"}).size(), 3u)
      << one_click::joined(seen);
  EXPECT_TRUE(eventually([&] { return exchange().position(h.swap.identifier, "both", h.swap.key).size < 0; }));
  EXPECT_NEAR(exchange().position(h.swap.identifier, "both", h.swap.key).size, -3, 1e-9);
  stop(h.swap);
}

// A hedge started again from its run's last record, its figures kept in
// the "v1" accounting: nothing is set up or placed again while the spread
// stays below the opening, the figures it left stand (the fees the fresh
// "v2" run corrected from its fills included), and no fill is read back for
// its fee again, since "v1" books the placement's answer and syncs nothing.
TEST_F(OneClickOkexEndToEnd, AStartFromTheLastRecordInV1ReadsNoFeesBackAndPlacesNothingAgain) {
  if (one_click::near_settlement(120)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  const Hedge h = listed("ethresume");
  const std::size_t opening = host().frame_count();
  start(h.swap, params(h));
  ASSERT_TRUE(open_legs(h, PRICE));
  EXPECT_TRUE(eventually([&] { return !one_click::sent(host(), id(h), "order_trade", opening).empty(); }))
      << "a fresh run reads its fills' fees back\n" << frames_since(h, opening);
  stop(h.swap);
  const Json left = last_record(host(), id(h), "autoInfo", opening);
  ASSERT_TRUE(left.is_object()) << frames_since(h, opening);
  EXPECT_EQ(left.value("version", Json()), "v2") << text(left);
  const std::size_t orders = orders_of(exchange(), h.swap).size() + orders_of(exchange(), h.spot).size();
  const double short_size = exchange().position(h.swap.identifier, "both", h.swap.key).size;

  Json started = params(h);
  started["version"] = "v1";
  const std::size_t from = host().frame_count();
  start(h.swap, resumed_from(started, left));
  EXPECT_TRUE(eventually([&] { return records(host(), id(h), "autoInfo", from).size() >= 3; }))
      << frames_since(h, from);
  const Json again = last_record(host(), id(h), "autoInfo", from);
  EXPECT_EQ(again.value("version", Json()), "v1") << text(again);
  EXPECT_EQ(again.value("create_time", Json()), left.value("create_time", Json())) << text(again);
  for (const char* leg : {"primary", "secondary"}) {
    for (const char* key : {"currency_init", "open_currency", "open_price", "open_coin_fee"}) {
      EXPECT_NEAR(leg_figure(again, leg, key), leg_figure(left, leg, key), 1e-9) << leg << " " << key;
    }
  }
  EXPECT_TRUE(one_click::sent(host(), id(h), "create_order", from).empty()) << frames_since(h, from);
  EXPECT_TRUE(keyed_logs(host(), id(h), "adjustLeverage", from).empty()) << frames_since(h, from);
  EXPECT_EQ(orders_of(exchange(), h.swap).size() + orders_of(exchange(), h.spot).size(), orders);
  EXPECT_NEAR(exchange().position(h.swap.identifier, "both", h.swap.key).size, short_size, 1e-12);

  // Three more records and balancing passes: no fill of the first run is
  // read back for its fee, as the fresh run's were, and the spot leg's coin
  // and coin fee still add up to what the account holds.
  EXPECT_TRUE(one_click::sent(host(), id(h), "order_trade", from).empty()) << frames_since(h, from);
  EXPECT_NEAR(leg_figure(again, "secondary", "open_coin") + leg_figure(again, "secondary", "open_coin_fee"),
              exchange().balance(h.coin, h.spot.key).total, 1e-9)
      << text(again);
  EXPECT_NEAR(leg_figure(again, "primary", "open_sheet"), -short_size, 1e-9) << text(again);
  EXPECT_TRUE(keyed_logs(host(), id(h), "processStop", from).empty()) << frames_since(h, from);
  stop(h.swap);
}

// A hedge started again in "v1" from its last record, its budget spent by
// one opening (130), and raised by 270: the raise is booked on the legs
// and the hedge opens once more. Each leg's fill is read once and its fee
// taken from that answer, so no fill is read back for its fee
// ("order_trade") and the spot leg's coin net of its fees is what the
// account holds; each opening places each leg once, and the first run's
// orders are left alone.
TEST_F(OneClickOkexEndToEnd, AV1StartRaisedOpensAgainBookingTheAnswersFeeAtOnceAndPlacingEachLegOnce) {
  if (one_click::near_settlement(180)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  constexpr double ONE_OPENING = 130, RAISE = 270;
  const Hedge h = listed("ethresumeopen");
  Json started = params(h);
  started["total_trade"] = ONE_OPENING;
  const std::size_t opening = host().frame_count();
  start(h.swap, started);
  ASSERT_TRUE(open_legs(h, PRICE));
  stop(h.swap);
  const Json left = last_record(host(), id(h), "autoInfo", opening);
  ASSERT_TRUE(left.is_object()) << frames_since(h, opening);
  const std::size_t sold = orders_of(exchange(), h.swap).size();
  const std::size_t bought = orders_of(exchange(), h.spot).size();

  started["version"] = "v1";
  const std::size_t from = host().frame_count();
  start(h.swap, resumed_from(started, left));
  ASSERT_TRUE(eventually([&] { return !records(host(), id(h), "autoInfo", from).empty(); })) << frames_since(h, from);
  const Json raised = send(command("add_assets", id(h), Json{{"add_assets", RAISE}}));
  ASSERT_EQ(raised.value("success", Json()), true) << text(raised);
  const Json more = wait_record(host(), id(h), "autoInfo", [&](const Json& info) {
    return figure(info, "total_open_trade") == ONE_OPENING + RAISE;
  }, from);
  ASSERT_TRUE(more.is_object()) << frames_since(h, from);
  EXPECT_NEAR(leg_figure(more, "primary", "currency_init") + leg_figure(more, "secondary", "currency_init"),
              ONE_OPENING + RAISE, 1e-6)
      << text(more);
  EXPECT_TRUE(one_click::sent(host(), id(h), "create_order", from).empty()) << frames_since(h, from);

  const std::size_t reopening = host().frame_count();
  ASSERT_TRUE(open_legs(h, PRICE));
  const std::size_t openings = keyed_logs(host(), id(h), "openHighByRatioAndFund", reopening).size();
  ASSERT_GT(openings, 0u) << frames_since(h, reopening);
  EXPECT_TRUE(eventually([&] {
    return keyed_logs(host(), id(h), "tradingOpenFinish", reopening).size() >= 2 * openings;
  })) << frames_since(h, reopening);
  const std::size_t after = host().frame_count();
  EXPECT_TRUE(eventually([&] { return records(host(), id(h), "autoInfo", after).size() >= 2; }))
      << frames_since(h, after);
  const Json now = last_record(host(), id(h), "autoInfo", after);
  EXPECT_EQ(now.value("version", Json()), "v1") << text(now);
  EXPECT_TRUE(one_click::sent(host(), id(h), "order_trade", from).empty()) << frames_since(h, from);
  // Each new fill booked with its answer's fee: on spot the coin net of the
  // coin fee, and the fees' value (the coin fee at the fill price, the
  // swap's in the quote currency) off the legs' currency; the fee the first
  // run read back stands as it was.
  const std::vector<SimOrder> spot_orders = orders_of(exchange(), h.spot);
  const std::vector<SimOrder> swap_orders = orders_of(exchange(), h.swap);
  double coin_net = 0, coin_fee_value = 0, swap_fees = 0;
  for (std::size_t i = bought; i < spot_orders.size(); ++i) {
    coin_net += spot_orders[i].filled - spot_orders[i].fee;
    coin_fee_value += spot_orders[i].fee * spot_orders[i].cost / spot_orders[i].filled;
  }
  for (std::size_t i = sold; i < swap_orders.size(); ++i) swap_fees += swap_orders[i].fee;
  EXPECT_NEAR(leg_figure(now, "secondary", "open_coin"), leg_figure(left, "secondary", "open_coin") + coin_net, 1e-9)
      << text(now) << describe(exchange(), h.spot);
  EXPECT_EQ(leg_figure(now, "secondary", "open_coin_fee"), leg_figure(left, "secondary", "open_coin_fee")) << text(now);
  const auto currency_now = [](const Json& record) {
    return leg_figure(record, "primary", "currency_now") + leg_figure(record, "secondary", "currency_now");
  };
  EXPECT_NEAR(currency_now(now), currency_now(more) - coin_fee_value - swap_fees, 1e-6)
      << text(now) << "\n" << text(more);
  EXPECT_NEAR(leg_figure(now, "secondary", "open_coin") + leg_figure(now, "secondary", "open_coin_fee"),
              exchange().balance(h.coin, h.spot.key).total, 1e-9)
      << text(now);
  EXPECT_NEAR(leg_figure(now, "primary", "open_sheet"), -exchange().position(h.swap.identifier, "both", h.swap.key).size,
              1e-9)
      << text(now);
  EXPECT_EQ(orders_of(exchange(), h.swap).size(), sold + openings) << describe(exchange(), h.swap);
  EXPECT_EQ(orders_of(exchange(), h.spot).size(), bought + openings) << describe(exchange(), h.spot);
  EXPECT_EQ(placements(h, h.swap.identifier, from).size(), openings) << frames_since(h, from);
  EXPECT_EQ(placements(h, h.spot.identifier, from).size(), openings) << frames_since(h, from);
  EXPECT_EQ(keyed_logs(host(), id(h), "tradingOpenFinish", from).size(), 2 * openings) << frames_since(h, from);
  stop(h.swap);
}

// An opening whose fill comes back without its fee fails in its hook: one
// "openError" told as a process error, and no opening follows until a
// balancing pass finds the legs equal and clears it; close-and-exit then
// still closes both legs to a stop.
TEST_F(OneClickOkexEndToEnd, AnOpeningWhoseFeeReadBreaksIsToldOnceHoldsOpeningsAndCloseAndExitStillEnds) {
  if (one_click::near_settlement(120)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  const Hedge h = listed("ethhook");
  SimFailure broken = failure(SimFault::field_missing, "orderTrade");
  broken.api_key_id = h.swap.key;
  broken.missing_field = "fee";
  const std::size_t from = host().frame_count();
  start(h.swap, params(h));
  exchange().inject(broken);
  ASSERT_TRUE(open_legs(h, PRICE));
  ASSERT_TRUE(eventually([&] { return !keyed_logs(host(), id(h), "processErrorClear", from).empty(); }))
      << frames_since(h, from);
  const auto errors = keyed_logs(host(), id(h), "openError", from);
  ASSERT_EQ(errors.size(), 1u) << frames_since(h, from);
  EXPECT_EQ(errors[0].value("log_type", Json()), "processError") << text(errors[0]);
  const std::vector<std::string> seen = timeline(h, from);
  const std::vector<std::size_t> at =
      one_click::in_order(seen, {"log openHighByRatioAndFund", "log openError", "log processErrorClear"});
  ASSERT_EQ(at.size(), 3u) << one_click::joined(seen);
  EXPECT_EQ(std::count(seen.begin() + static_cast<std::ptrdiff_t>(at[1]), seen.begin() + static_cast<std::ptrdiff_t>(at[2]),
                       "log openHighByRatioAndFund"),
            0)
      << "no opening while the error holds\n" << one_click::joined(seen);

  EXPECT_TRUE(closed_to_stop(h).has_value());
}

// An investment of 260 budgets two openings of 3 contracts and 0.03 coin,
// the second cut to what the account and the budget leave; a third finds
// too little left. The hedge then holds a little less coin than two slices,
// its buys' fees taken in the coin, against a short of 6 contracts.
// Close-and-exit, sent once the openings' phase has finished or as soon as
// the second opening is announced, closes it a slice at a time to a stop:
// 3 contracts and 0.03 coin first, then the rest of both legs.
TEST_F(OneClickOkexEndToEnd, AHedgeOpenedTwiceIsClosedASliceAtATimeToAStopOnCloseAndExit) {
  if (one_click::near_settlement(180)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  constexpr double TWO_OPENINGS = 260;
  for (const bool in_flight : {false, true}) {
    const Hedge h = listed(in_flight ? "ethtwiceplacing" : "ethtwice", TWO_OPENINGS);
    SCOPED_TRACE(id(h));
    Json started = params(h);
    started["total_trade"] = TWO_OPENINGS;
    const std::size_t from = host().frame_count();
    start(h.swap, started);
    const auto announced = [&] { return keyed_logs(host(), id(h), "openHighByRatioAndFund", from).size(); };
    if (in_flight) {
      exchange().set_funding(h.swap.identifier, 0.0003);
      exchange().set_price(h.swap.identifier, PRICE * 1.002);
      const bool second = eventually([&] { return announced() >= 2; });
      exchange().set_price(h.swap.identifier, PRICE);
      exchange().set_funding(h.swap.identifier, 0);
      ASSERT_TRUE(second) << frames_since(h, from);
    } else {
      ASSERT_TRUE(open_legs(h, PRICE));
      ASSERT_EQ(announced(), 2u) << frames_since(h, from);
      EXPECT_NEAR(exchange().position(h.swap.identifier, "both", h.swap.key).size, -6, 1e-9);
      EXPECT_LT(exchange().balance(h.coin, h.spot.key).total, 0.06) << "the buys' fees are taken in the coin";
    }

    const std::optional<std::size_t> exiting = closed_to_stop(h);
    ASSERT_TRUE(exiting.has_value());
    EXPECT_EQ(announced(), 2u) << frames_since(h, from);
    // The second opening's own legs may still go out once the close was
    // sent, while it is in flight; what follows them closes.
    const auto closing = [&](const std::string& identifier) {
      std::vector<Json> out;
      for (const Json& placed : placements(h, identifier, *exiting)) {
        if (placed.value("op", Json()) == "close") {
          out.push_back(placed);
        } else {
          EXPECT_TRUE(in_flight && out.empty()) << text(placed);
        }
      }
      return out;
    };
    const std::vector<Json> bought_back = closing(h.swap.identifier);
    ASSERT_EQ(bought_back.size(), 2u) << frames_since(h, *exiting);
    const std::vector<Json> sold = closing(h.spot.identifier);
    ASSERT_EQ(sold.size(), 2u) << frames_since(h, *exiting);
    EXPECT_EQ(one_click::number(bought_back[0].value("amount", Json())), 3) << text(bought_back[0]);
    EXPECT_NEAR(one_click::number(sold[0].value("amount", Json())), 0.03, 1e-12) << text(sold[0]);
    EXPECT_LT(exchange().balance(h.coin, h.spot.key).total, 0.0001) << describe(exchange(), h.spot);
  }
}

}  // namespace
