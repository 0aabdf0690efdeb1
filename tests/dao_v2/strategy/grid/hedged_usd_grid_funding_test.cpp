// The hedged grid's funding watch and live reset: the watch reads at once and
// then once per interval; a reading (the first included) cancels only the contract orders on the leg its sign no longer
// favours, funding income is booked once per payment from the grid's
// creation on, and the host's reset checks every value before it keeps any.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "support/hedged_grid_fixture.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using support::hedged_grid_fixture::CacheOrder;
using support::hedged_grid_fixture::HedgedGridFixture;
using support::hedged_grid_fixture::LevelPtr;

// The perpetual's data-access object with a scripted funding rate and income history.
class FundingDao : public support::future_grid_fixture::FutureDao {
 public:
  using FutureDao::FutureDao;
  Json rate = nullptr;
  Json lists = Json::array();
  int reads = 0;
  asio::awaitable<Json> get_fund_ratio_detail() override {
    ++reads;
    co_return rate.is_null() ? Json(nullptr) : Json{{"fund_ratio", rate}, {"fund_time", 0}};
  }
  asio::awaitable<Json> get_fund_history_detail() override { co_return Json{{"lists", lists}}; }
};

class HedgedFunding : public HedgedGridFixture {
 protected:
  void SetUp() override {
    funding = std::make_shared<FundingDao>(channel);
    funding->symbol = "BTCUSDT";
    swap_dao = funding;
    HedgedGridFixture::SetUp();
    bare_grid();
    grid->core.run_state = true;
    // One level buying back the short, one selling into a new short, one spot buy.
    buying = add("1", "0");
    buying->perp.bid_order_id = "f-buy";
    buying->bid_order_id = "s-buy";
    selling = add("2", "1");
    selling->perp.ask_order_id = "f-sell";
  }
  LevelPtr add(const std::string& id, const std::string& state) {
    auto level = std::make_shared<CacheOrder>();
    level->id = id;
    level->state = state;
    level->bid_price = 1900;
    level->ask_price = 2000;
    level->perp.bid_price = 1900;
    level->perp.ask_price = 2000;
    grid->order_list.set(id, level);
    return level;
  }
  std::vector<Json> cancelled() const {
    std::vector<Json> out;
    for (const auto& call : swap_dao->calls) {
      if (call.what == "cancel") out.push_back(call.arg);
    }
    return out;
  }
  std::shared_ptr<FundingDao> funding;
  LevelPtr buying, selling;
};

// The watch reads at once, then once per interval, for as long as the run
// goes; a stop ends its wait at once.
TEST_F(HedgedFunding, TheWatchReadsAtOnceThenOncePerIntervalUntilTheStop) {
  funding->rate = 0.0001;
  // No contract order stands on the wrong leg: the readings move nothing.
  buying->perp.bid_order_id.clear();
  bool done = false;
  in_background(grid->funding_loop(), done);
  advance(0);
  EXPECT_EQ(funding->reads, 1);
  EXPECT_EQ(grid->funding_rate, 0.0001);
  advance(599.9);
  EXPECT_EQ(funding->reads, 1);
  advance(0.1);
  EXPECT_EQ(funding->reads, 2);
  advance(600);
  EXPECT_EQ(funding->reads, 3);
  grid->core.run_state = false;
  drain();
  EXPECT_TRUE(done) << "the stop did not end the wait";
  EXPECT_EQ(funding->reads, 3);
}

TEST_F(HedgedFunding, TheRateIsUnknownUntilItsFirstReading) {
  EXPECT_FALSE(grid->funding_rate.has_value());
  funding->rate = nullptr;
  run(grid->update_funding_rate());
  EXPECT_FALSE(grid->funding_rate.has_value());
  EXPECT_TRUE(cancelled().empty());
}

