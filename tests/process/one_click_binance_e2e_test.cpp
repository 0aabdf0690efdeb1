// The Binance one-click funding hedge, USDT-margined, in the real engine
// binary through the "auto_one" runner, on the simulated Binance spot pair
// and USD-M perpetual of one key: the start's checks of the accounts and
// their preparation (cross margin, the exchange leverage, the swap's share
// of the investment moved to the futures account) in the order the host and
// the exchange see them; the checks that refuse a start; the runner's lock
// of one hedge per key and coin and the limit of a raise; the openings,
// both legs at once above the opening spread and funding; and close-and-exit
// on empty legs, with the money moved back to spot or kept where a refused
// move left it. Then a running hedge: a funding payment booked once; lost
// answers and refusals of the exchange on the set-up's move and on the
// openings' legs; a start again from the run's last record; a short near
// its liquidation price closed a slice at a time, and a stop meanwhile;
// legs made unequal behind the hedge's back, told and evened out, and a
// leg read empty for a while read again before it is judged.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/json_util.h"
#include "lib/number_util.h"
#include "support/one_click_binance_e2e.h"
#include "support/one_click_e2e.h"
#include "support/strategy_e2e.h"

namespace {

using lib::Json;
using namespace support::strategy_e2e;
namespace one_click = support::one_click_e2e;
using namespace support::one_click_e2e;

// Both pairs trade at PRICE until a case moves the perpetual.
constexpr double PRICE = 3000;
// The investment and the swap leg's leverage: the swap gets a third of it as
// margin, the spot leg keeps two thirds, split to 8 places.
constexpr double INVESTMENT = 1000;
constexpr double SWAP_LEVERAGE = 2;
constexpr double SWAP_SHARE = 333.33333333;
constexpr double SPOT_SHARE = 666.66666667;

class OneClickBinanceEndToEnd : public one_click::BinanceOneClickEndToEnd {
 protected:
  OneClickBinanceEndToEnd() : BinanceOneClickEndToEnd("ocb-") {}

  // The spot pair and the USD-M perpetual of coin `name`, both at PRICE, and
  // a key of their own holding `usdt` on spot and nothing in the futures
  // wallet, its perpetual isolated at 3x.
  Hedge listed(const std::string& name, double usdt = INVESTMENT) {
    return list_hedge(name, usd_perpetual(name + "_usdt_swap:binance", upper(name)), PRICE, usdt, 3);
  }

  // The hedge of `h`, its perpetual sold at leverage 2.
  static Json params(const Hedge& h) {
    Json started = hedge_params(h, INVESTMENT);
    started["primary"]["leverage"] = SWAP_LEVERAGE;
    return started;
  }

  // The first status record from `from` on that shows the investment split.
  Json split_record(const Hedge& h, std::size_t from) {
    return wait_record(host(), id(h), "autoInfo",
                       [](const Json& info) { return leg_figure(info, "primary", "currency_init") > 0; }, from);
  }

  // A running hedge of `h` through its openings at PRICE.
  bool open_legs(const Hedge& h) { return BinanceOneClickEndToEnd::open_legs(h, PRICE); }

  // The last record from `from` on books what the accounts hold: the short
  // on the swap (`swap_coins` sold), the spot coins less the fee they paid
  // in the coin.
  void expect_booked_as_held(const Hedge& h, std::size_t from, double swap_coins) {
    const Json last = last_record(host(), id(h), "autoInfo", from);
    EXPECT_NEAR(leg_figure(last, "primary", "open_sheet"),
                -exchange().position(h.swap.identifier, "both", h.swap.key).size, 1e-9)
        << text(last);
    EXPECT_NEAR(leg_figure(last, "primary", "open_coin"), swap_coins, 1e-9) << text(last);
    EXPECT_NEAR(leg_figure(last, "secondary", "open_coin") + leg_figure(last, "secondary", "open_coin_fee"),
                exchange().balance(h.coin, h.spot.key).total, 1e-9)
        << text(last);
  }

