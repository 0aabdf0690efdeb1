// The price-mode loop with scripted hooks on a real order object: sizing of
// each pass, the quiet end on the pair's limits, the totals and average,
// retries without an order id, stopping, and errors of any step ending the
// run with the fills already made.
#include "dao_v2/common/orders/base_handler.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/number_util.h"
#include "lib/time_util.h"
#include "support/fake_order_dao.h"
#include "support/price_mode_fixture.h"

namespace {

using dao_v2::common::orders::base_handler::BaseHandler;
using lib::Json;
using model::order_model::Order;
using support::price_mode_fixture::order_record;

// Hooks played from the test: a price per pass, an order id per placement,
// and a watch that finishes the order with the pass's scripted fill.
class ScriptedHandler : public BaseHandler {
 public:
  using BaseHandler::BaseHandler;

  struct Placement {
    Json price;
    Json amount;
    double time;
  };
  std::vector<Placement> placements;
  int price_calls = 0;
  int check_calls = 0;

  // Pass number (from 0) to price; default 100.
  std::function<Json(int)> price = [](int) { return Json(100.0); };
  // Pass number to placed record; default an order with id "o<pass>".
  std::function<std::optional<Order>(int)> place = [](int pass) {
    return std::optional<Order>(support::fake_order_dao::order_with("o" + std::to_string(pass)));
  };
  // What each pass's order fills before it ends (cancelled when partial); missing: all of it.
  std::vector<double> fills;
  // Pass number to watched record; default the scripted fill, finished.
  std::function<std::optional<Order>(int, const Json&)> check;

