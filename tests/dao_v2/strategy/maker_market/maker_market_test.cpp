// The maker-market pair's start-up: each leg's values read and checked in
// order, the first bad one refused by its path; the order objects built
// before a refusal are closed. The leg price from the book's best price (or
// the leg's fallback) moved by price steps. The size check at the start, the
// one outcome record, and the run: both legs at once, the rest of a leg at
// market once the other leg closed.
#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/maker_market/maker_market.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "model/market_data.h"
#include "support/spot_grid_fixture.h"

namespace {

using lib::Json;
using model::order_model::Order;
using support::spot_grid_fixture::API_KEY;
using support::spot_grid_fixture::IDENTIFIER;
using support::spot_grid_fixture::ScriptedSpotOrder;
namespace mm = dao_v2::strategy::maker_market::maker_market;

Json good_leg(const char* side) {
  return Json{{"identifier", IDENTIFIER}, {"api_key_id", API_KEY}, {"price_type", "maker"}, {"price_number", 1},
              {"side", side},             {"op", "open"},          {"amount", 0.01}};
}

Json pair_params() { return Json{{"primary", good_leg("bid")}, {"secondary", good_leg("ask")}}; }

// Both legs "limit" at the fixed price 1000, without price steps.
Json fixed_price_params() {
  Json params = pair_params();
  for (const char* name : {"primary", "secondary"}) {
    params[name]["price_type"] = "limit";
    params[name].erase("price_number");
    params[name]["price"] = 1000;
  }
  return params;
}

class MakerMarketInit : public support::spot_grid_fixture::SpotPairFixture {
 protected:
  // The pair over `params`, each order object its factory builds kept in `built`.
  std::shared_ptr<mm::MakerMarket> make(Json params) {
    built.clear();
    auto pair = std::make_shared<mm::MakerMarket>(std::move(params), runner);
    pair->conn_dao = channel;
    pair->order_factory.construct = [this](const dao_v2::common::order_base::OrderClassChoice&,
                                           const dao_v2::common::order_base::OrderArgs& args) {
      auto made = std::make_shared<ScriptedSpotOrder>(args.master, args.conn_dao, args.identifier, args.api_key_id,
                                                      args.request_origin, args.isolated, args.margin_coin);
      made->figures = figures;
      made->fake_dao = dao;
      built.push_back(made);
      return made;
    };
    pair->order_factory.check_account_type = support::spot_grid_fixture::no_account_type_check();
    return pair;
  }
  // Every placement stands, and every order reads filled whole at 1000.
  void fill_every_order() {
    auto next_id = std::make_shared<int>(0);
    dao->on_place = [next_id](const dao_v2::exchange::order_intent::OrderIntent&) -> std::optional<Order> {
      return support::fake_order_dao::order_with(Json("o" + std::to_string(++*next_id)));
    };
    dao->on_call = [this](const support::fake_order_dao::FakeOrderDao::Call& call) {
      if (call.what == "get_order" || call.what == "cancel") {
        dao->order_replies.push_front(support::fake_order_dao::filled_order(
            call.arg.is_string() ? call.arg.get<std::string>() : call.arg.dump(), "buy", 0.01, 1000));
      }
    };
  }

  // Every placement stands and rests unfilled until cancelled, then reads
  // cancelled with nothing filled; the cancels asked for go to `cancelled`.
  void rest_until_cancelled(std::vector<std::string>& cancelled) {
    auto next_id = std::make_shared<int>(0);
    dao->on_place = [next_id](const dao_v2::exchange::order_intent::OrderIntent&) -> std::optional<Order> {
      return support::fake_order_dao::order_with(Json("o" + std::to_string(++*next_id)));
    };
    dao->on_call = [this, &cancelled](const support::fake_order_dao::FakeOrderDao::Call& call) {
      const std::string id = call.arg.is_string() ? call.arg.get<std::string>() : call.arg.dump();
      if (call.what == "cancel") cancelled.push_back(id);
      if (call.what != "get_order") return;
      if (std::find(cancelled.begin(), cancelled.end(), id) == cancelled.end()) {
        dao->order_replies.push_front(support::fake_order_dao::order_with(Json(id), "open"));
      } else {
        dao->order_replies.push_front(support::fake_order_dao::filled_order(id, "buy", 0, 1000, 0, 1, "canceled"));
      }
    };
  }

