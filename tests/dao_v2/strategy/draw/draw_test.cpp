// The drawn-line order on BTC/USDT (spot) over the scripted order object, in
// virtual time: its set-up checks, the size of its market order, the
// take-profit and stop-loss prices as prices, distances and ratios, the one
// close when the market reaches one, a lost placement answer, the expiry and
// a start that fails.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dao_v2/strategy/draw/draw.h"
#include "exchange/socket_dao.h"
#include "support/engine_context.h"
#include "support/iceberg_fixture.h"
#include "support/spot_grid_fixture.h"

namespace {

using dao_v2::strategy::draw::draw::Draw;
using lib::Json;
using support::iceberg_fixture::TipDao;
using support::spot_grid_fixture::API_KEY;
using support::spot_grid_fixture::IDENTIFIER;

bool no_id(const Json& id) { return id.is_null() || id == ""; }

Json fresh_params(const Json& change = Json::object()) {
  Json params{{"identifier", IDENTIFIER}, {"api_key_id", API_KEY}, {"op", "open"}, {"order_side", "bid"},
              {"total_amount", 1}};
  for (const auto& [key, value] : change.items()) {
    if (value.is_null()) {
      params.erase(key);
    } else {
      params[key] = value;
    }
  }
  return params;
}

// The resting orders of the iceberg's double, and the fills of each as the
// venue lists them: one fill of the filled part at its average, the fee taken
// from the coin bought (0.1 %).
class FillingDao : public TipDao {
 public:
  using TipDao::TipDao;
  asio::awaitable<std::vector<model::order_trade::OrderTradeModel>> _get_order_trade(Json order_id) override {
    std::vector<model::order_trade::OrderTradeModel> list;
    const auto found = orders.find(order_id.is_string() ? order_id.get<std::string>() : std::string());
    if (found == orders.end() || !(found->second.filled.get<double>() > 0)) co_return list;
    model::order_trade::OrderTradeModel fill;
    fill.trade_id = "f-" + found->first;
    fill.order_id = found->first;
    fill.side = "bid";
    fill.price = found->second.average_price;
    fill.amount = found->second.filled;
    fill.fee = -found->second.filled.get<double>() * 0.001;
    fill.fee_type = 1;  // in the coin
    list.push_back(fill);
    co_return list;
  }
};

class DrawTest : public support::spot_grid_fixture::SpotPairFixture {
 protected:
  void SetUp() override {
    tips = std::make_shared<FillingDao>(channel, IDENTIFIER, API_KEY);
    dao = tips;
    SpotPairFixture::SetUp();
    // A stream client without an exchange stream: the subscriptions only register.
    dao->exchange = support::in_engine(std::make_shared<exchange::socket_dao::SocketDao>(nullptr, Json(IDENTIFIER)),
                                       runner->engine);
  }
  std::shared_ptr<Draw> make_draw(Json params = fresh_params()) {
    draw = std::make_shared<Draw>(std::move(params), runner, Json("draw-1"));
    draw->conn_dao = channel;
    support::spot_grid_fixture::script_spot_factory(*draw, figures, dao, order);
    return draw;
  }
  // Set up and running, as a start leaves it.
  std::shared_ptr<Draw> running_draw(Json params = fresh_params()) {
    make_draw(std::move(params));
    run(draw->init());
    draw->core.run_state = true;
    return draw;
  }
  void pass(double price) {
    push_ticker(price);
    run(draw->check_ratio_pass());
  }
  // The placement the market order or the close became, in order.
  const std::vector<dao_v2::exchange::order_intent::OrderIntent>& placed() const { return tips->placed; }
  std::string only_order_id() const { return "t-" + std::to_string(tips->next); }
  std::shared_ptr<void> kept_alive() const override { return draw; }

