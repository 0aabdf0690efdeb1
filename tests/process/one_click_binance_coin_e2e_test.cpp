// The Binance one-click funding hedge, coin-margined, in the real engine
// binary through the "auto_one" runner, on the simulated Binance spot pair
// and COIN-M perpetual of one key: the start's checks of both accounts and
// their preparation (cross margin, the exchange leverage, nothing moved: the
// whole investment stays on spot) in the order the host and the exchange see
// them, and the checks that refuse a start; the first opening, the coin
// bought on spot, moved to the COIN-M account and only then the swap sold
// for the value bought; and close-and-exit, the swap bought back, the coin
// moved back and only then sold, the quote currency left on spot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "support/one_click_binance_e2e.h"
#include "support/one_click_e2e.h"
#include "support/strategy_e2e.h"

namespace {

// Both pairs trade at PRICE until a case moves the perpetual; a contract is
// worth CONTRACT_VALUE USD.
constexpr double PRICE = 3000;
constexpr double CONTRACT_VALUE = 10;
constexpr double INVESTMENT = 1000;
// What one opening trades.
constexpr double ONE_OPENING = 100;

using lib::Json;
using namespace support::strategy_e2e;
using namespace support::one_click_e2e;

class OneClickBinanceCoinEndToEnd : public BinanceOneClickEndToEnd {
 protected:
  OneClickBinanceCoinEndToEnd() : BinanceOneClickEndToEnd("occ-") {}

  // The spot pair and the COIN-M perpetual of coin `name`, both at PRICE,
  // and a key of their own holding `usdt` on spot, `contract_coin` in the
  // COIN-M account, its perpetual isolated at 10x.
  Hedge listed(const std::string& name, double usdt = INVESTMENT, double contract_coin = 0) {
    const Hedge h = list_hedge(name, support::binance_coin_swap(name), PRICE, usdt, 10);
    exchange().set_futures_balance(h.coin, contract_coin, h.swap.key);
    return h;
  }

  static Json params(const Hedge& h) { return hedge_params(h, INVESTMENT); }

  // The first status record from `from` on that holds the investment on the spot leg.
  Json prepared_record(const Hedge& h, std::size_t from) {
    return wait_record(host(), id(h), "autoInfo",
                       [](const Json& info) { return leg_figure(info, "secondary", "currency_init") > 0; }, from);
  }

  // A hedge of `h` through its set-up: running, the investment on spot.
  bool set_up(const Hedge& h) { return set_up(h, params(h)); }
  bool set_up(const Hedge& h, const Json& started) {
    const std::size_t from = host().frame_count();
    start(h.swap, started);
    const Json prepared = prepared_record(h, from);
    EXPECT_TRUE(prepared.is_object()) << frames_since(h, from);
    return prepared.is_object();
  }