  // The outcome records ("makerOrderSuccess" / "makerOrderFail") the host was sent.
  std::vector<Json> pair_outcomes() const {
    std::vector<Json> out;
    for (const auto& sent : channel->logs) {
      const Json key = sent.data.value("log_key", Json());
      if (key == "makerOrderSuccess" || key == "makerOrderFail") out.push_back(sent.data);
    }
    return out;
  }

  std::vector<std::shared_ptr<ScriptedSpotOrder>> built;
};

// A leg change on pair_params: `leg`'s `key` set to `value` (null removes it;
// an empty key replaces or removes the whole leg).
Json changed(const char* leg, const char* key, Json value) {
  Json params = pair_params();
  if (std::string(key).empty()) {
    if (value.is_null()) params.erase(leg);
    else params[leg] = value;
  } else if (value.is_null()) {
    params[leg].erase(key);
  } else {
    params[leg][key] = value;
  }
  return params;
}

TEST_F(MakerMarketInit, RefusesTheFirstBadValueByItsPathAndClosesWhatItBuilt) {
  struct Case {
    Json params;
    std::string path;
    std::size_t built;  // order objects built before the refusal
  };
  Json limit_no_steps = changed("primary", "price_type", "limit");
  limit_no_steps["primary"].erase("price_number");
  const std::vector<Case> cases = {
      {changed("primary", "", nullptr), "primary", 0},
      {changed("primary", "api_key_id", nullptr), "primary.api_key_id", 0},
      {changed("primary", "price_type", "market"), "primary.price_type", 1},
      {changed("primary", "price_number", "abc"), "primary.price_number", 1},
      {limit_no_steps,
       "primary.price_number / primary.price", 1},
      {changed("primary", "side", "buy"), "primary.side", 1},
      {changed("primary", "op", "hold"), "primary.op", 1},
      {changed("primary", "amount", "abc"), "primary.amount", 1},
      {changed("secondary", "identifier", nullptr), "secondary.identifier", 1},
      {changed("secondary", "side", "buy"), "secondary.side", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto pair = make(c.params);
    std::optional<exceptions::common_exception::CommonException> refusal;
    try {
      run(pair->init());
    } catch (const exceptions::common_exception::CommonException& e) {
      refusal = e;
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->get_code(), 10016);
    EXPECT_EQ(refusal->params, (Json{{"param", c.path}}));
    EXPECT_EQ(refusal->get_message(), "参数" + c.path + "有误");
    ASSERT_EQ(built.size(), c.built);
    for (const auto& order : built) EXPECT_GE(order->closes, 1);
  }
}

TEST_F(MakerMarketInit, TakesBothLegsWithTheirRecords) {
  struct Case {
    Json params;
    std::optional<double> price_number;
    std::optional<double> price;
    double amount;
  };
  Json limit_price_only = changed("primary", "price_type", "limit");
  limit_price_only["primary"].erase("price_number");
  limit_price_only["primary"]["price"] = "25.3";
  const std::vector<Case> cases = {
      {pair_params(), 1, std::nullopt, 0.01},
      {changed("primary", "price_number", 0), 0, std::nullopt, 0.01},
      {limit_price_only, std::nullopt, 25.3, 0.01},
      // The size is checked against the pair's limits when the pair runs.
      {changed("primary", "amount", "0"), 1, std::nullopt, 0},
      {changed("primary", "amount", -1), 1, std::nullopt, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    auto pair = make(c.params);
    run(pair->init());
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(pair->primary.order, built[0]);
    EXPECT_EQ(pair->secondary.order, built[1]);
    EXPECT_EQ(pair->primary_order, built[0]);
    EXPECT_EQ(built[0]->closes, 0);
    EXPECT_EQ(pair->primary.price_number, c.price_number);
    EXPECT_EQ(pair->primary.price, c.price);
    EXPECT_EQ(pair->primary.amount, c.amount);
    EXPECT_EQ(pair->secondary.side, "ask");
    EXPECT_EQ(pair->primary.state, "open");
    EXPECT_EQ(pair->primary.log, (Json{{"log_key", "orderStateCancel"},
                                       {"name", "BTC/USDT"},
                                       {"log_type", "log"},
                                       {"amount", c.amount},
                                       {"filled", 0}}));
  }
}

TEST_F(MakerMarketInit, BookPriceMovesByPriceStepsAwayFromTheOtherSide) {
  struct Case {
    const char* side;
    std::optional<double> fallback;  // the book is empty: the leg's own best price
    double steps;
    std::optional<double> lot;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {"bid", 100.5, 2, 0.1, 100.3},  {"ask", 100.7, 2, 0.1, 100.9},
      {"bid", 100.5, 0, 0.1, 100.5},  {"ask", 100.7, -1, 0.1, 100.6},
      {"bid", std::nullopt, 1, 0.1, std::nullopt}, {"bid", 100.5, 1, std::nullopt, std::nullopt},
  };
  auto pair = make(pair_params());
  run(pair->init());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.side) + " " + std::to_string(c.steps));
    mm::MakerLeg& leg = pair->primary;
    leg.side = c.side;
    leg.bid_price = c.fallback;
    leg.ask_price = c.fallback;
    leg.order->price_lot = c.lot;
    leg.order->price_precision = 1;
    EXPECT_EQ(pair->book_price(leg, c.steps), c.expected);
  }
}

}  // namespace

