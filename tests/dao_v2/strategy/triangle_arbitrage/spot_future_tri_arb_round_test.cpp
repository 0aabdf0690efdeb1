// The spot-contract triangle's three-leg execution on the fixture's scripted
// legs: the spot pair buys BTC, the BTC perpetual sells and the third
// perpetual buys to open (and the other way to close). Every order the legs
// place fills at its own price and size unless a test scripts otherwise.
#include "dao_v2/strategy/triangle_arbitrage/spot_future_tri_arb.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/arbitrage_round_fixture.h"
#include "support/fake_order_dao.h"
#include "support/tri_arb_fixture.h"

namespace {

using dao_v2::exchange::order_intent::Kind;
using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::Side;
using dao_v2::strategy::triangle_arbitrage::spot_future_tri_arb::SpotFutureTriArb;
using lib::Json;
using support::arbitrage_round_fixture::fill_each_order;
using support::arbitrage_round_fixture::number;
using support::arbitrage_round_fixture::Placed;
using support::arbitrage_round_fixture::placed_on;
using support::fake_order_dao::FakeOrderDao;
using support::tri_arb_fixture::TriArbFixture;

class TriRoundTest : public TriArbFixture {
 protected:
  void SetUp() override {
    TriArbFixture::SetUp();
    fresh();
  }
  void fresh() {
    for (FakeOrderDao* leg : legs()) {
      leg->placed.clear();
      leg->order_replies.clear();
    }
    tri_arb = bare_tri_kind<SpotFutureTriArb>();
    tri_arb->primary_side = "bid";
    tri_arb->secondary_side = "ask";
    tri_arb->tertiary_side = "bid";
    tri_arb->trade_unit = "USDT";
    channel->logs.clear();
    channel->states.clear();
    for (const auto& leg : tri_arb->legs()) leg.order->retry_sleep_time = 0.5;
    set_free_balance(100000, 10);
    future_dao->position_ok = true;
    set_tri_books(1000, 1000, 1000, 1000, 100, 100);
    fill_each_order(*dao, "s");
    fill_each_order(*future_dao, "b");
    fill_each_order(*eth_dao, "e");
  }
  std::vector<FakeOrderDao*> legs() {
    return {static_cast<FakeOrderDao*>(dao.get()), static_cast<FakeOrderDao*>(future_dao.get()),
            static_cast<FakeOrderDao*>(eth_dao.get())};
  }
  // An opening of 0.1 BTC for 100 USDT, 0.1 BTC contracts and 1 ETH contract.
  void open(const std::string& first_type, const std::string& other_type = "market",
            std::optional<double> cancel_ratio = 0.01) {
    run(tri_arb->_execute_open_orders(order, tri_arb->primary_config, "bid", first_type, 1000, 100, 0.1, swap_order,
                                      tri_arb->secondary_config, "ask", other_type, 1000, 0.1, eth_order,
                                      tri_arb->tertiary_config, "bid", other_type, 100, 1, cancel_ratio));
  }
  // The host's log keys of the cycle.
  std::vector<std::string> cycle_keys() const {
    std::vector<std::string> out;
    for (const auto& sent : channel->logs) {
      const std::string key = sent.data.value("log_key", "");
      if (key != "createOrder" && key != "orderDetails") out.push_back(key);
    }
    return out;
  }
  // The first leg's resting order fills `share` and the spread reverts meanwhile.
  void first_rests_and_fills(double share) {
    tri_arb->current_open_ratio = 0.02;
    fill_each_order(*dao, "r", 1, share);
    auto place = dao->on_place;
    dao->on_place = [this, place](const OrderIntent& intent) {
      tri_arb->current_open_ratio = 0.0;
      return place(intent);
    };
  }
  std::shared_ptr<void> kept_alive() const override { return tri_arb; }

