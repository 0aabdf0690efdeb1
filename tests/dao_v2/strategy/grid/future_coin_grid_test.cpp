// The coin-margined futures grid on an inverse perpetual (BTC/USD, one
// contract worth 10 USD, whole contracts): its margin's arithmetic in the
// coin, the start's refusals, and one cycle of a level booked in the coin.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/strategy/grid/future_coin_grid.h"
#include "exceptions/common_exception.h"
#include "lib/number_util.h"
#include "support/future_grid_fixture.h"
#include "support/grid_harness.h"

namespace {

using dao_v2::exchange::order_intent::Side;
using dao_v2::strategy::grid::future_coin_grid::coin_margin;
using dao_v2::strategy::grid::future_grid::CloseFills;
using dao_v2::strategy::grid::future_coin_grid::FutureCoinGrid;
using dao_v2::strategy::grid::margin_policy::Holdings;
using dao_v2::strategy::grid::margin_policy::Value;
using exceptions::common_exception::CommonException;
using lib::Json;
using lib::number_util::plain_round;
using support::future_grid_fixture::LevelPtr;

// The inverse perpetual of the tests: 10 USD a contract, prices to 0.1.
Json coin_record() {
  Json record = support::future_grid_fixture::coin_margined_record();
  record["contract_val"] = 10;
  record["price_precision"] = 1;
  record["price_step"] = 0.1;
  return record;
}

class FutureCoinGridTest : public support::future_grid_fixture::BasicFutureGridFixture<FutureCoinGrid> {
 protected:
  void SetUp() override {
    pair = coin_record();
    FutureGridFixture::SetUp();
    set_free_margin(100);
  }
  std::shared_ptr<void> kept_alive() const override { return grid; }
  // A bare long arithmetic grid of 3 levels from 100 in steps of 10, level sizes doubling.
  void small_grid() {
    bare_grid();
    grid->number = 3;
    grid->min_price = 100;
    grid->max_price = 130;
    grid->price_interval = 10;
    grid->multi_trade = 2;
  }