namespace {

// The records of the pair's outcome the host was sent.
std::vector<Json> outcomes(const support::spot_grid_fixture::GridChannel& channel) {
  std::vector<Json> out;
  for (const auto& sent : channel.logs) out.push_back(sent.data);
  return out;
}

// The sizes at the start: a size of 0 or less, or one outside the pair's
// limits, is the pair's failure before anything is placed, with the refused
// leg's record and the other leg's as init left it; sizes within the limits
// pass and send nothing.
TEST_F(MakerMarketInit, SizesOutsideThePairsLimitsFailThePairBeforeAnyOrder) {
  struct Case {
    double primary_amount;
    double secondary_amount;
    const char* refused_leg;  // none: both pass
    const char* log_key;
  };
  const std::vector<Case> cases = {
      {0.01, 0.01, nullptr, nullptr},
      {0, 0.01, "primary", "cancelByMinAmount"},
      {-1, 0.01, "primary", "cancelByMinAmount"},
      // 0.00005 BTC at 1000 is below the pair's minimum value of 5.
      {0.01, 0.00005, "secondary", "cancelByMinTrade"},
      {0.01, 0, "secondary", "cancelByMinAmount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.primary_amount) + " / " + std::to_string(c.secondary_amount));
    channel->logs.clear();
    auto pair = make(pair_params());
    run(pair->init());
    pair->primary.amount = c.primary_amount;
    pair->secondary.amount = c.secondary_amount;
    const Json untouched = pair->primary.log;
    const bool passed = pair->check_sizes(1000.0, 1000.0);
    drain();
    EXPECT_EQ(passed, c.refused_leg == nullptr);
    EXPECT_TRUE(dao->placed.empty());
    if (!c.refused_leg) {
      EXPECT_TRUE(channel->logs.empty());
      continue;
    }
    const std::vector<Json> sent = outcomes(*channel);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value("log_key", Json()), "makerOrderFail") << sent[0].dump();
    EXPECT_EQ(sent[0].value("log_type", Json()), "error") << sent[0].dump();
    const Json refused = sent[0]["params"][c.refused_leg];
    EXPECT_EQ(refused.value("log_key", Json()), c.log_key) << refused.dump();
    EXPECT_EQ(refused.value("log_type", Json()), "error") << refused.dump();
    EXPECT_EQ(refused.value("name", Json()), "BTC/USDT") << refused.dump();
    if (std::string(c.refused_leg) == "secondary") {
      EXPECT_EQ(sent[0]["params"]["primary"], untouched);
    }
  }
}

// One outcome: success only with both legs closed.
TEST_F(MakerMarketInit, TheOutcomeIsASuccessOnlyWithBothLegsClosed) {
  struct Case {
    const char* primary_state;
    const char* secondary_state;
    const char* log_key;
    const char* log_type;
  };
  const std::vector<Case> cases = {
      {"closed", "closed", "makerOrderSuccess", "log"},
      {"closed", "cancel", "makerOrderFail", "error"},
      {"open", "closed", "makerOrderFail", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.primary_state) + " / " + c.secondary_state);
    channel->logs.clear();
    auto pair = make(pair_params());
    run(pair->init());
    pair->primary.state = c.primary_state;
    pair->secondary.state = c.secondary_state;
    pair->send_outcome();
    drain();
    const std::vector<Json> sent = outcomes(*channel);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value("log_key", Json()), c.log_key);
    EXPECT_EQ(sent[0].value("log_type", Json()), c.log_type);
    EXPECT_EQ(sent[0]["params"], (Json{{"primary", pair->primary.log}, {"secondary", pair->secondary.log}}));
  }
}

}  // namespace