  std::shared_ptr<TipDao> tips;
  std::shared_ptr<Draw> draw;
};

TEST_F(DrawTest, SetUpRefusesBadParametersAndTurnsSettingsOff) {
  struct Refused {
    Json change;
    const char* message;
  };
  const std::vector<Refused> refused = {
      {{{"identifier", nullptr}, {"order_side", "buy"}}, "参数identifier有误"},
      {{{"order_side", "buy"}}, "参数order_side有误"},
      {{{"total_amount", "abc"}, {"total_trade", "0"}}, "参数total_amount / total_trade / free_percent有误"},
      {{{"profit_price", 100}, {"loss_diff", -1}}, "参数loss_diff有误"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.message);
    const auto failure = refusal_of(make_draw(fresh_params(c.change))->init());
    EXPECT_EQ(failure.message, c.message);
    EXPECT_EQ(failure.code, 10016);
  }
  // A close carries no take-profit or stop-loss; a setting of 0 is off.
  running_draw(fresh_params({{"op", "close"}, {"profit_price", 100}}));
  EXPECT_FALSE(draw->has_profit_loss);
  EXPECT_FALSE(draw->profit_price);
  running_draw(fresh_params({{"op", "OPEN"}, {"profit_price", 0}, {"loss_ratio", 0.02}, {"expire_time", "-5"}}));
  EXPECT_EQ(draw->op, "open");
  EXPECT_TRUE(draw->has_profit_loss);
  EXPECT_FALSE(draw->profit_price);
  EXPECT_EQ(draw->loss_ratio, 0.02);
  EXPECT_EQ(draw->expire_time, 0);
  // A drawn line has no trigger.
  EXPECT_EQ(refusal_of(draw->trigger(Json::object())).code, 10030);
  // A reset that would leave no size changes nothing.
  draw->total_amount = 0;
  const auto failure = refusal_of(draw->reset_conf(Json{{"total_trade", 0}, {"expire_time", 99}}));
  EXPECT_EQ(failure.code, 10016);
  EXPECT_EQ(draw->expire_time, 0);
}

TEST_F(DrawTest, TheOrderSizeFollowsTheFirstSizeGiven) {
  struct Case {
    const char* name;
    Json sizes;
    double usdt;
    std::optional<double> amount;  // the market order's size; none: nothing placed
    const char* fail_key;
  };
  const std::vector<Case> cases = {
      // 10000 USDT buys 100 BTC at 100; the share decides over the quantity.
      {"share of the free size", {{"free_percent", 0.5}, {"total_amount", 2}}, 10000, 50.0, nullptr},
      {"share cut down", {{"free_percent", 0.333333}, {"total_amount", 0}}, 100, 0.33333, nullptr},
      {"quantity cut down", {{"total_amount", 0.1234567}}, 10000, 0.12345, nullptr},
      {"quote value", {{"total_amount", 0}, {"total_trade", 250}}, 10000, 2.5, nullptr},
      {"quantity cut to nothing", {{"total_amount", 0.000001}}, 10000, std::nullopt, "orderNotEnoughBalance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tips->placed.clear();
    channel->warnings.clear();
    set_free_balance(c.usdt, 0);
    running_draw(fresh_params(c.sizes));
    pass(100);
    if (c.amount) {
      ASSERT_EQ(placed().size(), 1u);
      EXPECT_DOUBLE_EQ(lib::number_util::get_number(placed()[0].amount).value_or(0), *c.amount);
      EXPECT_EQ(draw->order_id, only_order_id());
      EXPECT_TRUE(draw->core.run_state);
    } else {
      EXPECT_TRUE(placed().empty());
      EXPECT_EQ(warnings_of(c.fail_key).size(), 1u);
      EXPECT_FALSE(draw->core.run_state);
      EXPECT_EQ(draw->strategy_status, "processError");
    }
  }
}

// The trigger prices of a fill at 100, at two places, away from the fill.
TEST_F(DrawTest, TakeProfitAndStopLossComeAsPricesDistancesOrRatios) {
  struct Case {
    const char* name;
    const char* side;
    Json settings;
    std::optional<double> profit;
    std::optional<double> loss;
  };
  const std::vector<Case> cases = {
      {"prices", "bid", {{"profit_price", 110.5}, {"loss_price", 90.25}}, 110.5, 90.25},
      {"a price leaves the ratio out", "bid", {{"profit_price", 110}, {"loss_ratio", 0.02}}, 110.0, std::nullopt},
      {"long distances", "bid", {{"profit_diff", 5.555}, {"loss_diff", 3.333}}, 105.56, 96.66},
      {"short distances", "ask", {{"profit_diff", 5.555}, {"loss_diff", 3.333}}, 94.44, 103.34},
      {"long ratios", "bid", {{"profit_ratio", 0.05}, {"loss_ratio", 0.03}}, 105.0, 97.0},
      {"short ratios", "ask", {{"profit_ratio", 0.05}, {"loss_ratio", 0.125}}, 95.0, 112.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json params = fresh_params(c.settings);
    params["order_side"] = c.side;
    running_draw(params);
    draw->order_id = "t-0";
    draw->finish_price = 100;
    draw->close_sheet = 1;
    run(draw->handler_stop(std::nullopt, std::nullopt, 100));
    EXPECT_EQ(draw->check_profit_price, c.profit);
    EXPECT_EQ(draw->check_loss_price, c.loss);
    EXPECT_TRUE(placed().empty());
  }
}

// The whole life of a guarded buy: one market order, its fill, the prices
// fixed from it, a pass inside them, the take-profit reached through a
// trade's high, one market sell at 0.3 % under it, and the end as a success.
TEST_F(DrawTest, AFilledBuyClosesOnceAtTheFirstThresholdReachedAndEnds) {
  set_free_balance(10000, 0);
  running_draw(fresh_params({{"profit_ratio", 0.05}, {"loss_ratio", 0.03}}));
  pass(100);
  ASSERT_EQ(placed().size(), 1u);
  const std::string opening = only_order_id();
  tips->fill(opening, 1, 100);
  tips->orders.at(opening).amount = 1;
  tips->orders.at(opening).side = "bid";
  dao->cache_balance_data["btc"] = Json{{"total", 1}, {"free", 1}};
  pass(100);
  ASSERT_EQ(draw->finish_price, 100);
  EXPECT_EQ(draw->finish_sheet, 1);
  EXPECT_EQ(draw->close_sheet, 0.999);  // net of the fee taken from the coin
  pass(101);  // fixes 105 and 97, reaches neither
  EXPECT_EQ(draw->check_profit_price, 105);
  EXPECT_EQ(draw->check_loss_price, 97);
  EXPECT_EQ(placed().size(), 1u);
  draw->on_trades(IDENTIFIER, support::spot_grid_fixture::trades_at({104, 105, 96}, time.now()));
  pass(104);
  ASSERT_EQ(placed().size(), 2u);
  EXPECT_EQ(draw->stop_type, "profit");
  EXPECT_EQ(draw->stop_order_id, only_order_id());
  EXPECT_DOUBLE_EQ(lib::number_util::get_number(placed()[1].amount).value_or(0), 0.999);
  EXPECT_DOUBLE_EQ(lib::number_util::get_number(placed()[1].price).value_or(0), 104.69);
  pass(90);
  EXPECT_EQ(placed().size(), 2u);
  EXPECT_FALSE(draw->core.run_state);
  EXPECT_EQ(draw->strategy_status, "profitSuccess");
  EXPECT_EQ(warnings_of("profitSuccess").size(), 1u);
  const Json record = channel->of_type("drawInfo").back();
  EXPECT_EQ(record.size(), 29u);
  EXPECT_EQ(record["usedPP"], 105);
  EXPECT_EQ(record["stop_order_id"], only_order_id());
}

// A placement answered with its client id only: found by it, one order; an
// exchange that does not tell leaves it pending, and the next passes ask
// again instead of placing a second order.
TEST_F(DrawTest, ALostAnswerIsResolvedByItsClientIdAndNeverPlacedTwice) {
  running_draw();
  tips->lost_answers = 1;
  pass(100);
  EXPECT_EQ(placed().size(), 1u);
  EXPECT_EQ(draw->order_id, only_order_id());

  tips->placed.clear();
  running_draw();
  tips->lost_answers = 1;
  tips->silent_lookups = true;
  pass(100);
  pass(100);
  EXPECT_EQ(placed().size(), 1u);
  EXPECT_TRUE(draw->order_id.is_null());
  EXPECT_TRUE(draw->pending_client_id);
  EXPECT_TRUE(draw->core.run_state);
  tips->silent_lookups = false;
  pass(100);
  EXPECT_EQ(placed().size(), 1u);
  EXPECT_EQ(draw->order_id, only_order_id());
}

TEST_F(DrawTest, APlacementRefusedEndsFailedWithItsMessage) {
  running_draw();
  tips->refusals = 2;
  pass(100);
  EXPECT_TRUE(draw->order_id.is_null());
  const auto failed = warnings_of("orderFail");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error"], "余额不足");
  EXPECT_EQ(draw->fail_message, "下单有误, 余额不足");
  EXPECT_FALSE(draw->core.run_state);
}

// A cancelled or missing order is believed on the third check in a row; one
// that finished with nothing filled ends failed, never as done.
TEST_F(DrawTest, AnOrderCancelledWithoutAFillEndsFailed) {
  struct Case {
    const char* name;
    std::vector<const char*> states;  // what the checks read, in order
    bool failed;
  };
  const std::vector<Case> cases = {
      {"cancelled twice, then open", {"canceled", "canceled", "open"}, false},
      {"cancelled three times", {"canceled", "canceled", "canceled"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel->warnings.clear();
    running_draw(fresh_params({{"profit_diff", 1}}));
    pass(100);
    const std::string placed_id = only_order_id();
    for (const char* state : c.states) {
      tips->orders.at(placed_id).state = state;
      run(draw->check_order());
    }
    EXPECT_EQ(draw->cancel_order_number, c.failed ? 3 : 0);
    EXPECT_FALSE(draw->finish_price);
    EXPECT_EQ(warnings_of("orderFail").size(), c.failed ? 1u : 0u);
    EXPECT_EQ(draw->core.run_state, !c.failed);
  }
}

TEST_F(DrawTest, AnExpiredOrderEndsWithItsStatusAndPlacesNothing) {
  running_draw(fresh_params({{"expire_time", static_cast<std::int64_t>(support::spot_grid_fixture::START) - 1}}));
  pass(100);
  EXPECT_TRUE(placed().empty());
  EXPECT_EQ(warnings_of("expired").size(), 1u);
  EXPECT_EQ(draw->stop_msg_key, "expired");
  EXPECT_EQ(draw->fail_message, "画线下单到期");
  EXPECT_FALSE(draw->core.run_state);
}

// The run from start to close report: a start step that fails is an error
// stop that still releases what it took and answers the runner once.
TEST_F(DrawTest, AFailedStartAnswersTheRunnerWithAnErrorStop) {
  make_draw();
  run(draw->init());
  order->restart_fails = true;
  run(draw->start());
  ASSERT_EQ(runner->close_responses.size(), 1u);
  const Json stop = runner->close_responses[0].stop_params;
  EXPECT_EQ(stop["error"], true);
  EXPECT_EQ(stop["strategy_status"], "processError");
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  EXPECT_EQ(order->closes, 1);
  EXPECT_FALSE(draw->core.run_state);
  EXPECT_TRUE(draw->all_process.empty());
}

// An unguarded order ends as done once placed and checked; the host's stop
// ends it as cancelled, neither as an error.
TEST_F(DrawTest, AStartRunsToItsCloseReport) {
  make_draw();
  run(draw->init());
  push_ticker(100);
  bool done = false;
  in_background(draw->start(), done);
  advance(5);
  EXPECT_EQ(runner->start_responses.size(), 1u);
  ASSERT_EQ(placed().size(), 1u);
  tips->fill(only_order_id(), 1, 100);
  for (int i = 0; i < 120 && !done; ++i) advance(1);
  ASSERT_TRUE(done);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_EQ(runner->close_responses[0].stop_params["error"], false);
  EXPECT_EQ(runner->close_responses[0].stop_params["strategy_status"], "drawOrderSuccess");
  EXPECT_EQ(warnings_of("finished").size(), 1u);
  EXPECT_EQ(channel->of_type("drawInfo").back()["strategy_status"], "finished");
  EXPECT_EQ(placed().size(), 1u);
}

// The host's stop ends the run as cancelled, no error; a pause is no stop and
// carries no stop key, so the runner reports it as paused.
TEST_F(DrawTest, AStopAndAPauseEndTheRunAsTheRunnerExpects) {
  struct Case {
    const char* name;
    bool pause;
    bool is_stop;
    Json key;
    bool error;
  };
  const std::vector<Case> cases = {{"stop", false, true, "cancelSuccess", false}, {"pause", true, false, nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner->close_responses.clear();
    make_draw(fresh_params({{"profit_price", 150}}));
    run(draw->init());
    push_ticker(100);
    bool done = false;
    in_background(draw->start(), done);
    advance(5);
    ASSERT_EQ(placed().size(), 1u);
    if (c.pause) {
      run(draw->pause());
    } else {
      run(draw->close_process());
    }
    for (int i = 0; i < 60 && !done; ++i) advance(1);
    ASSERT_TRUE(done);
    ASSERT_EQ(runner->close_responses.size(), 1u);
    EXPECT_EQ(runner->close_responses[0].is_stop, c.is_stop);
    EXPECT_EQ(runner->close_responses[0].stop_params["strategy_status"], c.key);
    EXPECT_EQ(runner->close_responses[0].stop_params["error"], c.error);
    tips->placed.clear();
  }
}

// A restart from the last status record goes on where the order stood and
// places nothing it placed before.
TEST_F(DrawTest, ARestartFromTheLastRecordPlacesNothingTwice) {
  struct Case {
    const char* name;
    Json restored;
    std::size_t placed;  // after one pass at 2.6
    const char* status;  // after it; empty: still running
  };
  const Json filled{{"order_id", "123"}, {"finish_price", "2.5"}, {"finish_sheet", 1}, {"close_sheet", 1}};
  Json closed = filled;
  closed["stop_order_id"] = "124";
  closed["stop_type"] = "loss";
  Json unguarded = filled;
  unguarded["profit_price"] = 0;
  const std::vector<Case> cases = {
      {"filled and guarded", filled, 0, ""},
      {"closed by the stop-loss", closed, 0, "lossSuccess"},
      {"filled, unguarded", unguarded, 0, "finished"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tips->placed.clear();
    Json params = fresh_params({{"profit_price", 3}});
    for (const auto& [key, value] : c.restored.items()) params[key] = value;
    running_draw(params);
    EXPECT_EQ(draw->finish_price, 2.5);
    pass(2.6);
    EXPECT_EQ(placed().size(), c.placed);
    EXPECT_EQ(draw->strategy_status, std::string(c.status).empty() ? "" : c.status);
    EXPECT_EQ(draw->core.run_state, std::string(c.status).empty());
  }
  // The guarded one closes what the record says it holds, once.
  Json params = fresh_params({{"profit_price", 3}});
  for (const auto& [key, value] : filled.items()) params[key] = value;
  running_draw(params);
  dao->cache_balance_data["btc"] = Json{{"total", 1}, {"free", 1}};
  pass(3);
  pass(3);
  ASSERT_EQ(placed().size(), 1u);
  EXPECT_EQ(draw->stop_type, "profit");
  EXPECT_EQ(draw->strategy_status, "profitSuccess");
}

// A close whose answer is lost while the exchange says nothing stays pending:
// later passes ask for it, even with the price back inside, and never send a
// second close.
TEST_F(DrawTest, ALostCloseAnswerIsAskedForAndNeverSentTwice) {
  Json params = fresh_params({{"profit_price", 105}, {"order_id", "o-1"}, {"finish_price", 100}, {"close_sheet", 1}});
  running_draw(params);
  dao->cache_balance_data["btc"] = Json{{"total", 1}, {"free", 1}};
  tips->lost_answers = 1;
  tips->silent_lookups = true;
  pass(106);
  ASSERT_EQ(placed().size(), 1u);
  EXPECT_TRUE(draw->pending_close_client_id);
  EXPECT_TRUE(no_id(draw->stop_order_id));
  pass(106);
  pass(100);
  EXPECT_EQ(placed().size(), 1u);
  tips->silent_lookups = false;
  pass(100);
  EXPECT_EQ(placed().size(), 1u);
  EXPECT_EQ(draw->stop_order_id, only_order_id());
  pass(100);
  EXPECT_EQ(draw->strategy_status, "profitSuccess");
  EXPECT_EQ(placed().size(), 1u);
}

}  // namespace