  // The error a start on `changes` over a valid coin grid raised; none when it started.
  std::optional<CommonException> refusal(const Json& changes) {
    Json params = support::future_grid_fixture::fresh_params();
    params["initCurrency"] = 2;
    for (const auto& [key, value] : changes.items()) {
      if (value.is_null()) {
        params.erase(key);
      } else {
        params[key] = value;
      }
    }
    const std::exception_ptr failure = init_failure(params);
    if (!failure) return std::nullopt;
    try {
      std::rethrow_exception(failure);
    } catch (const CommonException& e) {
      return e;
    }
  }
};

TEST_F(FutureCoinGridTest, TheMarginCountsContractsInTheCoin) {
  bare_grid();
  const auto policy = coin_margin();
  const auto& margin = *policy;
  const double at_low = plain_round(50.0 / 2150, 8);
  const double at_high = plain_round(50.0 / 2300, 8);
  struct Case {
    const char* name;
    double got;
    double expected;
  };
  const std::vector<Case> cases = {
      {"5 contracts at 2150 are worth 50/2150 of the coin", margin.contract_value(*order, 2150, 5).to_double(),
       at_low},
      {"a holding is counted in its quote value", margin.held_amount(*order, 2150, 5), 50},
      {"the contracts for 0.025 coin at 2000", margin.contracts_for_value(*order, 2000, 0.025).to_double(), 5},
      {"the contracts for a little less are cut down", margin.contracts_for_value(*order, 2000, 0.0249).to_double(),
       4},
      {"the average fill price", margin.fill_average(*order, 2150, at_low, 5).value_or(0), 50 / at_low},
      {"a long cycle bought at 2150 and sold at 2300", margin.cycle_profit(true, at_low, at_high, 0, 8),
       plain_round(at_low - at_high, 8)},
      {"a short cycle sold at 2300 and bought at 2150", margin.cycle_profit(false, at_high, at_low, 0, 8),
       plain_round(at_low - at_high, 8)},
      {"a long's unclosed remainder is its coin", margin.cycle_profit(true, at_low, at_high, 0.001, 8),
       plain_round(at_low - at_high - 0.001, 8)},
      // Net long 6 contracts (60 USD) at 20000 closes for 0.003 coin.
      {"a net long holding", margin.holdings_profit(Holdings{100, 0.5, 40, 0.2}, 20000, 8),
       plain_round(-0.003 + 0.5 - 0.2, 8)},
      {"a net short holding", margin.holdings_profit(Holdings{40, 0.2, 100, 0.5}, 20000, 8),
       plain_round(0.003 + 0.2 - 0.5, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.got, c.expected, 1e-9);
  }
  EXPECT_FALSE(margin.fill_average(*order, 2150, 0, 5));
  EXPECT_EQ(margin.investment_unit(*order), "BTC");
  EXPECT_FALSE(margin.sizes_by_value());
}

TEST_F(FutureCoinGridTest, OrdersKeepWithinAThirdOfAPercentOfTheLastPrice) {
  bare_grid();
  grid->last_price = 30;
  // Prices to 0.01 here, as in a pair of that precision.
  order->price_precision = 2;
  EXPECT_EQ(grid->get_bid_price(31), 30.09);
  EXPECT_EQ(grid->get_bid_price(30.05), 30.05);
  EXPECT_EQ(grid->get_ask_price(29), 29.91);
  EXPECT_EQ(grid->get_ask_price(29.95), 29.95);
  grid->last_price = 0;
  EXPECT_EQ(grid->get_bid_price(31), 31);
}

// Three long levels at 120, 110 and 100 weighted 1, 2 and 4 need 1, 2 and 4
// contracts: 10/120 + 20/110 + 40/100 coin. The investment at its leverage
// must cover it; the least one is shown divided by the leverage.
TEST_F(FutureCoinGridTest, TheInvestmentAtItsLeverageMustCarryTheSmallestGrid) {
  struct Case {
    double investment;
    double leverage;
    std::optional<double> least;
    double open_sheet;
  };
  const double total = 0.66515151;
  const std::vector<Case> cases = {
      {2, 1, std::nullopt, 3},
      {total, 1, std::nullopt, 1},
      {0.5, 1, 0.6652, 0},
      {0.2, 3, 0.2218, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.investment);
    small_grid();
    grid->init_currency = c.investment;
    grid->leverage = c.leverage;
    const std::optional<double> need = run(grid->_calculate_min_trade());
    ASSERT_TRUE(need);
    EXPECT_NEAR(*need, total, 1e-12);
    EXPECT_EQ(grid->is_equal_amount, "1");
    run(grid->_check_min_balance(*need));
    if (c.least) {
      EXPECT_EQ(grid->stop_msg_key, "gridBalanceError");
      EXPECT_EQ(grid->fail_message, "下单总额需要大于 " + lib::number_util::format_number(*c.least).dump());
      EXPECT_EQ(grid->stop_params, (Json{{"balance", *c.least}}));
      EXPECT_EQ(grid->strategy_status, "initFailed");
    } else {
      EXPECT_FALSE(grid->stop_msg_key);
      EXPECT_EQ(grid->open_sheet, c.open_sheet);
    }
  }
}

TEST_F(FutureCoinGridTest, AStartIsRefusedBeforeAnyOrder) {
  struct Case {
    const char* name;
    Json changes;
    int code;
    std::string log_key;
    Json params;
  };
  const std::vector<Case> cases = {
      {"an equal range", Json{{"maxPrice", 100}, {"minPrice", 100}}, 10028, "gridPriceLimitError", nullptr},
      {"an inverted range", Json{{"maxPrice", 100}, {"minPrice", 101}}, 10028, "gridPriceLimitError", nullptr},
      {"no trigger type", Json{{"triggerType", nullptr}}, 10016, "params_error", Json{{"param", "triggerType"}}},
      {"no investment", Json{{"initCurrency", 0}}, 10016, "params_error", Json{{"param", "initCurrency"}}},
      {"a negative leverage", Json{{"leverage", -1}}, 10016, "params_error", Json{{"param", "leverage"}}},
      {"a zero multiplier", Json{{"multiTrade", 0}}, 10016, "params_error", Json{{"param", "multiTrade"}}},
      {"more than the free margin", Json{{"initCurrency", 100.5}}, 10031, "insufficientAssets",
       Json{{"currency", "BTC"}, {"investment", 100.5}, {"free", 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    order = nullptr;
    const std::optional<CommonException> error = refusal(c.changes);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->get_code(), c.code);
    EXPECT_EQ(error->get_log_key(), c.log_key);
    EXPECT_EQ(error->get_params(), c.params);
    EXPECT_TRUE(dao->placed.empty());
    // Whichever step refused, the order object went with the failure.
    if (order) {
      EXPECT_GE(order->closes, 1);
    }
  }
  EXPECT_EQ(refusal(Json{{"triggerType", ""}}), std::nullopt);
  EXPECT_EQ(grid->margin->investment_unit(*grid->one_order), "BTC");
}

// Every figure the host sees is in the coin, and the record names it.
TEST_F(FutureCoinGridTest, TheReportsNameTheCoin) {
  bare_grid();
  run(grid->send_info(false, true));
  run(grid->send_profit_info(150));
  advance(5);
  const std::vector<Json> records = channel->of_type("gridInfo");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back()["currency"], "BTC");
  std::vector<Json> profits;
  for (const auto& sent : channel->logs) {
    if (sent.type == "profitInfo") profits.push_back(sent.data);
  }
  ASSERT_FALSE(profits.empty());
  EXPECT_EQ(profits.back()["currency"], "BTC");
  EXPECT_EQ(run(grid->get_warning_data())["currency"], "BTC");
}

// The coin grid trails only by parking the level it gives up, whatever the
// host asks; the account must then hold one-way positions for a trailing
// floor under a long grid.
TEST_F(FutureCoinGridTest, TrailingAlwaysParksTheLevelItGivesUp) {
  struct Case {
    const char* name;
    Json changes;
    std::optional<std::string> mode;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"no trailing, asked for v1", Json{{"moveVersion", "v1"}}, "dual", false},
      {"trailing up", Json{{"trailingUp", 300}, {"canMove", "1"}}, "dual", false},
      {"trailing down in one-way mode", Json{{"trailingDown", 50}, {"canMove", "1"}}, "both", false},
      {"trailing down in hedge mode", Json{{"trailingDown", 50}, {"canMove", "1"}}, "dual", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->position_mode = c.mode;
    const std::optional<CommonException> error = refusal(c.changes);
    EXPECT_EQ(error.has_value(), c.refused);
    if (error) {
      EXPECT_EQ(error->get_params(), (Json{{"param", "trailingDown"}}));
    } else {
      EXPECT_EQ(grid->move_version, "v2");
    }
  }
}

class CoinCycleTest : public support::grid_harness::CoinHarness {
 protected:
  void SetUp() override {
    pair["contract_val"] = 10;
    CoinHarness::SetUp();
    placing_grid();
    grid->last_price = 2200;
    grid->max_price = 2400;
    grid->min_price = 2000;
  }
  model::order_model::Order hidden_order;
};

// A long level of 5 contracts buys at 2150 and sells at 2300: the cycle gains
// 50/2150 - 50/2300 of the coin, the level comes back under a new id and opens again.
TEST_F(CoinCycleTest, ALevelsCycleIsBookedInTheCoin) {
  buying_level("1", 2150, 5);
  grid->order_list.find("1")->ask_price = 2300;
  run(grid->update_bid("1"));
  ASSERT_EQ(book->book.size(), 1u);
  EXPECT_EQ(book->book.at("o1").price, 2150);
  book->fill("o1");
  run(grid->check_bid("1", book->book.at("o1")));
  EXPECT_EQ(grid->open_number, 1);
  const LevelPtr level = grid->order_list.find("1");
  ASSERT_TRUE(level);
  EXPECT_EQ(level->state, "1");
  EXPECT_NEAR(level->bid_finish_trade, plain_round(50.0 / 2150, 8), 1e-12);
  ASSERT_EQ(book->book.size(), 2u);
  EXPECT_EQ(book->book.at("o2").price, 2300);

  const double fees_before = level->bid_cal_fee;
  book->fill("o2");
  run(grid->check_ask("1", book->book.at("o2")));
  EXPECT_EQ(grid->finish_number, 1);
  const double gain = plain_round(plain_round(50.0 / 2150, 8) - plain_round(50.0 / 2300, 8), 8);
  EXPECT_NEAR(grid->now_win - fees_before, gain, 1e-6);
  EXPECT_FALSE(grid->order_list.contains("1"));
  ASSERT_EQ(grid->order_list.size(), 1u);
  const LevelPtr renewed = grid->order_list.find(grid->order_list.ids().front());
  EXPECT_EQ(renewed->state, "0");
  EXPECT_EQ(renewed->order_side, "0");
  EXPECT_EQ(book->book.size(), 3u);
  const std::vector<Json> reports = channel->of_type("gridOrderInfo");
  ASSERT_EQ(reports.size(), 2u);
}

// A level too small for the pair opens nothing: it is held back once, and
// no empty cycle is counted pass after pass.
TEST_F(CoinCycleTest, ALevelBelowThePairsMinimumIsHeldBack) {
  const LevelPtr level = buying_level("1", 2150, 0);
  for (int pass = 0; pass < 3; ++pass) run(grid->update_bid("1"));
  EXPECT_TRUE(level->unplaceable);
  EXPECT_EQ(grid->open_number, 0);
  EXPECT_EQ(grid->finish_number, 0);
  EXPECT_TRUE(book->book.empty());
  EXPECT_TRUE(channel->of_type("gridOrderInfo").empty());
}

// A placement whose answer never came is asked for by its client id: the
// order it found is the level's, and nothing is placed twice.
TEST_F(CoinCycleTest, APlacementOfUnknownOutcomeIsNeverSentTwice) {
  const LevelPtr level = buying_level("1", 2150, 5);
  book->answer = support::grid_harness::Answer::client_id_only;
  // The lookups right after the placement find nothing yet.
  book->after_booking = [this] {
    hidden_order = book->book.at("o1");
    book->book.erase("o1");
  };
  run(grid->update_bid("1"));
  EXPECT_EQ(book->placed.size(), 1u);
  EXPECT_TRUE(level->bid_order_id.empty());
  ASSERT_TRUE(level->bid_client_id);
  run(grid->update_bid("1"));
  EXPECT_EQ(book->placed.size(), 1u);

  book->book["o1"] = hidden_order;
  advance(31);
  run(grid->update_bid("1"));
  EXPECT_EQ(book->placed.size(), 1u);
  EXPECT_EQ(level->bid_order_id, "o1");
  EXPECT_FALSE(level->bid_client_id);
}


// The stop's close-out sells a long 0.3 % under the last price and buys a
// short back 0.3 % over it, one step further when that would not beat its
// previous order.
TEST_F(CoinCycleTest, TheCloseOutPricesAThirdOfAPercentThroughTheMarket) {
  struct Case {
    std::string side;
    std::optional<double> last_ask_price;
    std::optional<double> last_bid_price;
    double price;
  };
  const std::vector<Case> cases = {
      {"long", std::nullopt, std::nullopt, 1994.0},
      {"long", 1994.0, std::nullopt, 1988.01},
      {"short", std::nullopt, std::nullopt, 2006.0},
      {"short", std::nullopt, 2006.0, 2012.02},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.side);
    book->placed.clear();
    const Json result = run(grid->_create_close_order(one.side, 5, 0, 2000, one.last_ask_price, one.last_bid_price));
    ASSERT_EQ(book->placed.size(), 1u);
    EXPECT_DOUBLE_EQ(lib::number_util::get_number(book->placed[0].price).value_or(0), one.price);
    EXPECT_EQ(book->placed[0].side, one.side == "long" ? Side::sell : Side::buy);
    EXPECT_EQ(result["status"], "cal");
  }
}

// A parked level the close-out completes is filed again among the parked
// levels only, booked at the coin the close-out's fills fetched.
TEST_F(CoinCycleTest, ALevelTheCloseOutCompletesStaysInOneTable) {
  const LevelPtr level = add_level(grid->cache_order_list, "4", 2150, 2300, 5, "l");
  level->state = "1";
  level->order_side = "1";
  level->bid_finish_amount = 5;
  level->bid_finish_trade = plain_round(50.0 / 2150, 8);
  level->ask_amount = 5;
  const double sold = plain_round(50.0 / 2300, 8);
  run(grid->_order_list_finish(grid->cache_order_list, CloseFills{5, sold, 0, 0, 0}, CloseFills{0, 0, 0, 0, 0}));
  EXPECT_EQ(grid->finish_number, 1);
  ASSERT_EQ(grid->cache_order_list.size(), 1u);
  EXPECT_TRUE(grid->order_list.empty());
  EXPECT_EQ(grid->cache_order_list.find(*level->id), level);
  EXPECT_NEAR(grid->now_win, plain_round(plain_round(50.0 / 2150, 8) - sold, 8), 1e-12);
}


// A stop finds an order whose placement went untold before it cancels, so
// none is left standing on the exchange.
TEST_F(CoinCycleTest, TheCancelAllReachesAnOrderWhosePlacementWentUntold) {
  const LevelPtr level = buying_level("1", 2150, 5);
  book->answer = support::grid_harness::Answer::client_id_only;
  book->after_booking = [this] {
    hidden_order = book->book.at("o1");
    book->book.erase("o1");
  };
  run(grid->update_bid("1"));
  ASSERT_TRUE(level->bid_client_id);
  book->book["o1"] = hidden_order;
  grid->is_exit = true;
  run(grid->cancel_all());
  EXPECT_EQ(book->placed.size(), 1u);
  EXPECT_EQ(book->book.at("o1").state, "canceled");
  EXPECT_FALSE(level->bid_client_id);
}

}  // namespace
