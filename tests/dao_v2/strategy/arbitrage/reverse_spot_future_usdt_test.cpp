// The reverse USDT-margined arbitrage on the arbitrage's two scripted legs:
// the spot pair sells coin the account holds to open, the perpetual buys
// long. Every order the legs place fills at its own price and size unless a
// test scripts otherwise.
#include "dao_v2/strategy/arbitrage/reverse_spot_future_usdt.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "strategy/arb_strategy.h"
#include "strategy/impl_registry.h"
#include "support/arbitrage_fixture.h"
#include "support/arbitrage_round_fixture.h"
#include "support/fake_order_dao.h"

namespace {

using dao_v2::exchange::order_intent::Kind;
using dao_v2::exchange::order_intent::Side;
using dao_v2::strategy::arbitrage::reverse_spot_future_usdt::ReverseSpotFutureUsdt;
using lib::Json;
using support::arbitrage_round_fixture::number;
using support::arbitrage_round_fixture::Placed;
using support::arbitrage_round_fixture::placed_on;

class ReverseUsdtTest : public support::arbitrage_round_fixture::ReverseRoundFixture<ReverseSpotFutureUsdt> {
 protected:
  void SetUp() override {
    ArbitrageFixture::SetUp();
    fresh();
  }
  // A strategy holding nothing, allotted 5 coins, both legs "over", on
  // separate accounts unless a test says otherwise.
  void fresh() {
    ReverseRoundFixture::fresh("5", "0");
    reverse->transfer_pause = 0.5;
  }
  // The same on one account holding 1000 USDT on spot, each move answered by `reply`.
  void fresh_moving(const std::function<bool(double)>& reply) {
    fresh();
    reverse->is_transfer = true;
    set_free_balance(1000, 10);
    dao->transfers.clear();
    dao->transfer_replies.clear();
    for (int i = 0; i < 20; ++i) dao->transfer_replies.push_back(reply);
  }
  Json close() { return run(reverse->_close(order, spot(), swap_order, contract(), 100, 100, std::nullopt)); }

