// The accounting of a trigger's finished order by each market variant: when
// it books, what it books in the market's units, what it arms for the watch,
// and when a single-trigger strategy ends with it.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/signal/signal_order_coin_futures.h"
#include "dao_v2/strategy/signal/signal_order_spot.h"
#include "dao_v2/strategy/signal/signal_order_usd_futures.h"
#include "support/signal_variant_fixture.h"

namespace {

using dao_v2::strategy::signal::signal_order_coin_futures::SignalOrderCoinFutures;
using dao_v2::strategy::signal::signal_order_spot::SignalOrderSpot;
using dao_v2::strategy::signal::signal_order_usd_futures::SignalOrderUsdFutures;
using lib::Json;
using support::signal_variant_fixture::finished_order;
using support::signal_variant_fixture::Order;
using support::signal_variant_fixture::SignalOrderBase;
using support::signal_variant_fixture::SignalVariantFixture;

class SignalVariants : public SignalVariantFixture {};

TEST_F(SignalVariants, AnOrderNotFinishedABusyTriggerOrAClosedOneChangeNothing) {
  auto s = bare_spot<SignalOrderSpot>();
  s->take_profit_ratio = 0.1;
  add_placed(*s, "1");
  const Order done = finished_order("closed", 1, 100, 100);
  struct Case {
    const char* name;
    std::optional<Order> order;
    bool busy;
  };
  const std::vector<Case> cases = {
      {"open", finished_order("open", 0.5, 100, 100), false},
      {"partly filled", finished_order("partial_filled", 0.5, 100, 100), false},
      {"nothing fetched", std::nullopt, false},
      {"the trigger busy", done, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.busy) s->all_order_lock["1"] = true;
    EXPECT_FALSE(run(s->order_finish(c.order, "1")));
    EXPECT_TRUE(s->order_list.contains("1"));
    EXPECT_EQ(s->finish_trigger_num, 0);
    EXPECT_EQ(s->total_filled_sheet, 0);
    EXPECT_TRUE(s->stop_loss_list.empty());
    // The busy mark is its holder's: left as it was found.
    EXPECT_EQ(s->all_order_lock.contains("1"), c.busy);
  }
  s->all_order_lock.clear();
  // A finished order of a trigger no longer there.
  EXPECT_FALSE(run(s->order_finish(done, "2")));
  EXPECT_EQ(s->finish_trigger_num, 0);
}

TEST_F(SignalVariants, AnOrderWithoutFillClosesItsTrigger) {
  for (const std::int64_t multi : {0, 1}) {
    SCOPED_TRACE(multi);
    auto s = bare_spot<SignalOrderSpot>();
    s->multi_trigger = multi;
    s->take_profit_ratio = 0.1;
    add_placed(*s, "1");
    EXPECT_TRUE(run(s->order_finish(finished_order("canceled", 0, 100, 0), "1")));
    EXPECT_FALSE(s->order_list.contains("1"));
    EXPECT_EQ(s->finish_trigger_num, 1);
    EXPECT_EQ(s->total_filled_sheet, 0);
    EXPECT_TRUE(s->stop_loss_list.empty());
    EXPECT_TRUE(s->all_order_lock.empty());
    EXPECT_EQ(s->strategy_status, multi == 1 ? "running" : "finished");
  }
}

TEST_F(SignalVariants, EachMarketArmsWhatItsFillOpened) {
  struct Case {
    const char* name;
    int market;  // 0 spot, 1 USDT-margined, 2 coin-margined on the USDT pair, 3 on a coin-margined pair
    std::string side, op;
    Order order;
    std::int64_t amount_precision;
    // The watch record armed (none: nothing armed).
    std::optional<double> open_price, open_sheet, fee;
  };
  const std::vector<Case> cases = {
      // Spot: the coins received after a fee in coin, cut to the pair's places; the quote part of the fee.
      {"spot buy, fee in coin", 0, "bid", "open", finished_order("closed", 2.0, 100, 100, -0.002, 2), 3, 100, 1.998, 0},
      {"spot buy, fee in coin, fewer places", 0, "bid", "open", finished_order("closed", 2.0, 100, 100, -0.002, 2), 2,
       100, 1.99, 0},
      {"spot buy, fee in quote", 0, "bid", "open", finished_order("closed", 2.0, 100, 100, -0.2, 1), 3, 100, 2.0,
       -0.2},
      {"spot buy at market, average price", 0, "bid", "open", finished_order("closed", 1.0, 0, 99.5, 0, 1), 3, 99.5,
       1.0, 0},
      {"spot sell", 0, "ask", "open", finished_order("closed", 2.0, 100, 100, -0.2, 1, "sell"), 3, std::nullopt,
       std::nullopt, std::nullopt},
      // Futures: the record's price when it has one, the contracts, the fee in the margin's unit.
      {"USDT-margined limit open", 1, "bid", "open", finished_order("closed", 2, 100, 99.5, -0.5, 1), 3, 100, 2, -0.5},
      {"USDT-margined market open", 1, "ask", "open", finished_order("closed", 2, 0, 99.5, -0.5, 1, "sell"), 3, 99.5,
       2, -0.5},
      {"USDT-margined close", 1, "bid", "close", finished_order("closed", 2, 100, 100, -0.5, 1), 3, std::nullopt,
       std::nullopt, std::nullopt},
      {"coin-margined market open", 2, "bid", "open", finished_order("closed", 2, 0, 100, -0.5, 1), 3, 100, 2,
       -0.005},
      // On a pair counted in its currency: the contracts, the fee in coin.
      {"coin-margined contracts", 3, "ask", "open", finished_order("closed", 5, 0, 20000, -0.00001, 2, "sell"), 0,
       20000, 5, -0.00001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<SignalOrderBase> s;
    if (c.market == 0) {
      figures.amount_precision = c.amount_precision;
      s = bare_spot<SignalOrderSpot>();
    } else if (c.market == 1) {
      s = bare_futures<SignalOrderUsdFutures>();
    } else if (c.market == 2) {
      s = bare_futures<SignalOrderCoinFutures>();
    } else {
      s = bare_futures<SignalOrderCoinFutures>(coin_margined_record());
    }
    s->side = c.side;
    s->op = c.op;
    s->stop_loss_degree = 0.1;
    add_placed(*s, "1");
    EXPECT_TRUE(run(s->order_finish(c.order, "1")));
    EXPECT_FALSE(s->order_list.contains("1"));
    EXPECT_EQ(s->finish_trigger_num, 1);
    EXPECT_GT(s->total_filled_sheet, 0);
    EXPECT_GT(s->total_filled_trade, 0);
    if (!c.open_price) {
      EXPECT_TRUE(s->stop_loss_list.empty());
      // Nothing to watch: a single trigger is done.
      EXPECT_EQ(s->strategy_status, "finished");
      continue;
    }
    ASSERT_TRUE(s->stop_loss_list.contains("1"));
    const Json& armed = s->stop_loss_list["1"];
    EXPECT_DOUBLE_EQ(armed["price"].get<double>(), *c.open_price);
    EXPECT_DOUBLE_EQ(armed["sheet"].get<double>(), *c.open_sheet);
    EXPECT_DOUBLE_EQ(armed["fee"].get<double>(), *c.fee);
    EXPECT_GT(armed["loss"].get<double>(), 0);
    // A watch is armed: the single trigger runs on until it closes.
    EXPECT_EQ(s->strategy_status, "running");
  }
}

TEST_F(SignalVariants, TheTotalsAreKeptInTheMarketsUnitsAndPlaces) {
  auto s = bare_futures<SignalOrderUsdFutures>();
  s->multi_trigger = 1;
  s->total_filled_sheet = 0.0004;
  s->total_filled_trade = 1.00000001;
  add_placed(*s, "1");
  run(s->order_finish(finished_order("partial_canceled", 0.0013, 100, 100), "1"));
  // Sheets to the pair's 3 places, value to 8 whatever the pair's precision.
  EXPECT_DOUBLE_EQ(s->total_filled_sheet, 0.002);
  EXPECT_DOUBLE_EQ(s->total_filled_trade, 1.13000001);
}

// A variant whose reading of the fill fails once.
class FailingOnce : public SignalOrderSpot {
 public:
  using SignalOrderSpot::SignalOrderSpot;
  mutable int failures = 1;
  std::optional<OpenedHolding> opened_holding(const dao_v2::strategy::signal::signal_order_base::TradeFillSummary& summary,
                                              const Order& order) const override {
    if (failures-- > 0) throw std::runtime_error("no reading");
    return SignalOrderSpot::opened_holding(summary, order);
  }
};

TEST_F(SignalVariants, AFailedAccountingBooksNothingAndTheNextBooksOnce) {
  auto s = bare_spot<FailingOnce>();
  s->take_profit_ratio = 0.1;
  add_placed(*s, "1");
  const Order done = finished_order("closed", 1, 100, 100, -0.1, 1);
  EXPECT_THROW(run(s->order_finish(done, "1")), std::runtime_error);
  EXPECT_EQ(s->total_filled_sheet, 0);
  EXPECT_EQ(s->total_filled_trade, 0);
  EXPECT_TRUE(s->order_list.contains("1"));
  EXPECT_TRUE(s->stop_loss_list.empty());
  EXPECT_TRUE(s->all_order_lock.empty());
  EXPECT_TRUE(run(s->order_finish(done, "1")));
  EXPECT_DOUBLE_EQ(s->total_filled_sheet, 1);
  EXPECT_DOUBLE_EQ(s->total_filled_trade, 100);
  EXPECT_EQ(s->finish_trigger_num, 1);
  EXPECT_TRUE(s->stop_loss_list.contains("1"));
}

}  // namespace