TEST_F(HedgedFunding, TheFirstReadingCancelsOnlyTheContractOrdersOnTheWrongLeg) {
  struct Case {
    const char* name;
    double rate;
    std::vector<Json> cancels;
  };
  const std::vector<Case> cases = {
      // Positive funding pays the short: only its buy-back goes.
      {"positive", 0.0001, {Json("f-buy")}},
      // Negative funding costs the short: only the new short goes.
      {"negative", -0.0002, {Json("f-sell")}},
      {"zero", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    swap_dao->calls.clear();
    spot_dao->calls.clear();
    // Each cancel ends the order at once, with nothing filled.
    for (const Json& id : c.cancels) {
      swap_dao->order_replies.push_back(support::fake_order_dao::order_with(id, std::string("canceled")));
    }
    grid->funding_rate.reset();
    buying->perp.bid_order_id = "f-buy";
    selling->perp.ask_order_id = "f-sell";
    funding->rate = c.rate;
    run(grid->update_funding_rate());
    EXPECT_EQ(grid->funding_rate, std::optional<double>(c.rate));
    EXPECT_EQ(cancelled(), c.cancels);
    // The spot order stands whatever the sign.
    EXPECT_EQ(buying->bid_order_id, "s-buy");
    EXPECT_EQ(spot_dao->count("cancel"), 0U);
  }
}

TEST_F(HedgedFunding, AChangeOfSignReplacesEveryLevelsOrders) {
  grid->funding_rate = 0.0001;
  funding->rate = -0.0001;
  spot_dao->order_replies.push_back(support::fake_order_dao::order_with("s-buy", std::string("canceled")));
  swap_dao->order_replies.push_back(support::fake_order_dao::order_with("f-buy", std::string("canceled")));
  swap_dao->order_replies.push_back(support::fake_order_dao::order_with("f-sell", std::string("canceled")));
  run(grid->update_funding_rate());
  EXPECT_EQ(spot_dao->count("cancel"), 1U);
  EXPECT_EQ(cancelled(), (std::vector<Json>{Json("f-buy"), Json("f-sell")}));
  EXPECT_TRUE(buying->bid_order_id.empty());
  EXPECT_TRUE(selling->perp.ask_order_id.empty());
  // The same sign again, with the contract order on its side's first level: nothing moves.
  selling->perp.ask_order_id = "f-sell-2";
  swap_dao->calls.clear();
  funding->rate = 0.0002;
  grid->funding_rate = 0.0001;
  run(grid->update_funding_rate());
  EXPECT_TRUE(cancelled().empty());
}

// While the sign holds, a buy-back belongs on the buying level nearest the
// market (the highest buy at or below the last price), wherever that level
// stands in the book: a level re-keyed at its completion is filed last, and
// the buying levels above the market rest nothing.
TEST_F(HedgedFunding, WhileTheSignHoldsTheBuyBackBelongsOnTheHighestBuy) {
  struct Case {
    const char* name;
    bool on_highest;
    std::size_t cancels;
    // The order pass, or one level's work, is under way: the levels are half placed.
    bool pass_under_way = false;
    bool level_locked = false;
    // Buying levels at 2000 and 2100 stand above the market at 1950, empty.
    bool empty_above = false;
  };
  for (const Case c : {Case{"on the highest buy, filed last: stays", true, 0U},
                       Case{"on a lower buy: every order is placed again", false, 1U},
                       Case{"on a lower buy while the order pass places: left to the next reading", false, 0U, true},
                       Case{"on a lower buy while a level is worked: left to the next reading", false, 0U, false,
                            true},
                       Case{"on the highest buy below the market, empty buys above it: stays", true, 0U, false, false,
                            true},
                       Case{"on a lower buy, empty buys above the market: every order is placed again", false, 1U,
                            false, false, true}}) {
    SCOPED_TRACE(c.name);
    grid->check_order_lock = c.pass_under_way;
    grid->all_order_lock.clear();
    if (c.level_locked) grid->all_order_lock.insert("6");
    grid->order_list.erase("2");
    grid->last_price = c.empty_above ? 1950 : 0;
    if (c.empty_above) {
      add("3", "0")->bid_price = 2000;
      add("4", "0")->bid_price = 2100;
    }
    buying->bid_order_id.clear();
    buying->perp.bid_order_id.clear();
    buying->bid_price = 1800;
    const LevelPtr highest = add("6", "0");
    (c.on_highest ? highest : buying)->perp.bid_order_id = "f-buy";
    swap_dao->calls.clear();
    swap_dao->order_replies.push_back(support::fake_order_dao::order_with("f-buy", std::string("canceled")));
    grid->funding_rate = -0.0001;
    funding->rate = -0.0002;
    run(grid->update_funding_rate());
    EXPECT_EQ(cancelled().size(), c.cancels);
    grid->order_list.erase("6");
    grid->order_list.erase("3");
    grid->order_list.erase("4");
    swap_dao->order_replies.clear();
  }
  grid->check_order_lock = false;
  grid->all_order_lock.clear();
}

TEST_F(HedgedFunding, BooksEachPaymentOnceFromTheGridsCreation) {
  const std::int64_t created = *grid->create_time * 1000;
  funding->lists = Json::array({
      {{"symbol", "BTCUSDT"}, {"type", "fund"}, {"time", created - 1000}, {"income", "5"}},
      {{"symbol", "BTCUSDT"}, {"type", "fund"}, {"time", created + 2000}, {"income", "0.25"}},
      {{"symbol", "BTCUSDT"}, {"type", "fund"}, {"time", created + 1000}, {"income", "-0.05"}},
      {{"symbol", "ETHUSDT"}, {"type", "fund"}, {"time", created + 3000}, {"income", "9"}},
      {{"symbol", "BTCUSDT"}, {"type", "fund"}, {"time", created + 4000}, {"income", "x"}},
  });
  run(grid->update_funding_rate());
  EXPECT_DOUBLE_EQ(grid->fund_profit.get<double>(), 0.2);
  EXPECT_EQ(grid->fund_time, created + 2000);
  run(grid->update_funding_rate());
  EXPECT_DOUBLE_EQ(grid->fund_profit.get<double>(), 0.2);
  run(grid->send_info(true, true));
  const auto records = channel->of_type("hedgedGridInfo");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back()["fundProfit"], "0.2");
  EXPECT_EQ(records.back()["fundTime"], std::to_string(created + 2000));
}