namespace {

// Both legs rest at fixed prices and fill: each leg is placed once for its
// whole size, both close, and the one outcome is the success with both legs'
// fills; the run then ends for good.
TEST_F(MakerMarketInit, BothLegsFillingGiveOneSuccess) {
  Json params = fixed_price_params();
  auto pair = make(params);
  run(pair->init());
  fill_every_order();
  channel->logs.clear();
  pair->core.run_state = true;
  run(pair->_check_ratio(), 120);
  drain();
  EXPECT_EQ(dao->placed.size(), 2u);
  EXPECT_EQ(pair->primary.state, "closed");
  EXPECT_EQ(pair->secondary.state, "closed");
  std::vector<Json> sent;
  for (const auto& s : outcomes(*channel)) {
    if (s.value("log_key", Json()) == "makerOrderSuccess" || s.value("log_key", Json()) == "makerOrderFail") {
      sent.push_back(s);
    }
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value("log_key", Json()), "makerOrderSuccess") << sent[0].dump();
  EXPECT_EQ(sent[0]["params"]["primary"].value("filled", Json()), 0.01) << sent[0].dump();
  EXPECT_EQ(sent[0]["params"]["secondary"].value("log_key", Json()), "orderStateClose") << sent[0].dump();
  EXPECT_FALSE(pair->core.run_state);
}

}  // namespace