  std::vector<std::string> round_keys() const {
    std::vector<std::string> out;
    for (const auto& sent : channel->logs) {
      const std::string key = sent.data.value("log_key", "");
      if (key != "createOrder" && key != "orderDetails") out.push_back(key);
    }
    return out;
  }
};

TEST_F(ReverseUsdtTest, TheSpotLegHoldsTheWholeBudgetAndOneAccountMovesUsdt) {
  struct Case {
    const char* name;
    bool spot_primary;
    bool same_key;
    const char* primary_currency;
    const char* secondary_currency;
  };
  const std::vector<Case> cases = {
      {"spot named primary, one account", true, true, "100.0", "0"},
      {"spot named secondary", false, true, "0", "100.0"},
      {"two accounts", true, false, "100.0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    if (!c.spot_primary) {
      std::swap(reverse->primary_order, reverse->secondary_order);
    }
    if (!c.same_key) swap_order->api_key_id = "key-2";
    reverse->total_trade = 100;
    run(reverse->_init_currency());
    EXPECT_EQ(reverse->primary_config["currency"], c.primary_currency);
    EXPECT_EQ(reverse->secondary_config["currency"], c.secondary_currency);
    EXPECT_EQ(reverse->is_transfer, c.same_key);
    swap_order->api_key_id = order->api_key_id;
  }
}

// Both legs at once (no maker, two accounts): the spot leg sells one coin,
// the contract buys the same value; the fills are booked with the spot fee
// from the fill history and the coins sold are the capital in use.
TEST_F(ReverseUsdtTest, AnOpeningSellsHeldCoinAndBuysTheContract) {
  open();
  ASSERT_EQ(placed_on(*dao).size(), 1u);
  EXPECT_EQ(placed_on(*dao)[0].side, Side::sell);
  EXPECT_EQ(placed_on(*dao)[0].kind, Kind::limit);
  // One coin's worth of USDT at the taker price of the sale.
  const Placed sale = placed_on(*dao)[0];
  EXPECT_NEAR(sale.amount * sale.price, 100, 0.1);
  ASSERT_EQ(placed_on(*future_dao).size(), 1u);
  EXPECT_EQ(placed_on(*future_dao)[0].side, Side::buy);
  EXPECT_FALSE(placed_on(*future_dao)[0].reduce_only);
  EXPECT_EQ(round_keys(), (std::vector<std::string>{"openStart", "openFinish"}));
  EXPECT_DOUBLE_EQ(number(spot()["amount"]), sale.amount);
  EXPECT_DOUBLE_EQ(number(spot()["price"]), sale.price);
  EXPECT_NEAR(number(spot()["trade"]), sale.amount * sale.price, 1e-8);
  const Placed purchase = placed_on(*future_dao)[0];
  EXPECT_DOUBLE_EQ(number(contract()["sheet"]), purchase.amount);
  EXPECT_NEAR(number(contract()["trade"]), 100, 0.2);
  // The coins sold are the capital in use.
  EXPECT_DOUBLE_EQ(reverse->used_trade, sale.amount);
}

// One account: the spot sale's USDT moves into the contract wallet before
// the contract is bought; a move that is refused every time ends the round
// after the bound with "transferUnknown" and no contract order; a call whose
// answer is lost after the funds moved is not asked again.
TEST_F(ReverseUsdtTest, AMoveThatStaysRefusedEndsTheRoundUnknownAfterItsBound) {
  struct Case {
    const char* name;
    std::function<bool(double)> reply;
    std::size_t attempts;
    bool moved;
  };
  // The spot wallet's USDT falls by what moved, when it moved.
  const auto lost_after_moving = [this](double amount) -> bool {
    set_free_balance(1000 - amount, 10);
    throw std::runtime_error("no answer");
  };
  const std::vector<Case> cases = {
      {"accepted", [](double) { return true; }, 1, true},
      {"refused", [](double) { return false; }, 10, false},
      {"answer lost after the move", lost_after_moving, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_moving(c.reply);
    open();
    EXPECT_EQ(placed_on(*dao).size(), 1u);
    EXPECT_EQ(dao->transfers.size(), c.attempts);
    if (c.moved) {
      EXPECT_EQ(placed_on(*future_dao).size(), 1u);
      EXPECT_EQ(round_keys().back(), "openFinish");
    } else {
      EXPECT_TRUE(placed_on(*future_dao).empty());
      EXPECT_EQ(round_keys(), (std::vector<std::string>{"openStart", "transfer", "transferUnknown"}));
    }
    // The spot sale stays booked either way.
    EXPECT_DOUBLE_EQ(number(spot()["amount"]), placed_on(*dao)[0].amount);
    dao->transfers.clear();
    dao->transfer_replies.clear();
  }
}

// A move ends at its first try when the run is cancelled (the cancellation
// goes on up, nothing is asked again) or when a stop is asked while the run
// flag still holds (a stop counts as done, as a cleared flag does: no
// "transferUnknown").
TEST_F(ReverseUsdtTest, ACancellationOrAStopAskedEndsTheMoveAtItsFirstTry) {
  struct Case {
    const char* name;
    std::function<bool(double)> reply;
    bool raises;
  };
  const std::vector<Case> cases = {
      {"cancelled",
       [](double) -> bool { throw boost::system::system_error(boost::asio::error::operation_aborted); }, true},
      {"stop asked",
       [this](double) {
         order->is_stopping = true;
         swap_order->is_stopping = true;
         return false;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_moving(c.reply);
    if (c.raises) {
      EXPECT_THROW(open(), boost::system::system_error);
    } else {
      open();
    }
    EXPECT_EQ(dao->transfers.size(), 1u);
    const std::vector<std::string> keys = round_keys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "transferUnknown"), 0);
    EXPECT_TRUE(reverse->core.run_state);
    order->is_stopping = false;
    swap_order->is_stopping = false;
  }
}

// The last closing round buys the coin back and sells the whole long; it
// leaves the spot leg and both closing totals at "0" for the next opening.
TEST_F(ReverseUsdtTest, TheLastClosingRoundEmptiesBothLegs) {
  open();
  future_dao->set_position(number(contract()["sheet"]), number(contract()["sheet"]), 0, 0);
  set_free_balance(1000, 10);
  dao->placed.clear();
  future_dao->placed.clear();
  channel->logs.clear();
  EXPECT_EQ(close(), Json(true));
  ASSERT_EQ(placed_on(*dao).size(), 1u);
  EXPECT_EQ(placed_on(*dao)[0].side, Side::buy);
  ASSERT_EQ(placed_on(*future_dao).size(), 1u);
  EXPECT_EQ(placed_on(*future_dao)[0].side, Side::sell);
  EXPECT_EQ(round_keys(), (std::vector<std::string>{"closeStart", "closeFinish"}));
  EXPECT_EQ(spot()["amount"], "0");
  EXPECT_EQ(spot()["closeTrade"], "0");
  EXPECT_EQ(contract()["closeAmount"], "0");
  EXPECT_DOUBLE_EQ(number(contract()["sheet"]), 0);
  EXPECT_DOUBLE_EQ(reverse->used_trade, 0);
}

TEST(ReverseUsdtRegistration, TheEngineShipsTheClass) {
  strategy::impl_registry::ImplRegistry classes;
  strategy::arb_strategy::register_classes(classes);
  EXPECT_TRUE(classes.contains(strategy::arb_strategy::REVERSE_SPOT_FUTURE_USDT));
}

}  // namespace