  std::shared_ptr<SpotFutureTriArb> tri_arb;
};

TEST_F(TriRoundTest, WithoutAMakerFirstLegAllThreeGoAtOnce) {
  struct Case {
    const char* first_type;
    const char* other_type;
    std::vector<Placed> first, second, third;
  };
  const std::vector<Case> cases = {
      {"market", "market", {{Side::buy, Kind::limit, false, 1005, 0.1}}, {{Side::sell, Kind::limit, false, 995, 0.1}},
       {{Side::buy, Kind::limit, false, 100.5, 1}}},
      // "over" and a "maker" on the other legs take.
      {"over", "maker", {{Side::buy, Kind::limit, false, 1001.01, 0.1}},
       {{Side::sell, Kind::limit, false, 999, 0.1}}, {{Side::buy, Kind::limit, false, 100.11, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first_type) + "/" + c.other_type);
    fresh();
    open(c.first_type, c.other_type);
    EXPECT_EQ(placed_on(*dao), c.first);
    EXPECT_EQ(placed_on(*future_dao), c.second);
    EXPECT_EQ(placed_on(*eth_dao), c.third);
    EXPECT_EQ(cycle_keys(), (std::vector<std::string>{"openStart", "openFinish"}));
    EXPECT_EQ(states(), std::vector<std::string>{"start"});
    EXPECT_EQ(tri_arb->primary_config["amount"], "0.1");
    // The spot fee, charged in the coin and reported negative, is added:
    // the closable sheet is what is left.
    EXPECT_EQ(tri_arb->primary_config["coinFee"], "-0.0001");
    EXPECT_EQ(tri_arb->primary_config["sheet"], "0.0999");
    EXPECT_EQ(tri_arb->used_trade, number(tri_arb->primary_config["trade"]));
    EXPECT_EQ(tri_arb->secondary_config["sheet"], "0.1");
    EXPECT_EQ(tri_arb->tertiary_config["sheet"], "1.0");
  }
}

// A maker first leg rests alone; the others follow for the share it filled,
// rounded down to their precision, and not at all when it filled nothing.
TEST_F(TriRoundTest, AMakerFirstLegGoesFirstAndTheOthersFollowItsFill) {
  struct Case {
    const char* name;
    double share;
    std::vector<Placed> second, third;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"whole", 1, {{Side::sell, Kind::limit, false, 995, 0.1}}, {{Side::buy, Kind::limit, false, 100.5, 1}},
       {"openStart", "openFinish"}},
      // 0.05 of 0.1: half of each; the ETH contract's 0.5.
      {"half", 0.5, {{Side::sell, Kind::limit, false, 995, 0.05}}, {{Side::buy, Kind::limit, false, 100.5, 0.5}},
       {"openStart", "cancelOrder", "ratioHigh", "openFinish"}},
      // 0.0004 of 0.1: the BTC contract's 0.0004 is below its 0.001 and the
      // ETH contract's 0.004 below its 5 USDT: neither is placed.
      {"a sliver", 0.004, {}, {}, {"openStart", "cancelOrder", "ratioHigh", "openFinish"}},
      {"nothing", 0, {}, {}, {"openStart", "cancelOrder", "ratioHigh"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    first_rests_and_fills(c.share);
    open("maker");
    ASSERT_FALSE(dao->placed.empty());
    EXPECT_EQ(placed_on(*dao)[0], (Placed{Side::buy, Kind::maker, false, 999.99, 0.1}));
    EXPECT_EQ(placed_on(*future_dao), c.second);
    EXPECT_EQ(placed_on(*eth_dao), c.third);
    EXPECT_EQ(cycle_keys(), c.keys);
  }
}

// The closing legs close the sides the strategy holds: the spot leg sells,
// the short BTC contract buys back, the long ETH contract sells.
TEST_F(TriRoundTest, AClosingSliceClosesTheHeldSides) {
  tri_arb->primary_config["amount"] = "0.2";
  tri_arb->primary_config["trade"] = "200";
  tri_arb->primary_config["price"] = "1000";
  tri_arb->secondary_config["sheet"] = "0.2";
  tri_arb->secondary_config["amount"] = "0.2";
  tri_arb->tertiary_config["sheet"] = "2";
  tri_arb->tertiary_config["amount"] = "2";
  future_dao->set_position(0, 0, 0.2, 0.2);
  eth_dao->set_position(2, 2, 0, 0);
  const Json answer = run(tri_arb->_execute_close_orders(
      order, tri_arb->primary_config, "ask", "market", 1000, 100, 0.1, swap_order, tri_arb->secondary_config, "bid",
      "market", 1000, 0.1, eth_order, tri_arb->tertiary_config, "ask", "market", 100, 1, false, std::nullopt, false));
  EXPECT_EQ(answer, Json(true));
  EXPECT_EQ(placed_on(*dao), (std::vector<Placed>{{Side::sell, Kind::limit, true, 995, 0.1}}));
  EXPECT_EQ(placed_on(*future_dao), (std::vector<Placed>{{Side::buy, Kind::limit, true, 1005, 0.1}}));
  EXPECT_EQ(placed_on(*eth_dao), (std::vector<Placed>{{Side::sell, Kind::limit, true, 99.5, 1}}));
  EXPECT_EQ(cycle_keys(), (std::vector<std::string>{"closeStart", "closeFinish"}));
  EXPECT_EQ(tri_arb->secondary_config["sheet"], "0.1");
  EXPECT_EQ(tri_arb->tertiary_config["sheet"], "1.0");
}

// A leg that raises: the others still run to their end and are booked,
// then the failure goes on; the cycle's finish line is not sent.
TEST_F(TriRoundTest, ALegThatRaisesLetsTheOthersFinishAndBeBooked) {
  // The spot leg cannot place, and its error line fails to go out: the
  // failure leaves the leg's own handling.
  dao->on_place = [](const OrderIntent&) -> model::order_model::Order {
    throw std::runtime_error("the exchange is away");
  };
  spot_leg->failing_log_key = "orderError";
  EXPECT_THROW(open("market"), std::runtime_error);
  EXPECT_EQ(placed_on(*future_dao).size(), 1u);
  EXPECT_EQ(placed_on(*eth_dao).size(), 1u);
  EXPECT_EQ(tri_arb->secondary_config["sheet"], "0.1");
  EXPECT_EQ(tri_arb->tertiary_config["sheet"], "1.0");
  // The spot leg tried (the placements are recorded) and filled nothing.
  EXPECT_FALSE(tri_arb->primary_config.contains("trade"));
  const std::vector<std::string> keys = cycle_keys();
  EXPECT_EQ(keys.front(), "openStart");
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "openFinish"), 0);
  EXPECT_EQ(states(), std::vector<std::string>{"start"});
}

}  // namespace