namespace {

// The buying leg fills while the selling leg rests unfilled: the resting sell
// gives way (cancelled, nothing filled) and its whole size goes at market;
// both legs close and the outcome is the success.
TEST_F(MakerMarketInit, TheOtherLegsFillSendsTheRestAtMarket) {
  Json params = fixed_price_params();
  params["secondary"]["price_type"] = "maker";
  params["secondary"]["price_number"] = 0;
  params["secondary"]["price_ask"] = 1000;
  auto pair = make(params);
  run(pair->init());
  int next_id = 0;
  std::vector<std::string> cancelled;
  using dao_v2::exchange::order_intent::OrderIntent;
  dao->on_place = [&](const OrderIntent& intent) -> std::optional<Order> {
    const bool buy = intent.side == exchange_v2::common::order_intent::Side::buy;
    return support::fake_order_dao::order_with(Json((buy ? "b" : "s") + std::to_string(++next_id)));
  };
  dao->on_call = [&](const support::fake_order_dao::FakeOrderDao::Call& call) {
    const std::string id = call.arg.is_string() ? call.arg.get<std::string>() : call.arg.dump();
    if (call.what == "cancel") cancelled.push_back(id);
    if (call.what != "get_order") return;
    const bool resting_sell = id[0] == 's' && dao->placed.size() < 3;
    const bool was_cancelled = std::find(cancelled.begin(), cancelled.end(), id) != cancelled.end();
    if (resting_sell && !was_cancelled) {
      dao->order_replies.push_front(support::fake_order_dao::order_with(Json(id), "open"));
    } else if (resting_sell) {
      dao->order_replies.push_front(support::fake_order_dao::filled_order(id, "sell", 0, 1000, 0, 1, "canceled"));
    } else {
      dao->order_replies.push_front(support::fake_order_dao::filled_order(id, id[0] == 'b' ? "buy" : "sell", 0.01,
                                                                          1000));
    }
  };
  channel->logs.clear();
  pair->core.run_state = true;
  run(pair->_check_ratio(), 120);
  drain();
  ASSERT_EQ(dao->placed.size(), 3u);
  // The resting sell was withdrawn before its rest went out.
  const std::string first_sell = dao->placed[0].side == exchange_v2::common::order_intent::Side::sell ? "s1" : "s2";
  EXPECT_NE(std::find(cancelled.begin(), cancelled.end(), first_sell), cancelled.end());
  EXPECT_EQ(dao->placed[2].side, exchange_v2::common::order_intent::Side::sell);
  EXPECT_EQ(dao->placed[2].amount, Json(0.01));
  EXPECT_EQ(pair->primary.state, "closed");
  EXPECT_EQ(pair->secondary.state, "closed");
  std::size_t outcomes_sent = 0;
  for (const auto& s : outcomes(*channel)) {
    const Json key = s.value("log_key", Json());
    if (key == "makerOrderSuccess" || key == "makerOrderFail") {
      ++outcomes_sent;
      EXPECT_EQ(key, "makerOrderSuccess") << s.dump();
      EXPECT_EQ(s["params"]["secondary"].value("filled", Json()), 0.01) << s.dump();
    }
  }
  EXPECT_EQ(outcomes_sent, 1u);
}

}  // namespace

namespace {

// A pause while both legs rest unfilled: each resting order is cancelled
// before the run ends, nothing more is placed, and the outcome is the failure
// with nothing filled.
TEST_F(MakerMarketInit, APauseCancelsTheRestingLegs) {
  Json params = pair_params();
  params["primary"]["price_number"] = 0;
  params["primary"]["price_bid"] = 1000;
  params["secondary"]["price_number"] = 0;
  params["secondary"]["price_ask"] = 1001;
  auto pair = make(params);
  run(pair->init());
  std::vector<std::string> cancelled;
  rest_until_cancelled(cancelled);
  model::market_data::BookSnapshot book;
  book.bids.push_back({1000, 1});
  book.asks.push_back({1001, 1});
  dao->_handler_book(IDENTIFIER, book);
  set_free_balance(100000, 100);
  channel->logs.clear();
  pair->core.run_state = true;
  bool done = false;
  in_background(pair->_check_ratio(), done);
  advance(5);
  ASSERT_FALSE(done);
  ASSERT_EQ(dao->placed.size(), 2u);
  run(pair->pause());
  advance(60);
  EXPECT_TRUE(done);
  EXPECT_EQ(dao->placed.size(), 2u);
  for (const std::string id : {"o1", "o2"}) {
    EXPECT_NE(std::find(cancelled.begin(), cancelled.end(), id), cancelled.end()) << id;
  }
  std::size_t failures = 0;
  for (const auto& s : outcomes(*channel)) failures += s.value("log_key", Json()) == "makerOrderFail";
  EXPECT_EQ(failures, 1u);
  EXPECT_EQ(pair->primary.log.value("filled", Json()), 0);
}

}  // namespace