  // A running hedge of `h` through its openings: above the opening spread
  // and funding until the swap is sold, then both back to nothing until the
  // phase finishes. The first record that books both legs; null (with a
  // failure) when it did not open.
  Json open_legs(const Hedge& h) {
    const std::size_t from = host().frame_count();
    exchange().set_funding(h.swap.identifier, 0.0003);
    exchange().set_price(h.swap.identifier, PRICE * 1.002);
    const Json opened = wait_record(host(), id(h), "autoInfo", [](const Json& info) {
      return leg_figure(info, "primary", "open_sheet") > 0 && leg_figure(info, "secondary", "open_sheet") > 0;
    }, from);
    exchange().set_price(h.swap.identifier, PRICE);
    exchange().set_funding(h.swap.identifier, 0);
    EXPECT_TRUE(opened.is_object()) << frames_since(h, from);
    const bool finished = opened.is_object() && settled(h, from);
    EXPECT_TRUE(finished) << frames_since(h, from);
    return finished ? opened : Json(nullptr);
  }
};

// A fresh start reads the accounts, then changes them: the position mode, a
// fresh spot balance, the COIN-M account's balance and the swap position;
// then the isolated swap switched to cross and the exchange leverage set
// two above the hedge's 1. Nothing is moved: the whole investment is the
// spot leg's, the swap leg gets none.
TEST_F(OneClickBinanceCoinEndToEnd, ASetUpReadsBothAccountsThenSwitchesTheMarginAndSetsTheLeverageMovingNothing) {
  const Hedge h = listed("ethcoin");
  const std::size_t from = host().frame_count();
  ASSERT_TRUE(set_up(h));
  expect_shares(prepared_record(h, from), 0, INVESTMENT);

  eventually([&] { return !keyed_logs(host(), id(h), "adjustLeverage", from).empty(); });
  const std::vector<std::string> seen = timeline(h, from);
  // The checks (the position mode, spot, the COIN-M account, the
  // positions), the changes, the record.
  const std::vector<std::size_t> at =
      in_order(seen, {"log processStart", "ask get_position_mode swap", "ask balance spot", "ask balance swap",
                      "ask position swap", "ask get_margin_mode swap", "ask margin_type swap", "ask leverage swap",
                      "info autoInfo"});
  ASSERT_EQ(at.size(), 9u) << joined(seen);
  // The changes come after the last check; the leverage's line after the switch.
  for (const char* change : {"ask margin_type swap", "ask leverage swap"}) {
    const auto first = std::find(seen.begin(), seen.end(), change);
    EXPECT_GT(static_cast<std::size_t>(first - seen.begin()), at[4]) << change << "\n" << joined(seen);
  }
  const auto leverage_log = std::find(seen.begin(), seen.end(), "log adjustLeverage");
  ASSERT_NE(leverage_log, seen.end()) << joined(seen);
  EXPECT_GT(static_cast<std::size_t>(leverage_log - seen.begin()), at[6]) << joined(seen);

  // Each account read afresh; one switch, one leverage, no move.
  const std::vector<Json> spot_reads = asked("balance", h, h.spot.identifier);
  const std::vector<Json> swap_reads = asked("balance", h, h.swap.identifier);
  const std::vector<Json> positions = asked("position", h);
  for (const std::vector<Json>* reads : {&spot_reads, &swap_reads, &positions}) {
    ASSERT_FALSE(reads->empty());
    EXPECT_EQ(reads->front().value("is_fresh", Json()), true) << text(reads->front());
  }
  expect_crossed_at(h, from, 3);
  EXPECT_TRUE(asked("transfer", h).empty()) << frames_since(h, from);
  EXPECT_NEAR(exchange().balance("USDT", h.spot.key).total, INVESTMENT, 1e-9);
  EXPECT_NEAR(exchange().margin(h.coin, h.swap.key).wallet, 0, 1e-12);
  stop(h.swap);
}

// Each check of a fresh start refuses it with its own reason and ends the
// run as the hedge's stop carrying that reason, before anything on the
// accounts changes: too little USDT on spot for the whole investment, more
// coin in the COIN-M account than one spot minimum order.
TEST_F(OneClickBinanceCoinEndToEnd, ACheckOfTheAccountsRefusesTheStartWithItsReasonAndChangesNothing) {
  struct Case {
    const char* name;
    double usdt;
    double contract_coin;
    const char* key;
    Json params;  // the reason's
  };
  const Case cases[] = {
      {"ethcoinusdt", INVESTMENT - 0.01, 0, "spotBalanceNotEnough", Json{{"name", "USDT"}}},
      {"ethcoinheld", INVESTMENT, 0.002, "futureHasBalance", Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Hedge h = listed(c.name, c.usdt, c.contract_coin);
    const Refused refused = expect_refused(h, params(h), c.key);
    if (refused.told.is_null()) continue;
    EXPECT_EQ(refused.told.value("params", Json::object()), c.params) << text(refused.told);
    const Market& found = std::string(c.key) == "futureHasBalance" ? h.swap : h.spot;
    EXPECT_EQ(refused.told.value("trading_name", Json()), leg_name(found)) << text(refused.told);
    EXPECT_TRUE(asked("position", h).empty()) << "the checks end at the first that refuses";
    EXPECT_NEAR(exchange().margin(h.coin, h.swap.key).wallet, c.contract_coin, 1e-12);
  }
}

// Above the opening spread and funding the first opening (here the only
// one the investment holds) buys the coin on spot for one opening's value, moves the coin it bought (its fee in the
// coin aside) to the COIN-M account, and only once the move is done sells
// the swap for the value bought, in whole contracts. Each leg's fill is
// told, and the record books both.
TEST_F(OneClickBinanceCoinEndToEnd, TheFirstOpeningBuysTheCoinMovesItToTheSwapAccountThenSellsTheSwapForTheValueBought) {
  if (near_settlement()) GTEST_SKIP() << "a funding settlement is within two minutes: the hedges hold still";
  const Hedge h = listed("ethcoinopen");
  Json one_opening = params(h);
  one_opening["total_trade"] = ONE_OPENING;
  ASSERT_TRUE(set_up(h, one_opening));
  const std::size_t from = host().frame_count();
  const Json opened = open_legs(h);
  ASSERT_TRUE(opened.is_object());

  const std::vector<SimOrder> bought = orders_of(exchange(), h.spot);
  const std::vector<SimOrder> sold = orders_of(exchange(), h.swap);
  ASSERT_FALSE(bought.empty());
  ASSERT_FALSE(sold.empty());
  EXPECT_EQ(bought[0].side, "buy");
  EXPECT_EQ(bought[0].state, "closed") << describe(exchange(), h.spot);
  ASSERT_EQ(bought.size(), 1u) << describe(exchange(), h.spot);
  ASSERT_EQ(sold.size(), 1u) << describe(exchange(), h.swap);
  EXPECT_NEAR(bought[0].cost, ONE_OPENING, 3) << describe(exchange(), h.spot);
  EXPECT_EQ(sold[0].side, "sell");
  EXPECT_EQ(sold[0].state, "closed") << describe(exchange(), h.swap);
  // The swap is sold for what the coin cost, in whole contracts.
  EXPECT_NEAR(sold[0].filled * CONTRACT_VALUE, bought[0].cost, CONTRACT_VALUE) << describe(exchange(), h.swap);

  // The move: the coin bought less its fee, from spot to the swap account.
  const std::vector<Json> moves = asked("transfer", h);
  ASSERT_EQ(moves.size(), 1u) << frames_since(h, from);
  const Json& move = moves[0];
  EXPECT_EQ(upper(move.value("currency", std::string())), h.coin) << text(move);
  EXPECT_EQ(move.value("from_db_key", Json()), h.spot.identifier) << text(move);
  EXPECT_EQ(move.value("to_db_key", Json()), h.swap.identifier) << text(move);
  const double moved = number(move.value("amount", Json()));
  EXPECT_GT(moved, 0) << text(move);
  EXPECT_LE(moved, bought[0].filled - bought[0].fee + 1e-12) << text(move) << describe(exchange(), h.spot);
  EXPECT_NEAR(moved, bought[0].filled - bought[0].fee, 1e-3) << text(move);
  const auto transfer_logs = keyed_logs(host(), id(h), "transfer", from);
  ASSERT_EQ(transfer_logs.size(), 1u) << frames_since(h, from);
  EXPECT_EQ(transfer_logs[0].value("params", Json::object()).value("currency", Json()), h.coin)
      << text(transfer_logs[0]);
  // The swap account holds the coin, less the sale's fee in it; spot keeps
  // what the move left below its steps.
  EXPECT_NEAR(exchange().margin(h.coin, h.swap.key).wallet, moved, moved * 0.001);
  EXPECT_NEAR(exchange().balance(h.coin, h.spot.key).total, bought[0].filled - bought[0].fee - moved, 1e-9);

  // In order: the spot buy, its fill told, the move, the swap's sale. The
  // notice is handed on as the buy goes out, and may reach the host after it.
  const std::vector<std::string> seen = timeline(h, from);
  EXPECT_EQ(in_order(seen, {"ask create_order spot", "log tradingOpenFinish", "ask transfer spot",
                            "ask create_order swap"}).size(), 4u)
      << joined(seen);
  EXPECT_EQ(keyed_logs(host(), id(h), "openHighByRatioAndFund", from).size(), 1u) << frames_since(h, from);
  const auto first_sale = std::find(seen.begin(), seen.end(), "ask create_order swap");
  const auto the_move = std::find(seen.begin(), seen.end(), "ask transfer spot");
  EXPECT_LT(the_move, first_sale) << joined(seen);
  EXPECT_TRUE(eventually([&] { return keyed_logs(host(), id(h), "tradingOpenFinish", from).size() >= 2; }))
      << frames_since(h, from);
  EXPECT_NEAR(leg_figure(opened, "primary", "open_sheet"), sold[0].filled, 1e-9) << text(opened);
  EXPECT_GT(leg_figure(opened, "secondary", "open_coin"), 0) << text(opened);
  EXPECT_TRUE(keyed_logs(host(), id(h), "transferUnknown", from).empty()) << frames_since(h, from);
  stop(h.swap);
}

// Close-and-exit on an opened hedge closes only, below the closing spread:
// the swap is bought back first, the coin it freed moved back to spot, and only then sold; with the
// short gone the run ends as the hedge's stop, the quote currency on spot,
// nothing left short and no coin on either account beyond a step.
TEST_F(OneClickBinanceCoinEndToEnd, CloseAndExitBuysTheSwapBackMovesTheCoinBackThenSellsIt) {
  if (near_settlement(120)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  const Hedge h = listed("ethcoinexit");
  ASSERT_TRUE(set_up(h));
  ASSERT_TRUE(open_legs(h).is_object());
  const std::size_t sold = orders_of(exchange(), h.swap).size();
  const std::size_t bought = orders_of(exchange(), h.spot).size();
  const std::size_t moves = asked("transfer", h).size();

  // Below the closing spread (the swap 1.5 % under spot) the closings go on
  // until the short is gone.
  const std::size_t exiting = host().frame_count();
  exchange().set_price(h.swap.identifier, PRICE * 0.985);
  const Json stopped = close_and_exit(h, exiting);
  exchange().set_price(h.swap.identifier, PRICE);
  ASSERT_FALSE(stopped.is_null()) << frames_since(h, exiting);
  const std::vector<SimOrder> swap_orders = orders_of(exchange(), h.swap);
  const std::vector<SimOrder> spot_orders = orders_of(exchange(), h.spot);
  ASSERT_GT(swap_orders.size(), sold) << describe(exchange(), h.swap);
  ASSERT_GT(spot_orders.size(), bought) << describe(exchange(), h.spot);
  for (std::size_t i = sold; i < swap_orders.size(); ++i) EXPECT_EQ(swap_orders[i].side, "buy");
  for (std::size_t i = bought; i < spot_orders.size(); ++i) EXPECT_EQ(spot_orders[i].side, "sell");
  const std::vector<Json> all_moves = asked("transfer", h);
  ASSERT_GT(all_moves.size(), moves) << frames_since(h, exiting);
  const Json& back = all_moves[moves];
  EXPECT_EQ(back.value("from_db_key", Json()), h.swap.identifier) << text(back);
  EXPECT_EQ(back.value("to_db_key", Json()), h.spot.identifier) << text(back);
  const std::vector<std::string> seen = timeline(h, exiting);
  EXPECT_EQ(in_order(seen, {"ask create_order swap", "ask transfer swap", "ask create_order spot", "log processStop"})
                .size(),
            4u)
      << joined(seen);
  EXPECT_NEAR(exchange().position(h.swap.identifier, "both", h.swap.key).size, 0, 1e-12);
  EXPECT_LE(exchange().balance(h.coin, h.spot.key).total, 0.001);
  EXPECT_LE(exchange().margin(h.coin, h.swap.key).wallet, 0.001);
  EXPECT_GT(exchange().balance("USDT", h.spot.key).total, INVESTMENT * 0.99);
  EXPECT_TRUE(keyed_logs(host(), id(h), "transferUnknown", exiting).empty()) << frames_since(h, exiting);
}

// A funding payment in the coin is booked by its hour as coin kept unsold,
// and once it reaches twice the spot minimum it is sold: moved from the
// COIN-M account to spot, sold there at market once, the proceeds net of
// the fee added to the funding income. The passes after it sell nothing
// more. The engine keeps the real wall clock, so the payment is listed at
// the coming hour: the one period after the hedge's creation.
TEST_F(OneClickBinanceCoinEndToEnd, AFundingPaymentInTheCoinIsSoldOnceAboveItsThreshold) {
  if (near_settlement(120)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  constexpr double PAID = 0.003;
  const Hedge h = listed("ethcoinfund");
  const std::size_t from = host().frame_count();
  ASSERT_TRUE(paid_after_set_up(h, PAID, [&] { return set_up(h); }));
  ASSERT_TRUE(sold_once(h, PAID, from).has_value());

  // Moved from the COIN-M account before the sale, once.
  const std::vector<Json> moves = asked("transfer", h);
  ASSERT_EQ(moves.size(), 1u) << frames_since(h, from);
  EXPECT_EQ(moves[0].value("from_db_key", Json()), h.swap.identifier) << text(moves[0]);
  EXPECT_EQ(moves[0].value("to_db_key", Json()), h.spot.identifier) << text(moves[0]);
  EXPECT_NEAR(number(moves[0].value("amount", Json())), PAID, 1e-12) << text(moves[0]);
  const std::vector<std::string> seen = timeline(h, from);
  EXPECT_EQ(in_order(seen, {"ask transfer swap", "ask create_order spot"}).size(), 2u)
      << joined(seen);
  EXPECT_NEAR(exchange().margin(h.coin, h.swap.key).wallet, 0, 1e-12);
  EXPECT_NEAR(exchange().balance(h.coin, h.spot.key).total, 0, 1e-12);

  sold_nothing_more(h, from);
  EXPECT_EQ(asked("transfer", h).size(), 1u) << frames_since(h, from);
  EXPECT_TRUE(keyed_logs(host(), id(h), "transferUnknown", from).empty()) << frames_since(h, from);
  stop(h.swap);
}

// The case that waits out balancing passes and the funding refresh.
using OneClickBinanceCoinPeriodsEndToEnd = LongSpansSpedUp<OneClickBinanceCoinEndToEnd>;

// Legs made unequal behind the hedge's back (more sold on the swap, or more
// coin in the COIN-M account than the short stands for) are told at the
// next balancing pass: the imbalance line and the host's warning. With
// automatic balancing on, the pass evens them out on the leg in excess
// alone: the extra short bought back at market, or the extra coin moved to
// spot and sold there; after which a pass finds the legs equal and says so.
TEST_F(OneClickBinanceCoinPeriodsEndToEnd, UnequalLegsAreToldAndEvenedOutOnTheLegInExcess) {
  if (near_settlement(120)) GTEST_SKIP() << "a funding settlement is near: the hedges hold still";
  // Each well above one minimum order of its leg (a contract, 0.001 coin).
  constexpr double EXTRA_SHORT = 2;
  constexpr double EXTRA_COIN = 0.005;
  for (const std::string name : {"ethcoinmorecoin", "ethcoinmoreshort"}) {
    SCOPED_TRACE(name);
    const bool on_swap = name == "ethcoinmoreshort";
    const Hedge h = listed(name);
    ASSERT_TRUE(set_up(h, auto_balanced(params(h))));
    ASSERT_TRUE(open_legs(h).is_object());
    const std::size_t sold = orders_of(exchange(), h.swap).size();
    const std::size_t bought = orders_of(exchange(), h.spot).size();
    const std::size_t moves = asked("transfer", h).size();
    const std::size_t from = host().frame_count();
    if (on_swap) {
      sell_behind(h, EXTRA_SHORT);
    } else {
      add_coin_behind(h, EXTRA_COIN);
    }
    ASSERT_FALSE(evened_out(h, from).is_null());
    const std::vector<SimOrder> swap_orders = orders_of(exchange(), h.swap);
    const std::vector<SimOrder> spot_orders = orders_of(exchange(), h.spot);
    const std::vector<Json> all_moves = asked("transfer", h);
    if (on_swap) {
      // The extra contracts bought back; nothing moved, spot left as it is.
      ASSERT_EQ(swap_orders.size(), sold + 2) << describe(exchange(), h.swap);
      EXPECT_EQ(swap_orders.back().side, "buy");
      EXPECT_EQ(swap_orders.back().state, "closed") << describe(exchange(), h.swap);
      EXPECT_NEAR(swap_orders.back().filled, EXTRA_SHORT, 1 + 1e-9) << describe(exchange(), h.swap);
      EXPECT_EQ(spot_orders.size(), bought) << describe(exchange(), h.spot);
      EXPECT_EQ(all_moves.size(), moves) << frames_since(h, from);
    } else {
      // The extra coin moved to spot, then sold there; the swap left as it is.
      ASSERT_EQ(all_moves.size(), moves + 1) << frames_since(h, from);
      EXPECT_EQ(all_moves.back().value("from_db_key", Json()), h.swap.identifier) << text(all_moves.back());
      EXPECT_EQ(all_moves.back().value("to_db_key", Json()), h.spot.identifier) << text(all_moves.back());
      const double moved = number(all_moves.back().value("amount", Json()));
      EXPECT_GT(moved, EXTRA_COIN - 0.002) << text(all_moves.back());
      EXPECT_LE(moved, EXTRA_COIN + 1e-9) << text(all_moves.back());
      ASSERT_EQ(spot_orders.size(), bought + 1) << describe(exchange(), h.spot);
      EXPECT_EQ(spot_orders.back().side, "sell");
      EXPECT_EQ(spot_orders.back().state, "closed") << describe(exchange(), h.spot);
      EXPECT_NEAR(spot_orders.back().filled, moved, 0.001) << describe(exchange(), h.spot);
      EXPECT_EQ(swap_orders.size(), sold) << describe(exchange(), h.swap);
      const std::vector<std::string> seen = timeline(h, from);
      EXPECT_EQ(in_order(seen, {"log positionImbalance", "ask transfer swap", "ask create_order spot"}).size(), 3u)
          << joined(seen);
    }
    EXPECT_TRUE(keyed_logs(host(), id(h), "transferUnknown", from).empty()) << frames_since(h, from);
    stop(h.swap);
  }
}


}  // namespace