class HedgedReset : public HedgedGridFixture {};

TEST_F(HedgedReset, ChecksEveryValueBeforeKeepingAny) {
  struct Case {
    const char* name;
    Json params;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"bad trigger type", Json{{"triggerType", "le"}, {"limitOrderNumber", 9}}, "参数triggerType有误"},
      {"trigger price 0", Json{{"triggerType", "gt"}, {"triggerPrice", 0}}, "参数triggerPrice有误"},
      {"loss at the profit", Json{{"profitPrice", 2000}, {"lossPrice", 2000}}, "止盈价格需要大于止损价格"},
      {"sell flag as a number", Json{{"sellWhenStopped", 1}}, "参数sellWhenStopped有误"},
      {"negative limit", Json{{"limitOrderNumber", -1}}, "参数limitOrderNumber有误"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_grid();
    grid->sell_when_stopped = "0";
    try {
      run(grid->reset_conf(c.params));
      ADD_FAILURE() << "accepted";
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_message(), *c.refusal);
    }
    EXPECT_EQ(grid->max_order_number, 5);
    EXPECT_EQ(grid->trigger_type, "");
    EXPECT_EQ(grid->profit_price, 0);
  }
}

TEST_F(HedgedReset, KeepsTheNewValuesAndReports) {
  figures.price_precision = 1;
  bare_grid();
  run(grid->reset_conf(Json{{"profitPrice", "2207.46"}, {"limitOrderNumber", 7}, {"sellWhenStopped", "1"}}));
  EXPECT_DOUBLE_EQ(grid->profit_price.get<double>(), 2207.5);
  EXPECT_EQ(grid->max_order_number, 3);
  EXPECT_EQ(grid->sell_when_stopped, "1");
  run(grid->reset_conf(Json{{"limitOrderNumber", 0}}));
  EXPECT_EQ(grid->limit_order_number, 0);
  EXPECT_EQ(grid->max_order_number, 3);
  advance(1);
  EXPECT_FALSE(channel->of_type("hedgedGridInfo").empty());
}

TEST_F(HedgedReset, ClearingTheTriggerStartsAWaitingGrid) {
  bare_grid();
  grid->trigger_type = "lt";
  grid->trigger_price = 1800.0;
  grid->is_triggered = "0";
  grid->strategy_status = "waitTrigger";
  // A trigger type left out keeps the trigger.
  run(grid->reset_conf(Json{{"triggerPrice", 1700}}));
  EXPECT_EQ(grid->trigger_type, "lt");
  EXPECT_EQ(grid->trigger_price, 1800.0);
  EXPECT_EQ(grid->is_triggered, "0");
  run(grid->reset_conf(Json{{"triggerType", ""}, {"triggerPrice", 1700}}));
  EXPECT_EQ(grid->trigger_type, "");
  EXPECT_EQ(grid->trigger_price, 1800.0);
  EXPECT_EQ(grid->is_triggered, "1");
  EXPECT_EQ(grid->strategy_status, "running");
  ASSERT_EQ(runner->start_responses.size(), 1U);
}

}  // namespace