namespace {

// A leg filled whole is closed even on a pair without minimums, where the
// limits would take a remainder of 0 as an order: nothing of size 0 goes out.
TEST_F(MakerMarketInit, AWholeFillIsTheLegsEndWithoutPairMinimums) {
  figures.min_amount = std::nullopt;
  figures.min_cost = std::nullopt;
  auto pair = make(fixed_price_params());
  run(pair->init());
  fill_every_order();
  channel->logs.clear();
  pair->core.run_state = true;
  run(pair->_check_ratio(), 120);
  drain();
  EXPECT_EQ(dao->placed.size(), 2u);
  for (const auto& placed : dao->placed) EXPECT_EQ(placed.amount, Json(0.01));
  const std::vector<Json> sent = pair_outcomes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value("log_key", Json()), "makerOrderSuccess") << sent[0].dump();
}

// A leg whose placement the exchange keeps refusing (the balance) is tried a
// bounded number of times, then ends as the order not created with the
// exchange's own text; the other leg's resting order gives way and the pair
// fails with both records.
TEST_F(MakerMarketInit, ARefusedPlacementIsRetriedABoundedNumberOfTimesThenFailsThePair) {
  auto pair = make(fixed_price_params());
  run(pair->init());
  int next_id = 0;
  int refused = 0;
  using dao_v2::exchange::order_intent::OrderIntent;
  dao->on_place = [&](const OrderIntent& intent) -> std::optional<Order> {
    if (intent.side == exchange_v2::common::order_intent::Side::buy) {
      ++refused;
      throw exceptions::common_exception::CommonException("Account has insufficient balance", 10006);
    }
    return support::fake_order_dao::order_with(Json("s" + std::to_string(++next_id)));
  };
  std::vector<std::string> cancelled;
  dao->on_call = [&](const support::fake_order_dao::FakeOrderDao::Call& call) {
    const std::string id = call.arg.is_string() ? call.arg.get<std::string>() : call.arg.dump();
    if (call.what == "cancel") cancelled.push_back(id);
    if (call.what != "get_order") return;
    if (cancelled.empty()) {
      dao->order_replies.push_front(support::fake_order_dao::order_with(Json(id), "open"));
    } else {
      dao->order_replies.push_front(support::fake_order_dao::filled_order(id, "sell", 0, 1000, 0, 1, "canceled"));
    }
  };
  channel->logs.clear();
  pair->core.run_state = true;
  run(pair->_check_ratio(), 600);
  drain();
  EXPECT_EQ(refused, dao_v2::strategy::common::leg_order::PLACE_FAILURE_LIMIT);
  EXPECT_EQ(cancelled, std::vector<std::string>{"s1"});
  const std::vector<Json> sent = pair_outcomes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value("log_key", Json()), "makerOrderFail") << sent[0].dump();
  const Json primary = sent[0]["params"]["primary"];
  EXPECT_EQ(primary.value("log_key", Json()), "createOrderError") << primary.dump();
  EXPECT_NE(primary["params"].value("error", std::string()).find("insufficient balance"), std::string::npos)
      << primary.dump();
  EXPECT_EQ(sent[0]["params"]["secondary"].value("log_key", Json()), "orderStateCancel") << sent[0].dump();
  EXPECT_EQ(pair->primary.state, "cancel");
  EXPECT_EQ(pair->secondary.state, "cancel");
}

}  // namespace