  // A hedge of `h` through its set-up: running, its swap share moved.
  bool set_up(const Hedge& h) { return set_up(h, params(h)); }
  bool set_up(const Hedge& h, const Json& started) {
    const std::size_t from = host().frame_count();
    start(h.swap, started);
    const Json split = split_record(h, from);
    EXPECT_TRUE(split.is_object()) << frames_since(h, from);
    return split.is_object();
  }
};

// A fresh start checks the accounts, then changes them: the position mode,
// a fresh spot balance, the spot coin and the swap position; then the
// isolated swap switched to cross, the exchange leverage set two above the
// hedge's, the swap's third of the investment moved to the futures wallet,
// and the split reported. Nothing changes the accounts before the last
// check. The runner then refuses a second hedge on the key and coin, a
// second start of the running one, and a raise past the investment's limit.
TEST_F(OneClickBinanceEndToEnd, ASetUpChecksTheAccountsBeforeItSwitchesTheMarginSetsTheLeverageAndMovesTheShare) {
  const Hedge h = listed("eth");
  const std::size_t from = host().frame_count();
  start(h.swap, params(h));
  const Json split = split_record(h, from);
  ASSERT_TRUE(split.is_object()) << frames_since(h, from);
  expect_shares(split, SWAP_SHARE, SPOT_SHARE);

  // The steps in order: the checks, then the changes, then the record. A
  // step's log line is handed on before its request, so it comes after the
  // step before, whichever of the two the host reads first.
  eventually([&] {
    return !keyed_logs(host(), id(h), "adjustLeverage", from).empty() &&
           !keyed_logs(host(), id(h), "transfer", from).empty();
  });
  const std::vector<std::string> seen = timeline(h, from);
  const std::vector<std::string> steps = {"log processStart",         "ask get_position_mode swap",
                                          "ask balance spot",         "ask position swap",
                                          "ask get_margin_mode swap", "ask margin_type swap",
                                          "ask leverage swap",        "ask transfer spot",
                                          "info autoInfo"};
  const std::vector<std::size_t> at = in_order(seen, steps);
  ASSERT_EQ(at.size(), steps.size()) << joined(seen);
  const std::size_t last_check = at[3];
  const std::size_t switched_at = at[5];
  const std::size_t leverage_at = at[6];
  for (const char* change : {"ask margin_type swap", "ask leverage swap", "ask transfer spot"}) {
    const auto first = std::find(seen.begin(), seen.end(), change);
    EXPECT_GT(static_cast<std::size_t>(first - seen.begin()), last_check) << change << "\n" << joined(seen);
  }
  const auto leverage_log = std::find(seen.begin(), seen.end(), "log adjustLeverage");
  EXPECT_GT(static_cast<std::size_t>(leverage_log - seen.begin()), switched_at) << joined(seen);
  const auto transfer_log = std::find(seen.begin(), seen.end(), "log transfer");
  EXPECT_GT(static_cast<std::size_t>(transfer_log - seen.begin()), leverage_at) << joined(seen);
  EXPECT_NE(transfer_log, seen.end()) << joined(seen);
  EXPECT_NE(leverage_log, seen.end()) << joined(seen);

  // What the exchange was asked for, and what it holds now. The balance and
  // the position are read afresh.
  for (const char* read : {"balance", "position"}) {
    const std::vector<Json> reads = asked(read, h);
    ASSERT_FALSE(reads.empty()) << read;
    EXPECT_EQ(reads[0].value("is_fresh", Json()), true) << text(reads[0]);
  }
  expect_crossed_at(h, from, SWAP_LEVERAGE + 2);
  const std::vector<Json> moves = asked("transfer", h);
  ASSERT_EQ(moves.size(), 1u) << "moved once";
  EXPECT_EQ(moves[0].value("currency", Json()), "usdt") << text(moves[0]);
  EXPECT_NEAR(number(moves[0].value("amount", Json())), SWAP_SHARE, 1e-9) << text(moves[0]);
  EXPECT_EQ(moves[0].value("from_db_key", Json()), h.spot.identifier) << text(moves[0]);
  EXPECT_EQ(moves[0].value("to_db_key", Json()), h.swap.identifier) << text(moves[0]);
  EXPECT_NEAR(exchange().margin("USDT", h.swap.key).wallet, SWAP_SHARE, 1e-9);
  EXPECT_NEAR(exchange().balance("USDT", h.spot.key).total, INVESTMENT - SWAP_SHARE, 1e-9);

  // The runner holds the key and coin: a second hedge on them is refused,
  // and so is a second start of the running hedge, which runs on with its
  // accounts prepared once.
  const std::size_t locked = host().frame_count();
  for (const Json& again : {command("strategy", id(h) + "-twin", params(h)), command("start", id(h))}) {
    const Json refused = send(again);
    EXPECT_EQ(refused.value("success", Json()), false) << text(refused);
    EXPECT_EQ(refused.value("code", Json()), 10027) << text(refused);
    EXPECT_EQ(refused.value("params", Json()), (Json{{"coin", "ETH"}})) << text(refused);
  }
  EXPECT_EQ(asked("positionMode", h).size(), 1u) << frames_since(h, locked);
  EXPECT_TRUE(keyed_logs(host(), id(h), "processStop", locked).empty()) << frames_since(h, locked);

  // A raise past the limit of the investment (1000000 USDT) is taken as a
  // command and refused as the hedge's error line (its code 10018 stays
  // in the engine), and moves nothing.
  const std::size_t raising = host().frame_count();
  const Json raised = send(command("add_assets", id(h), Json{{"add_assets", 1000000}}));
  EXPECT_EQ(raised.value("success", Json()), true) << text(raised);
  EXPECT_TRUE(eventually([&] { return !keyed_logs(host(), id(h), "total_trade_error", raising).empty(); }))
      << frames_since(h, raising);
  const auto limit = keyed_logs(host(), id(h), "total_trade_error", raising);
  ASSERT_EQ(limit.size(), 1u) << frames_since(h, raising);
  EXPECT_EQ(limit[0].value("log_type", Json()), "error") << text(limit[0]);
  EXPECT_EQ(limit[0].value("params", Json()), (Json{{"trade", 1000000}, {"currency", "USDT"}})) << text(limit[0]);
  EXPECT_EQ(asked("transfer", h).size(), 1u) << "no money moved for the raise";
  stop(h.swap);
}

// Each check of a fresh start refuses it with its own reason and ends the
// run as the hedge's stop carrying that reason, before anything on the
// accounts changes, the checks after it not made, the run's last record
// sent: too little USDT on spot for the whole investment, more
// coin on spot than one minimum order, a position on the swap.
TEST_F(OneClickBinanceEndToEnd, ACheckOfTheAccountsRefusesTheStartWithItsReasonAndChangesNothing) {
  struct Case {
    const char* name;
    double usdt;
    std::function<void(support::SimExchange&, const Hedge&)> account;
    const char* key;
    std::function<Json(const Hedge&)> params;  // the reason's, none when null
    bool reads_position;  // the check of the swap position came before the refusal
  };
  const Case cases[] = {
      {"ethusdt", INVESTMENT - 0.01, [](support::SimExchange&, const Hedge&) {}, "spotBalanceNotEnough",
       [](const Hedge&) { return Json{{"name", "USDT"}}; }, false},
      {"ethcoin", INVESTMENT, [](support::SimExchange& s, const Hedge& h) { s.set_balance(h.coin, 0.01, h.spot.key); },
       "spotCoinBalanceHasPosition", [](const Hedge& h) { return Json{{"name", h.coin}}; }, false},
      {"ethshort", INVESTMENT,
       [](support::SimExchange& s, const Hedge& h) {
         s.set_futures_balance("USDT", 100, h.swap.key);
         support::SimPlacement sale;
         sale.account = h.swap.key;
         sale.identifier = h.swap.identifier;
         sale.side = "sell";
         sale.type = "market";
         sale.amount = 0.01;
         s.place(sale);
       },
       "futureHasPosition", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Hedge h = listed(c.name, c.usdt);
    c.account(exchange(), h);
    const Refused refused = expect_refused(h, params(h), c.key);
    if (refused.told.is_null()) continue;
    const std::size_t from = refused.from;
    // Told under the name of the leg it found wanting.
    const Market& found = std::string(c.key) == "futureHasPosition" ? h.swap : h.spot;
    EXPECT_EQ(refused.told.value("trading_name", Json()), leg_name(found)) << text(refused.told);
    if (c.params) {
      EXPECT_EQ(refused.stopped.value("message_params", Json()), c.params(h)) << text(refused.stopped);
      EXPECT_EQ(refused.told.value("params", Json()), c.params(h)) << text(refused.told);
    }
    EXPECT_TRUE(one_click::sent(host(), id(h), "autoRatio", from).empty()) << "no spread loop";
    // The checks end at the first that refuses; the run's last record comes before its end.
    EXPECT_EQ(asked("position", h).empty(), !c.reads_position);
    const std::vector<std::string> seen = timeline(h, from);
    EXPECT_EQ(in_order(seen, {"log processStart", "ask balance spot", "info autoInfo", "log processStop"}).size(), 4u)
        << joined(seen);
    EXPECT_EQ(in_order(seen, {"log " + std::string(c.key), "log processStop"}).size(), 2u) << joined(seen);
  }
}

// Above the opening spread and funding for three passes the first opening
// is announced, its phase starts, both legs are placed at once at the
// taker price for the coins of one opening (100 USDT at 3000: 0.033), each
// leg's fill is told and the figures reported. The hedge opens again while
// the conditions hold, until a leg's share is used, and a "finish" ends
// the phase.
TEST_F(OneClickBinanceEndToEnd, TheFirstOpeningPlacesBothLegsAtOnceForOneOpeningsCoins) {
  if (one_click::near_settlement()) GTEST_SKIP() << "a funding settlement is within two minutes: the hedges hold still";
  const Hedge h = listed("ethopen");
  exchange().set_funding(h.swap.identifier, 0.0003);
  exchange().set_price(h.swap.identifier, PRICE * 1.002);
  const std::size_t from = host().frame_count();
  start(h.swap, params(h));
  const Json opened = wait_record(host(), id(h), "autoInfo", [](const Json& info) {
    return leg_figure(info, "primary", "open_sheet") > 0 && leg_figure(info, "secondary", "open_sheet") > 0;
  }, from);
  ASSERT_TRUE(opened.is_object()) << frames_since(h, from);
  // The hedge opens again while the spread and funding hold, until what is
  // left of a leg's share is below its least opening; the phase finishes
  // once the hedge has been quiet. A machine too busy to keep the openings
  // within the quiet time finishes the phase between two of them, so the
  // spread and funding go once it has finished, and the openings are all
  // there will be once the hedge has settled.
  EXPECT_TRUE(eventually([&] {
    const auto seen = one_click::states(host(), id(h), from);
    return !seen.empty() && seen.back() == "finish";
  })) << frames_since(h, from);
  exchange().set_price(h.swap.identifier, PRICE);
  exchange().set_funding(h.swap.identifier, 0);
  ASSERT_TRUE(settled(h, from)) << frames_since(h, from);

  const std::vector<SimOrder> sold = orders_of(exchange(), h.swap);
  const std::vector<SimOrder> bought = orders_of(exchange(), h.spot);
  ASSERT_FALSE(sold.empty());
  ASSERT_EQ(sold.size(), bought.size()) << describe(exchange(), h.swap) << describe(exchange(), h.spot);
  // The first opening: neither leg rests as a maker, both are taker orders
  // of the same coins, filled, and the record after them books those coins.
  EXPECT_EQ(sold[0].side, "sell");
  EXPECT_EQ(bought[0].side, "buy");
  EXPECT_NE(sold[0].type, "limit_maker");
  EXPECT_NE(bought[0].type, "limit_maker");
  EXPECT_NEAR(sold[0].amount, 0.033, 1e-9);
  EXPECT_NEAR(bought[0].amount, 0.033, 1e-9);
  EXPECT_EQ(sold[0].state, "closed");
  EXPECT_EQ(bought[0].state, "closed");
  EXPECT_NEAR(leg_figure(opened, "primary", "open_coin"), 0.033, 1e-9) << text(opened);
  EXPECT_NEAR(leg_figure(opened, "primary", "open_sheet"), 0.033, 1e-9) << text(opened);
  EXPECT_NEAR(leg_figure(opened, "secondary", "open_coin"), 0.033, 1e-9) << text(opened);

  // Each opening is announced once with the funding rate in percent, says
  // "start", and tells each leg's fill once; a "finish" ends the phase of
  // the openings before it, never twice in a row, and the last ends them.
  // Both legs hold the same coins, the spot leg's fee in the coin aside,
  // within the spot leg's share.
  const auto notices = keyed_logs(host(), id(h), "openHighByRatioAndFund", from);
  ASSERT_EQ(notices.size(), sold.size()) << frames_since(h, from);
  EXPECT_NEAR(number(notices[0].value("params", Json::object()).value("fund_ratio", Json())), 0.03, 1e-9)
      << text(notices[0]);
  EXPECT_TRUE(eventually([&] {
    return keyed_logs(host(), id(h), "tradingOpenFinish", from).size() >= sold.size() + bought.size();
  })) << frames_since(h, from);
  EXPECT_EQ(keyed_logs(host(), id(h), "tradingOpenFinish", from).size(), sold.size() + bought.size())
      << "each leg told once";
  const auto phases = one_click::state_reports(host(), id(h), from);
  EXPECT_TRUE(phases_told_whole(phases, engine_time(PHASE_QUIET))) << text(Json(phases));
  const auto states = phase_states(phases);
  EXPECT_EQ(static_cast<std::size_t>(std::count(states.begin(), states.end(), "start")), sold.size());
  double swap_coins = 0;
  double spot_coins = 0;
  for (const SimOrder& o : sold) swap_coins += o.filled;
  for (const SimOrder& o : bought) spot_coins += o.filled;
  EXPECT_NEAR(swap_coins, spot_coins, 0.001) << describe(exchange(), h.swap) << describe(exchange(), h.spot);
  EXPECT_LE(spot_coins * PRICE, SPOT_SHARE * 1.01) << describe(exchange(), h.spot);
  expect_booked_as_held(h, from, swap_coins);
  // The notice, the phase's start, the record of the booked legs, the
  // phase's finish; a leg's finish line is handed on as it is booked and may
  // reach the host after the record.
  const std::vector<std::string> seen = timeline(h, from);
  EXPECT_EQ(in_order(seen, {"log openHighByRatioAndFund", "info state", "info autoInfo", "info state"}).size(), 4u)
      << joined(seen);
  // Only the first opening reads the position mode and the margin mode again.
  const std::size_t announced = static_cast<std::size_t>(
      std::find(seen.begin(), seen.end(), "log openHighByRatioAndFund") - seen.begin());
  for (const char* read : {"ask get_position_mode swap", "ask get_margin_mode swap"}) {
    EXPECT_EQ(std::count(seen.begin() + static_cast<std::ptrdiff_t>(std::min(announced, seen.size())), seen.end(),
                         read),
              0)
        << read << "\n" << joined(seen);
  }
  // At once: both placements go out before the first leg's order is looked at.
  const auto first_of = [&seen](const char* step) {
    return static_cast<std::size_t>(std::find(seen.begin(), seen.end(), step) - seen.begin());
  };
  const std::size_t placed = std::max(first_of("ask create_order swap"), first_of("ask create_order spot"));
  EXPECT_LT(placed, seen.size()) << joined(seen);
  EXPECT_LT(placed, std::min({first_of("ask order swap"), first_of("ask cancel_order swap"),
                              first_of("ask order_by_client_id swap")}))
      << joined(seen);
  stop(h.swap);
}

// Close-and-exit on a hedge whose legs are empty ends its run at once: the
// swap's money goes back to spot and the run ends as the hedge's stop. A
// move the exchange refuses is told as unknown, the money stays where it
// is, and the run still ends.
TEST_F(OneClickBinanceEndToEnd, CloseAndExitOnEmptyLegsMovesTheSwapMoneyBackOrTellsARefusedMove) {
  for (const bool refused : {false, true}) {
    const std::string name = refused ? "ethkept" : "ethback";
    SCOPED_TRACE(name);
    const Hedge h = listed(name);
    ASSERT_TRUE(set_up(h));
    if (refused) refuse(h, "transfer");
    const std::size_t exiting = host().frame_count();
    const Json stopped = close_and_exit(h, exiting);
    ASSERT_FALSE(stopped.is_null()) << frames_since(h, exiting);
    EXPECT_TRUE(orders_of(exchange(), h.swap).empty());
    EXPECT_TRUE(orders_of(exchange(), h.spot).empty());
    const std::vector<Json> moves = asked("transfer", h);
    // The set-up's move and one move back: a run that no longer goes on tries once.
    ASSERT_EQ(moves.size(), 2u) << frames_since(h, exiting);
    const Json& back = moves.back();
    EXPECT_EQ(back.value("from_db_key", Json()), h.swap.identifier) << text(back);
    EXPECT_EQ(back.value("to_db_key", Json()), h.spot.identifier) << text(back);
    EXPECT_NEAR(number(back.value("amount", Json())), SWAP_SHARE, 1e-9) << text(back);
    const std::size_t unknown = keyed_logs(host(), id(h), "transferUnknown", exiting).size();
    if (refused) {
      EXPECT_EQ(unknown, 1u) << frames_since(h, exiting);
      const auto told = keyed_logs(host(), id(h), "transferUnknown", exiting);
      if (!told.empty()) {
        EXPECT_EQ(told[0].value("log_type", Json()), "error") << text(told[0]);
        EXPECT_EQ(told[0].value("params", Json()), (Json{{"number", SWAP_SHARE}, {"currency", "USDT"}}))
            << text(told[0]);
      }
      EXPECT_NEAR(exchange().margin("USDT", h.swap.key).wallet, SWAP_SHARE, 1e-9);
    } else {
      EXPECT_EQ(unknown, 0u) << frames_since(h, exiting);
      EXPECT_NEAR(exchange().margin("USDT", h.swap.key).wallet, 0, 1e-9);
      EXPECT_NEAR(exchange().balance("USDT", h.spot.key).total, INVESTMENT, 1e-9);
    }
    exchange().clear_failures();
  }
}

// A funding payment of the hedge's swap is booked once: its income is told
// as the funding's income line, kept under its period's start in the
// record's list of periods and added to the hedge's funding and total
// income and to the swap leg's currency, where the payment lies; the
// history is first asked for one funding interval (30 s) after the start;
// the passes after it, and those of a start again from the run's
// last record, book nothing more. A payment listed before
// the hedge began is not its income. The engine keeps the real wall clock,
// so the payment is listed at the coming settlement: the one period both
// after the hedge's creation and fresh enough to be told.
TEST_F(OneClickBinanceEndToEnd, AFundingPaymentIsBookedOnceUnderItsPeriod) {
  const Hedge h = listed("ethfund");
  const std::int64_t period_ms = one_click::SETTLEMENT_PERIOD_S * 1000;
  const std::int64_t now = exchange().now_ms();
  const std::int64_t before = now - now % period_ms;
  exchange().add_funding_entry(support::SimFundingEntry{h.swap.key, h.swap.identifier, h.coin + "USDT", "USDT", 0.07,
                                                        before});
  const std::int64_t coming = before + period_ms;
  exchange().add_funding_entry(support::SimFundingEntry{h.swap.key, h.swap.identifier, h.coin + "USDT", "USDT", 0.05,
                                                        coming + 5000});
  const std::size_t from = host().frame_count();
  const auto started_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(set_up(h));
  const Json booked = wait_record(host(), id(h), "autoInfo",
                                  [](const Json& info) { return figure(info, "fund_income") > 0; }, from);
  ASSERT_TRUE(booked.is_object()) << frames_since(h, from);
  const auto waited = first_history_ask(h, started_at);
  ASSERT_TRUE(waited.has_value()) << frames_since(h, from);
  EXPECT_GE(*waited, engine_time(std::chrono::milliseconds(30000))) << "the first pass waits before it asks";
  EXPECT_NEAR(figure(booked, "fund_income"), 0.05, 1e-12) << text(booked);
  EXPECT_NEAR(figure(booked, "total_income"), 0.05, 1e-9) << text(booked);
  EXPECT_NEAR(leg_figure(booked, "primary", "currency_now"), SWAP_SHARE + 0.05, 1e-9) << text(booked);
  EXPECT_NEAR(leg_figure(booked, "secondary", "currency_now"), SPOT_SHARE, 1e-9) << text(booked);
  EXPECT_EQ(number(booked.value("fund_income_time", Json())), static_cast<double>(coming)) << text(booked);
  const Json periods = lib::json_util::decode(booked.value("fund_list", std::string()));
  EXPECT_EQ(periods, (Json{{std::to_string(coming / 1000), 0.05}})) << text(booked);
  EXPECT_TRUE(eventually([&] { return !keyed_logs(host(), id(h), "fundIncome", from).empty(); }))
      << frames_since(h, from);
  const auto told = keyed_logs(host(), id(h), "fundIncome", from);
  ASSERT_EQ(told.size(), 1u) << frames_since(h, from);
  EXPECT_NEAR(number(told[0].value("params", Json::object()).value("income", Json())), 0.05, 1e-9) << text(told[0]);
  EXPECT_EQ(told[0].value("params", Json::object()).value("currency", Json()), "USDT") << text(told[0]);

  // Three more status records span three more passes of the funding: none
  // books the payment again.
  const std::size_t after = host().frame_count();
  EXPECT_TRUE(eventually([&] { return records(host(), id(h), "autoInfo", after).size() >= 3; }))
      << frames_since(h, after);
  EXPECT_EQ(keyed_logs(host(), id(h), "fundIncome", from).size(), 1u) << frames_since(h, from);
  const Json last = last_record(host(), id(h), "autoInfo", after);
  EXPECT_NEAR(figure(last, "fund_income"), 0.05, 1e-12) << text(last);
  EXPECT_EQ(lib::json_util::decode(last.value("fund_list", std::string())), periods) << text(last);
  stop(h.swap);

  // Started again from the run's last record (its creation and the period
  // it booked), the hedge books nothing of that period again.
  const Json left = last_record(host(), id(h), "autoInfo", from);
  const std::size_t resumed = host().frame_count();
  start(h.swap, resumed_from(params(h), left));
  EXPECT_TRUE(eventually([&] { return records(host(), id(h), "autoInfo", resumed).size() >= 3; }))
      << frames_since(h, resumed);
  EXPECT_TRUE(keyed_logs(host(), id(h), "fundIncome", resumed).empty()) << frames_since(h, resumed);
  const Json again = last_record(host(), id(h), "autoInfo", resumed);
  EXPECT_NEAR(figure(again, "fund_income"), 0.05, 1e-12) << text(again);
  EXPECT_NEAR(figure(again, "total_income"), figure(left, "total_income"), 1e-9) << text(again);
  EXPECT_EQ(lib::json_util::decode(again.value("fund_list", std::string())), periods) << text(again);
  stop(h.swap);
}

// A lost answer of the set-up's move of the swap share: the move is taken
// as made once the spot total shows it, the hedge runs on with its split,
// and the money is not moved a second time.
TEST_F(OneClickBinanceEndToEnd, ASetUpMoveWhoseAnswerIsLostIsConfirmedByTheReadAndNotRepeated) {
  const Hedge h = listed("ethlost");
  SimFailure lost = failure(SimFault::no_answer, "transfer");
  lost.api_key_id = h.swap.key;
  lost.performed = true;
  lost.answer_at_ask = 1;
  lost.answer_code = 5001;
  exchange().inject(lost);
  const std::size_t from = host().frame_count();
  start(h.swap, params(h));
  const Json split = split_record(h, from);
  exchange().clear_failures();
  ASSERT_TRUE(split.is_object()) << frames_since(h, from);
  EXPECT_NEAR(leg_figure(split, "primary", "currency_init"), SWAP_SHARE, 1e-9) << text(split);
  EXPECT_NEAR(leg_figure(split, "secondary", "currency_init"), SPOT_SHARE, 1e-9) << text(split);
  EXPECT_EQ(asked("transfer", h).size(), 1u) << frames_since(h, from);
  EXPECT_NEAR(exchange().margin("USDT", h.swap.key).wallet, SWAP_SHARE, 1e-9);
  EXPECT_NEAR(exchange().balance("USDT", h.spot.key).total, INVESTMENT - SWAP_SHARE, 1e-9);
  EXPECT_TRUE(keyed_logs(host(), id(h), "processStop", from).empty()) << frames_since(h, from);
  EXPECT_TRUE(keyed_logs(host(), id(h), "transferUnknown", from).empty()) << frames_since(h, from);
  stop(h.swap);
}

// Failures of the exchange on the placements of a running hedge's first
// opening: a placement whose answer is lost though the exchange took it is
// one order, found and booked once; a leg refused for too many requests is
// placed again once. Either way each opening holds one order per leg, each
// booked once, and the record books what the accounts hold.
TEST_F(OneClickBinanceEndToEnd, FailedPlacementsOfAnOpeningLeaveOneOrderPerLegBookedOnce) {
  if (one_click::near_settlement()) GTEST_SKIP() << "a funding settlement is within two minutes: the hedges hold still";
  struct Case {
    const char* name;
    SimFault fault;
    bool on_swap;
    std::size_t placed_again;
  };
  const Case cases[] = {
      {"ethnoanswer", SimFault::no_answer, true, 0},
      {"ethbusy", SimFault::too_many_requests, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Hedge h = listed(c.name);
    ASSERT_TRUE(set_up(h));
    SimFailure fault = failure(c.fault, "createOrder");
    fault.api_key_id = h.swap.key;
    fault.signed_fields = {{"db_key", c.on_swap ? h.swap.identifier : h.spot.identifier}};
    if (c.fault == SimFault::no_answer) {
      fault.performed = true;
      fault.answer_at_ask = 1;
      fault.answer_code = 5001;
    }
    exchange().inject(fault);
    const std::size_t from = host().frame_count();
    const bool opened = open_legs(h);
    exchange().clear_failures();
    ASSERT_TRUE(opened);
    const std::vector<SimOrder> sold = orders_of(exchange(), h.swap);
    const std::vector<SimOrder> bought = orders_of(exchange(), h.spot);
    const std::size_t openings = keyed_logs(host(), id(h), "openHighByRatioAndFund", from).size();
    ASSERT_GT(openings, 0u) << frames_since(h, from);
    EXPECT_EQ(sold.size(), openings) << describe(exchange(), h.swap);
    EXPECT_EQ(bought.size(), openings) << describe(exchange(), h.spot);
    // The lost answer's order is found, not placed again; the busy leg is
    // placed again once.
    const Market& met = c.on_swap ? h.swap : h.spot;
    std::size_t placements = 0;
    for (const Json& request : asked("createOrder", h)) placements += request.value("db_key", Json()) == met.identifier;
    EXPECT_EQ(placements, openings + c.placed_again) << frames_since(h, from);
    EXPECT_EQ(keyed_logs(host(), id(h), "createOrderFail", from).size(), 1u) << frames_since(h, from);
    EXPECT_TRUE(keyed_logs(host(), id(h), "openError", from).empty()) << frames_since(h, from);
    EXPECT_TRUE(eventually([&] {
      return keyed_logs(host(), id(h), "tradingOpenFinish", from).size() >= sold.size() + bought.size();
    })) << frames_since(h, from);
    EXPECT_EQ(keyed_logs(host(), id(h), "tradingOpenFinish", from).size(), sold.size() + bought.size())
        << "each leg booked once\n" << frames_since(h, from);
    double swap_coins = 0;
    for (const SimOrder& o : sold) swap_coins += o.filled;
    expect_booked_as_held(h, from, swap_coins);
    stop(h.swap);
  }
}

// A hedge started again from its run's last record (its figures in the
// start's parameters) resumes: its accounts are not prepared again, nothing
// is placed while the spread stays below the opening, the positions and
// balances stay as they were, and its records carry the figures it left.
TEST_F(OneClickBinanceEndToEnd, AStartFromTheLastRecordResumesWithoutMovingOrPlacingAgain) {
  if (one_click::near_settlement(120)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  const Hedge h = listed("ethresume");
  ASSERT_TRUE(set_up(h));
  const std::size_t opening = host().frame_count();
  ASSERT_TRUE(open_legs(h));
  stop(h.swap);
  const Json left = last_record(host(), id(h), "autoInfo", opening);
  ASSERT_TRUE(left.is_object()) << frames_since(h, opening);

  const std::size_t orders = orders_of(exchange(), h.swap).size() + orders_of(exchange(), h.spot).size();
  const double short_size = exchange().position(h.swap.identifier, "both", h.swap.key).size;
  const double coins = exchange().balance(h.coin, h.spot.key).total;
  const double usdt = exchange().balance("USDT", h.spot.key).total;
  const double wallet = exchange().margin("USDT", h.swap.key).wallet;
  std::size_t changes = 0;
  for (const char* change : {"setMarginMode", "adjustLeverage", "transfer", "createOrder"}) changes += asked(change, h).size();

  const std::size_t from = host().frame_count();
  start(h.swap, resumed_from(params(h), left));
  EXPECT_TRUE(eventually([&] { return records(host(), id(h), "autoInfo", from).size() >= 3; }))
      << frames_since(h, from);
  const Json again = last_record(host(), id(h), "autoInfo", from);
  for (const char* leg : {"primary", "secondary"}) {
    for (const char* key : {"currency_init", "open_coin", "open_price", "open_currency", "open_coin_fee"}) {
      EXPECT_NEAR(leg_figure(again, leg, key), leg_figure(left, leg, key), 1e-9) << leg << " " << key << "\n"
                                                                                  << text(again);
    }
  }
  // The position re-read keeps the short's sheets and sets the spot leg's to
  // the coin it holds, its fee paid in the coin, at the amount's places.
  EXPECT_NEAR(leg_figure(again, "primary", "open_sheet"), leg_figure(left, "primary", "open_sheet"), 1e-9)
      << text(again);
  EXPECT_NEAR(leg_figure(again, "secondary", "open_sheet"), std::floor(coins * 1000 + 1e-9) / 1000, 1e-9)
      << text(again);
  EXPECT_EQ(again.value("create_time", Json()), left.value("create_time", Json())) << text(again);
  EXPECT_EQ(again.value("version", Json()), left.value("version", Json())) << text(again);
  std::size_t changed = 0;
  for (const char* change : {"setMarginMode", "adjustLeverage", "transfer", "createOrder"}) changed += asked(change, h).size();
  EXPECT_EQ(changed, changes) << frames_since(h, from);
  EXPECT_EQ(orders_of(exchange(), h.swap).size() + orders_of(exchange(), h.spot).size(), orders);
  EXPECT_NEAR(exchange().position(h.swap.identifier, "both", h.swap.key).size, short_size, 1e-12);
  EXPECT_NEAR(exchange().balance(h.coin, h.spot.key).total, coins, 1e-12);
  EXPECT_NEAR(exchange().balance("USDT", h.spot.key).total, usdt, 1e-9);
  EXPECT_NEAR(exchange().margin("USDT", h.swap.key).wallet, wallet, 1e-9);
  EXPECT_TRUE(keyed_logs(host(), id(h), "processStop", from).empty()) << frames_since(h, from);
  stop(h.swap);
}

// A short within the de-leveraging distance of its liquidation price
// (within 10 %) is closed a slice at a time at market on both legs, each
// slice between its start and finish lines, the quote currency it released
// moved to the swap account as margin. A stop while the closes cannot
// trade ends the loop and the run.
TEST_F(OneClickBinanceEndToEnd, AShortNearItsLiquidationIsClosedASliceAtATimeAtMarketUntilAStop) {
  if (one_click::near_settlement(120)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  for (const bool stopped : {false, true}) {
    const std::string name = stopped ? "ethdecstop" : "ethdecrease";
    SCOPED_TRACE(name);
    const Hedge h = listed(name);
    ASSERT_TRUE(set_up(h));
    ASSERT_TRUE(open_legs(h));
    const std::size_t sold = orders_of(exchange(), h.swap).size();
    const std::size_t bought = orders_of(exchange(), h.spot).size();
    const std::size_t moves = asked("transfer", h).size();
    if (stopped) refuse(h, "createOrder");
    const std::size_t from = host().frame_count();
    exchange().set_liquidation_price(h.swap.identifier, PRICE * 1.05, h.swap.key);
    const bool started = eventually([&] {
      return stopped ? keyed_logs(host(), id(h), "createOrderFail", from).size() >= 4
                     : !keyed_logs(host(), id(h), "decreaseFinish", from).empty();
    });
    if (stopped) {
      // The slice's closes are placed again while refused; the stop ends
      // them, the loop and the run.
      ASSERT_TRUE(started) << frames_since(h, from);
      EXPECT_FALSE(keyed_logs(host(), id(h), "decreaseStart", from).empty()) << frames_since(h, from);
      stop(h.swap);
      exchange().clear_failures();
      exchange().set_liquidation_price(h.swap.identifier, std::nullopt, h.swap.key);
      EXPECT_EQ(orders_of(exchange(), h.swap).size(), sold);
      continue;
    }
    exchange().set_liquidation_price(h.swap.identifier, std::nullopt, h.swap.key);
    ASSERT_TRUE(started) << frames_since(h, from);
    EXPECT_TRUE(eventually([&] { return asked("transfer", h).size() > moves; })) << frames_since(h, from);
    const auto starts = keyed_logs(host(), id(h), "decreaseStart", from);
    ASSERT_FALSE(starts.empty());
    EXPECT_NEAR(number(starts[0].value("params", Json::object()).value("percent", Json())), 5, 1e-9)
        << text(starts[0]);
    const std::vector<std::string> seen = timeline(h, from);
    EXPECT_EQ(in_order(seen, {"log decreaseStart", "ask create_order swap", "log decreaseFinish",
                              "ask transfer spot"}).size(), 4u)
        << joined(seen);
    EXPECT_EQ(in_order(seen, {"log decreaseStart", "ask create_order spot", "log decreaseFinish"}).size(), 3u)
        << joined(seen);
    // Each slice closes both legs at market (priced through the book by the
    // market slip, so it trades at once), the short bought back and the
    // spot coin sold, in equal coins.
    const std::vector<SimOrder> swap_orders = orders_of(exchange(), h.swap);
    const std::vector<SimOrder> spot_orders = orders_of(exchange(), h.spot);
    ASSERT_GT(swap_orders.size(), sold) << describe(exchange(), h.swap);
    ASSERT_EQ(swap_orders.size() - sold, spot_orders.size() - bought) << describe(exchange(), h.spot);
    double bought_back = 0;
    double sold_coins = 0;
    for (std::size_t i = sold; i < swap_orders.size(); ++i) {
      EXPECT_EQ(swap_orders[i].side, "buy");
      EXPECT_GE(swap_orders[i].price, PRICE * 1.004) << describe(exchange(), h.swap);
      EXPECT_EQ(swap_orders[i].state, "closed") << describe(exchange(), h.swap);
      bought_back += swap_orders[i].filled;
    }
    for (std::size_t i = bought; i < spot_orders.size(); ++i) {
      EXPECT_EQ(spot_orders[i].side, "sell");
      EXPECT_LE(spot_orders[i].price, PRICE * 0.996) << describe(exchange(), h.spot);
      EXPECT_EQ(spot_orders[i].state, "closed") << describe(exchange(), h.spot);
      sold_coins += spot_orders[i].filled;
    }
    EXPECT_GT(bought_back, 0);
    EXPECT_NEAR(bought_back, sold_coins, 0.001);
    const std::vector<Json> all_moves = asked("transfer", h);
    const Json& margin = all_moves[moves];
    EXPECT_EQ(margin.value("from_db_key", Json()), h.spot.identifier) << text(margin);
    EXPECT_EQ(margin.value("to_db_key", Json()), h.swap.identifier) << text(margin);
    EXPECT_GT(number(margin.value("amount", Json())), 0) << text(margin);
    EXPECT_EQ(keyed_logs(host(), id(h), "decreaseStart", from).size(),
              keyed_logs(host(), id(h), "decreaseFinish", from).size())
        << frames_since(h, from);
    stop(h.swap);
  }
}

// A leg the exchange keeps refusing fails the opening: the leg gives up
// after its ten placements with one error line, the phase finishes, the
// legs are told unequal, no opening follows while they stay unequal though
// the spread and funding still hold, and close-and-exit still ends the run.
TEST_F(OneClickBinanceEndToEnd, AnOpeningWhoseLegIsRefusedIsToldOnceAndOpensNoMoreYetCloseAndExitEnds) {
  if (one_click::near_settlement(120)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  const Hedge h = listed("ethrefused");
  ASSERT_TRUE(set_up(h));
  refuse(h, "createOrder", h.spot.identifier);
  const std::size_t from = host().frame_count();
  exchange().set_funding(h.swap.identifier, 0.0003);
  exchange().set_price(h.swap.identifier, PRICE * 1.002);
  const bool failed = eventually([&] { return !keyed_logs(host(), id(h), "positionImbalance", from).empty(); });
  ASSERT_TRUE(failed) << frames_since(h, from);
  const auto errors = keyed_logs(host(), id(h), "orderError", from);
  ASSERT_EQ(errors.size(), 1u) << frames_since(h, from);
  EXPECT_EQ(errors[0].value("log_type", Json()), "processError") << text(errors[0]);
  std::size_t placements = 0;
  for (const Json& request : asked("createOrder", h)) placements += request.value("db_key", Json()) == h.spot.identifier;
  EXPECT_EQ(placements, 10u) << frames_since(h, from);
  EXPECT_TRUE(orders_of(exchange(), h.spot).empty());
  EXPECT_EQ(orders_of(exchange(), h.swap).size(), 1u) << describe(exchange(), h.swap);
  // Three more status records while the opening conditions hold: no opening.
  const std::size_t after = host().frame_count();
  EXPECT_TRUE(eventually([&] { return records(host(), id(h), "autoInfo", after).size() >= 3; }))
      << frames_since(h, after);
  EXPECT_EQ(keyed_logs(host(), id(h), "openHighByRatioAndFund", from).size(), 1u) << frames_since(h, from);
  EXPECT_EQ(orders_of(exchange(), h.swap).size(), 1u) << describe(exchange(), h.swap);
  EXPECT_EQ(keyed_logs(host(), id(h), "orderError", from).size(), 1u) << frames_since(h, from);
  exchange().set_price(h.swap.identifier, PRICE);
  exchange().clear_failures();
  const std::size_t exiting = host().frame_count();
  const Json stopped = close_and_exit(h, exiting);
  ASSERT_FALSE(stopped.is_null()) << frames_since(h, exiting);
}

// The cases that wait out balancing passes and the funding refresh.
using OneClickBinancePeriodsEndToEnd = LongSpansSpedUp<OneClickBinanceEndToEnd>;

// Legs made unequal behind the hedge's back (more coin on spot, or more
// sold on the swap) are told at the next balancing pass: the imbalance line
// with both sides' coins and the host's warning. With automatic balancing
// on, the pass closes the excess, one order at market on the leg in excess
// alone, after which a pass finds the legs equal and says so.
TEST_F(OneClickBinancePeriodsEndToEnd, UnequalLegsAreToldAndTheExcessClosedAtMarketUntilAPassFindsThemEqual) {
  if (one_click::near_settlement(120)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  constexpr double EXCESS = 0.01;
  for (const bool on_swap : {false, true}) {
    const std::string name = on_swap ? "ethmoreshort" : "ethmorecoin";
    SCOPED_TRACE(name);
    const Hedge h = listed(name);
    ASSERT_TRUE(set_up(h, auto_balanced(params(h))));
    ASSERT_TRUE(open_legs(h));
    const std::size_t sold = orders_of(exchange(), h.swap).size();
    const std::size_t bought = orders_of(exchange(), h.spot).size();
    const std::size_t from = host().frame_count();
    if (on_swap) {
      sell_behind(h, EXCESS);
    } else {
      exchange().set_balance(h.coin, exchange().balance(h.coin, h.spot.key).total + EXCESS, h.spot.key);
    }
    const double swap_coins = -exchange().position(h.swap.identifier, "both", h.swap.key).size;
    const double spot_coins = exchange().balance(h.coin, h.spot.key).total;

    ASSERT_TRUE(eventually([&] { return !frames_of(host(), id(h), "warning", "autoPositionEqual", from).empty(); }))
        << frames_since(h, from);
    const auto told = keyed_logs(host(), id(h), "positionImbalance", from);
    ASSERT_EQ(told.size(), 1u) << frames_since(h, from);
    EXPECT_EQ(told[0].value("log_type", Json()), "error") << text(told[0]);
    const Json& sides = told[0].value("params", Json::object());
    EXPECT_NEAR(number(sides.value("primary_value", Json())), swap_coins, 1e-9) << text(told[0]);
    EXPECT_NEAR(number(sides.value("secondary_value", Json())), std::floor(spot_coins * 1e8 + 1e-6) / 1e8, 1e-9)
        << text(told[0]);
    EXPECT_EQ(sides.value("change_currency", Json()), h.coin) << text(told[0]);
    const auto unequal = frames_of(host(), id(h), "warning", "autoPositionNotEqual", from);
    EXPECT_EQ(unequal.size(), 1u) << frames_since(h, from);

    // One close of the excess, on its own leg, at market: it trades at once.
    const std::vector<SimOrder> swap_orders = orders_of(exchange(), h.swap);
    const std::vector<SimOrder> spot_orders = orders_of(exchange(), h.spot);
    const std::vector<SimOrder>& excess = on_swap ? swap_orders : spot_orders;
    const std::size_t before = on_swap ? sold + 1 : bought;
    ASSERT_EQ(excess.size(), before + 1) << describe(exchange(), on_swap ? h.swap : h.spot);
    EXPECT_EQ(on_swap ? spot_orders.size() : swap_orders.size(), on_swap ? bought : sold)
        << "the other leg is left as it is";
    const SimOrder& close = excess.back();
    EXPECT_EQ(close.side, on_swap ? "buy" : "sell");
    EXPECT_EQ(close.state, "closed") << describe(exchange(), on_swap ? h.swap : h.spot);
    // The excess as measured: on spot, the coin held net of the fees the
    // openings paid in it, down to the amount's steps.
    EXPECT_GT(close.filled, EXCESS - 0.002) << describe(exchange(), on_swap ? h.swap : h.spot);
    EXPECT_LE(close.filled, EXCESS + 1e-9) << describe(exchange(), on_swap ? h.swap : h.spot);
    const double short_left = -exchange().position(h.swap.identifier, "both", h.swap.key).size;
    EXPECT_NEAR(short_left, exchange().balance(h.coin, h.spot.key).total, 0.003 * short_left + 0.001);
    EXPECT_EQ(keyed_logs(host(), id(h), "positionImbalance", from).size(), 1u) << frames_since(h, from);
    stop(h.swap);
  }
}

// A balancing pass that reads the spot coin as 0 while the short is
// recorded open reads both legs again, a second apart, up to ten times,
// before it judges: a reading that comes right within them finds the legs
// equal and tells nothing; one that stays at 0 is told as an imbalance
// after the tenth.
TEST_F(OneClickBinancePeriodsEndToEnd, ALegReadEmptyWhileTheShortIsOpenIsReadAgainBeforeThePassJudges) {
  if (one_click::near_settlement(120)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  struct Case {
    const char* name;
    int empty_reads;  // the spot account's reads answered holding nothing
    bool told;
  };
  const Case cases[] = {{"ethbehind", 3, false}, {"ethgone", 1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Hedge h = listed(c.name);
    ASSERT_TRUE(set_up(h));
    ASSERT_TRUE(open_legs(h));
    SimFailure behind = failure(SimFault::unlisted, "balance");
    behind.api_key_id = h.spot.key;
    behind.signed_fields = {{"db_key", h.spot.identifier}};
    behind.times = c.empty_reads;
    const std::size_t reads = asked("balance", h, h.spot.identifier).size();
    const std::size_t from = host().frame_count();
    exchange().inject(behind);
    const auto spot_reads = [&] { return asked("balance", h, h.spot.identifier).size() - reads; };
    if (c.told) {
      ASSERT_TRUE(eventually([&] { return !keyed_logs(host(), id(h), "positionImbalance", from).empty(); }))
          << frames_since(h, from);
      // The first reading and ten more, each with the short's.
      EXPECT_GE(spot_reads(), 11u) << frames_since(h, from);
      const auto told = keyed_logs(host(), id(h), "positionImbalance", from);
      EXPECT_NEAR(number(told[0].value("params", Json::object()).value("secondary_value", Json())), 0, 1e-12)
          << text(told[0]);
      EXPECT_EQ(frames_of(host(), id(h), "warning", "autoPositionNotEqual", from).size(), 1u)
          << frames_since(h, from);
      exchange().clear_failures();
    } else {
      // The empty reads used up, the reading after them, the position
      // re-read of legs found equal, and the next pass begun.
      ASSERT_TRUE(eventually([&] { return spot_reads() >= static_cast<std::size_t>(c.empty_reads) + 3; }))
          << frames_since(h, from);
      const std::size_t passed = host().frame_count();
      ASSERT_TRUE(eventually([&] { return records(host(), id(h), "autoInfo", passed).size() >= 2; }))
          << frames_since(h, passed);
      EXPECT_TRUE(keyed_logs(host(), id(h), "positionImbalance", from).empty()) << frames_since(h, from);
      EXPECT_TRUE(frames_of(host(), id(h), "warning", "autoPositionNotEqual", from).empty())
          << frames_since(h, from);
    }
    // Auto balancing off: nothing was closed either way.
    EXPECT_LT(exchange().position(h.swap.identifier, "both", h.swap.key).size, 0);
    EXPECT_GT(exchange().balance(h.coin, h.spot.key).total, 0);
    stop(h.swap);
  }
}

}  // namespace