  asio::awaitable<Json> get_price(Json, bool, bool) override {
    co_return price(price_calls++);
  }
  asio::awaitable<std::optional<Order>> create_order(Json price_, Json amount, bool, bool, std::string) override {
    placements.push_back({price_, amount, lib::time_util::steady_seconds()});
    co_return place(static_cast<int>(placements.size()) - 1);
  }
  asio::awaitable<std::optional<Order>> check_order(Json order_id, Json price_, bool, bool) override {
    ++check_calls;
    const int pass = static_cast<int>(placements.size()) - 1;
    if (check) co_return check(pass, order_id);
    const double wanted = lib::number_util::get_number(placements.back().amount).value_or(0);
    const double filled = pass < static_cast<int>(fills.size()) ? fills[pass] : wanted;
    const char* state = filled < wanted ? "canceled" : "closed";
    co_return order_record(order_id, state, filled, price_);
  }
};

class BaseHandlerTest : public support::price_mode_fixture::PriceModeFixture<> {
 protected:
  void SetUp() override {
    PriceModeFixture::SetUp();
    order->min_amount = 0.01;
    handler = std::make_unique<ScriptedHandler>(order.get());
  }
  Json run_loop(Json sheet, Json trade = nullptr, Json amount = nullptr) {
    return run(handler->handler_create_order(100.0, sheet, trade, amount, true, false, ""));
  }
  std::vector<double> placed_amounts() const {
    std::vector<double> amounts;
    for (const auto& p : handler->placements) amounts.push_back(lib::number_util::get_number(p.amount).value_or(-1));
    return amounts;
  }
  std::unique_ptr<ScriptedHandler> handler;
};

double number(const Json& value) { return lib::number_util::get_number(value).value_or(-1); }

TEST_F(BaseHandlerTest, EachPassSizesWhatIsMissingUntilThePairRefusesTheRest) {
  struct Case {
    const char* name;
    Json sheet, trade, amount;
    std::optional<double> min_amount, max_amount, min_cost;
    std::vector<double> fills;
    std::vector<double> placed;
    double total_sheet;
  };
  const std::vector<Case> cases = {
      {"sheet, remainder rounded down", 0.5, nullptr, nullptr, 0.01, {}, {}, {0.1234}, {0.5, 0.3766}, 0.5},
      {"sheet rounded down at the start", 1.00009, nullptr, nullptr, 0.01, {}, {}, {}, {1.0}, 1.0},
      {"sheet wins over value and coin", 0.3, 1000, 5, 0.01, {}, {}, {}, {0.3}, 0.3},
      {"coin amount", nullptr, nullptr, 2, 0.01, {}, {}, {1.5}, {2, 0.5}, 2},
      {"quote value at the pass's price", nullptr, 250, nullptr, 0.01, {}, {}, {1}, {2.5, 1.5}, 2.5},
      {"nothing asked for", nullptr, nullptr, nullptr, 0.01, {}, {}, {}, {}, 0},
      {"above the pair's maximum", 5, nullptr, nullptr, 0.01, 2.0, {}, {}, {}, 0},
      {"cancelled unfilled: the whole remainder again", 1, nullptr, nullptr, 0.01, {}, {}, {0, 0.4}, {1, 1, 0.6}, 1},
      {"remainder below the minimum size", 1, nullptr, nullptr, 0.1, {}, {}, {0.95}, {1}, 0.95},
      {"no limits: nothing left ends it", 1, nullptr, nullptr, {}, {}, {}, {}, {1}, 1},
      {"remainder below the minimum value", 1, nullptr, nullptr, {}, {}, 50.0, {0.7}, {1}, 0.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handler = std::make_unique<ScriptedHandler>(order.get());
    handler->fills = c.fills;
    order->min_amount = c.min_amount;
    order->max_amount = c.max_amount;
    order->min_cost = c.min_cost;
    const Json result = run_loop(c.sheet, c.trade, c.amount);
    EXPECT_EQ(placed_amounts(), c.placed);
    EXPECT_DOUBLE_EQ(number(result["sheet"]), c.total_sheet);
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["one_error"], nullptr);
    EXPECT_EQ(result["other"], 0);
  }
}

TEST_F(BaseHandlerTest, ResultTotalsTheFillsAndAveragesTheirPrice) {
  handler->price = [](int pass) { return Json(pass == 0 ? 100.0 : 102.0); };
  handler->fills = {1, 1};
  order->price_precision = 0;
  const Json result = run_loop(2);
  ASSERT_EQ(handler->placements.size(), 2u);
  EXPECT_EQ(handler->placements[1].price, 102.0);  // priced afresh each pass
  EXPECT_EQ(result, (Json{{"success", true}, {"price", 101.0}, {"sheet", 2.0}, {"amount", 2.0}, {"use", 202.0},
                          {"fee", 0.0}, {"rebate", 0.0}, {"other", 0}, {"one_error", nullptr}}));
}

TEST_F(BaseHandlerTest, AStoppingObjectPlacesNothing) {
  order->is_stopping = true;
  const Json result = run_loop(1);
  EXPECT_EQ(handler->price_calls, 0);
  EXPECT_EQ(result, (Json{{"success", true}, {"price", 0}, {"sheet", 0}, {"amount", 0}, {"use", 0}, {"fee", 0},
                          {"rebate", 0}, {"other", 0}, {"one_error", nullptr}}));
}

TEST_F(BaseHandlerTest, WithoutAnOrderIdThePassStartsAgainAfterOneSecond) {
  handler->place = [](int pass) -> std::optional<Order> {
    if (pass == 0) return std::nullopt;
    return support::fake_order_dao::order_with("o1");
  };
  const Json result = run_loop(1);
  ASSERT_EQ(handler->placements.size(), 2u);
  EXPECT_DOUBLE_EQ(handler->placements[1].time - handler->placements[0].time, 1.0);
  EXPECT_EQ(handler->check_calls, 1);
  EXPECT_DOUBLE_EQ(number(result["sheet"]), 1.0);
}

TEST_F(BaseHandlerTest, WithoutAPriceNothingIsPlacedAndThePassStartsAgainAfterOneSecond) {
  handler->price = [](int pass) { return pass < 2 ? Json(nullptr) : Json(100.0); };
  const Json result = run_loop(1);
  ASSERT_EQ(handler->placements.size(), 1u);
  EXPECT_EQ(handler->placements[0].price, 100.0);
  EXPECT_DOUBLE_EQ(handler->placements[0].time, support::order_fixture::START + 2);
  EXPECT_DOUBLE_EQ(number(result["sheet"]), 1.0);
}

TEST_F(BaseHandlerTest, StoppingWhileWatchingLeavesTheOrderUnaccounted) {
  handler->check = [this](int, const Json& order_id) {
    order->is_stopping = true;
    return std::optional<Order>(order_record(order_id, "open", 0.5, 100.0));
  };
  const Json result = run_loop(1);
  EXPECT_EQ(handler->check_calls, 1);
  EXPECT_EQ(result["sheet"], 0);
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(dao->count("cancel"), 0u);
}

TEST_F(BaseHandlerTest, APlacementThatRaisesEndsTheRunWithoutCountingAnOrderTwice) {
  for (int failing_pass : {0, 1}) {
    SCOPED_TRACE(failing_pass);
    handler = std::make_unique<ScriptedHandler>(order.get());
    handler->fills = {0.4};
    handler->place = [failing_pass](int pass) -> std::optional<Order> {
      if (pass == failing_pass) throw std::runtime_error("placing broke");
      return support::fake_order_dao::order_with("o" + std::to_string(pass));
    };
    const Json result = run_loop(1);
    EXPECT_EQ(handler->placements.size(), static_cast<std::size_t>(failing_pass + 1));
    EXPECT_EQ(handler->check_calls, failing_pass);
    EXPECT_EQ(result["success"], false);
    EXPECT_EQ(result["one_error"], "placing broke");
    EXPECT_DOUBLE_EQ(number(result["sheet"]), failing_pass == 0 ? 0 : 0.4);
    EXPECT_DOUBLE_EQ(number(result["use"]), failing_pass == 0 ? 0 : 40.0);
  }
}

TEST_F(BaseHandlerTest, AnErrorOfAnyStepKeepsTheFillsAlreadyMade) {
  // Each case breaks one step of the second pass, after a first pass filled 0.4.
  struct Case {
    const char* step;
    std::function<void(ScriptedHandler&)> arrange;
  };
  const std::vector<Case> cases = {
      {"pricing",
       [](ScriptedHandler& h) {
         h.price = [](int pass) -> Json {
           if (pass == 1) throw std::runtime_error("broken step");
           return 100.0;
         };
       }},
      {"sizing",
       [this](ScriptedHandler& h) {
         h.price = [this](int pass) -> Json {
           if (pass == 1) order->amount_precision = std::nullopt;
           return 100.0;
         };
       }},
      {"id recovery",
       [this](ScriptedHandler& h) {
         h.place = [this](int pass) -> std::optional<Order> {
           if (pass == 0) return support::fake_order_dao::order_with("o0");
           order->dao = nullptr;  // the client id cannot be looked up
           return support::fake_order_dao::order_with_client_id("c1");
         };
       }},
      {"watching",
       [](ScriptedHandler& h) {
         h.check = [](int pass, const Json& order_id) -> std::optional<Order> {
           if (pass == 1) throw std::runtime_error("broken step");
           return order_record(order_id, "canceled", 0.4, 100.0);
         };
       }},
      {"accounting",
       [this](ScriptedHandler& h) {
         h.check = [this](int pass, const Json& order_id) -> std::optional<Order> {
           Order record = order_record(order_id, "canceled", 0.4, 100.0);
           if (pass == 1) {
             record.fee_type = nullptr;  // fees from the fills, which cannot be read
             order->dao = nullptr;
           }
           return record;
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    order->dao = dao;
    order->amount_precision = 4;
    handler = std::make_unique<ScriptedHandler>(order.get());
    handler->fills = {0.4};
    c.arrange(*handler);
    const Json result = run_loop(1);
    EXPECT_EQ(result["success"], false);
    EXPECT_TRUE(result["one_error"].is_string()) << result["one_error"];
    EXPECT_DOUBLE_EQ(number(result["sheet"]), 0.4);
    EXPECT_DOUBLE_EQ(number(result["amount"]), 0.4);
    EXPECT_DOUBLE_EQ(number(result["use"]), 40.0);
    EXPECT_DOUBLE_EQ(number(result["price"]), 100.0);
  }
}

TEST_F(BaseHandlerTest, TheHandlersDoNotKeepTheirOrderObjectAliveButARunDoes) {
  std::weak_ptr<dao_v2::common::order_base::OrderBase> watched = order;
  auto own = std::make_shared<dao_v2::common::order_base::OrderBase>(std::weak_ptr<void>(), channel, "ethusdt:binance");
  std::weak_ptr<dao_v2::common::order_base::OrderBase> alone = own;
  own.reset();
  EXPECT_TRUE(alone.expired());

  // The run outlives the caller's reference: it waits one second (no id) with the object dropped.
  handler->place = [](int pass) -> std::optional<Order> {
    if (pass == 0) return std::nullopt;
    return support::fake_order_dao::order_with("o1");
  };
  ScriptedHandler* scripted = handler.get();
  order->over_order_handler = std::move(handler);
  std::optional<Json> result;
  asio::co_spawn(
      *loop,
      [&, scripted]() -> asio::awaitable<void> {
        result = co_await scripted->handler_create_order(100.0, 1, nullptr, nullptr, true, false, "");
      },
      asio::detached);
  loop->restart();
  loop->poll();
  order.reset();
  EXPECT_FALSE(watched.expired());
  EXPECT_TRUE(clock.run_until(*loop, [&] { return result.has_value(); }));
  EXPECT_DOUBLE_EQ(number((*result)["sheet"]), 1.0);
  EXPECT_TRUE(watched.expired());
}

}  // namespace