namespace {

// An error inside a leg's run (its order object failing as it reads the
// resting buy) ends that leg as the program's error with what it filled
// ("processError", the error's text); the pair fails and the sale, not yet
// placed, places nothing.
TEST_F(MakerMarketInit, AnErrorInsideALegEndsItAsTheProgramsErrorWithItsFill) {
  auto pair = make(fixed_price_params());
  run(pair->init());
  int next_id = 0;
  using dao_v2::exchange::order_intent::OrderIntent;
  dao->on_place = [&](const OrderIntent& intent) -> std::optional<Order> {
    const bool buy = intent.side == exchange_v2::common::order_intent::Side::buy;
    return support::fake_order_dao::order_with(Json((buy ? "b" : "s") + std::to_string(++next_id)));
  };
  bool broke = false;
  dao->order_lookup_fault = [&](const Json& order_id) {
    if (broke || order_id.get<std::string>()[0] != 'b') return;
    broke = true;
    throw std::runtime_error("the order record cannot be read");
  };
  // Read again as its cancel settles it: 0.004 of 0.01 filled.
  dao->on_call = [&](const support::fake_order_dao::FakeOrderDao::Call& call) {
    if (call.what != "get_order") return;
    dao->order_replies.push_front(
        support::fake_order_dao::filled_order(call.arg.get<std::string>(), "buy", 0.004, 1000, 0, 1, "partial_canceled"));
  };
  channel->logs.clear();
  pair->core.run_state = true;
  run(pair->_check_ratio(), 600);
  drain();
  ASSERT_TRUE(broke);
  EXPECT_EQ(dao->placed.size(), 1u);
  const std::vector<Json> sent = pair_outcomes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value("log_key", Json()), "makerOrderFail") << sent[0].dump();
  const Json primary = sent[0]["params"]["primary"];
  EXPECT_EQ(primary.value("log_key", Json()), "processError") << primary.dump();
  EXPECT_EQ(primary.value("log_type", Json()), "processError") << primary.dump();
  ASSERT_EQ(primary["params"].size(), 1u) << primary.dump();
  EXPECT_EQ(primary["params"].value("error", std::string()).rfind("the order record cannot be read", 0), 0u)
      << primary.dump();
  EXPECT_EQ(primary.value("filled", Json()), 0.004) << primary.dump();
  EXPECT_EQ(pair->primary.state, "cancel");
  EXPECT_EQ(pair->secondary.state, "cancel");
  EXPECT_EQ(sent[0]["params"]["secondary"].value("log_key", Json()), "orderStateCancel") << sent[0].dump();
}

}  // namespace

namespace {

// The price wait of a maker leg whose book shows no price and whose
// parameters give no fallback: a look a second on the strategy's clock and
// nothing placed meanwhile; once the book shows a price the leg rests a price
// step above its best ask. A stop during the wait ends it at once with the
// pair's failure.
TEST_F(MakerMarketInit, ThePriceWaitLooksUntilTheBookShowsAPriceAndAStopEndsIt) {
  // The book of the fixture's pair stays once shown: the stop comes first.
  for (const bool book_shows : {false, true}) {
    SCOPED_TRACE(book_shows ? "the book shows a price" : "stopped while waiting");
    channel->logs.clear();
    dao->placed.clear();
    Json params = fixed_price_params();
    params["secondary"]["price_type"] = "maker";
    params["secondary"].erase("price");
    params["secondary"]["price_number"] = 1;
    auto pair = make(params);
    run(pair->init());
    std::vector<std::string> cancelled;
    rest_until_cancelled(cancelled);
    pair->core.run_state = true;
    bool done = false;
    in_background(pair->_check_ratio(), done);
    advance(5);
    EXPECT_FALSE(done);
    EXPECT_TRUE(dao->placed.empty());
    if (book_shows) {
      model::market_data::BookSnapshot book;
      book.bids.push_back({1000, 1});
      book.asks.push_back({1001, 1});
      dao->_handler_book(IDENTIFIER, book);
      advance(3);
      ASSERT_EQ(dao->placed.size(), 2u);
      EXPECT_EQ(dao->placed[1].kind, dao_v2::exchange::order_intent::Kind::maker);
      EXPECT_EQ(lib::number_util::get_number(dao->placed[1].price), 1001.01);
    }
    run(pair->pause());
    // The pause ends the wait's sleep: no more than a moment passes.
    advance(book_shows ? 60 : 0.1);
    EXPECT_TRUE(done);
    EXPECT_EQ(dao->placed.size(), book_shows ? 2u : 0u);
    const std::vector<Json> sent = pair_outcomes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value("log_key", Json()), "makerOrderFail") << sent[0].dump();
  }
}

}  // namespace
