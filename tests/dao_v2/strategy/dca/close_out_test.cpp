// The close-out of the spot DCA: the cancels on stop (take-profit and
// ladder), the cancels that open an exit rule, and the sell-out on stop.
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "support/spot_dca_fixture.h"

namespace {

using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::order_with;
using support::spot_dca_fixture::ExitDcaFixture;

class CloseOutCancels : public ExitDcaFixture {
 protected:
  void stopping() {
    exit_dca();
    exit->is_exit = true;
    exit->core.run_state = false;
    order->is_stopping = true;
  }
};

// A pause ends the loop without is_exit: nothing is withdrawn, not even the ladder.
TEST_F(CloseOutCancels, NotExitingCancelsNothing) {
  exit_dca();
  exit->core.run_state = false;
  run(exit->cancel_all(600));
  EXPECT_EQ(dao->count("cancel"), 0u);
  EXPECT_TRUE(exit->ladder_cancels.empty());
  EXPECT_EQ(exit->order_profit_id, "tp-1");
}

TEST_F(CloseOutCancels, WithoutTakeProfitOnlyTheLadderGoes) {
  stopping();
  exit->order_profit_id = nullptr;
  run(exit->cancel_all(600));
  EXPECT_EQ(dao->count("cancel"), 0u);
  // On the way out the ladder's cancels must not give up under the stop.
  EXPECT_EQ(exit->ladder_cancels, std::vector<bool>{false});
}

TEST_F(CloseOutCancels, AFinishedTakeProfitIsBookedAsProfit) {
  stopping();
  take_profit_reads(0.02, "partial_canceled");
  run(exit->cancel_all(600));
  ASSERT_EQ(exit->bookings.size(), 1u);
  EXPECT_EQ(exit->bookings[0].close_type, "profit");
  EXPECT_EQ(exit->bookings[0].order->filled, 0.02);
  EXPECT_TRUE(exit->order_profit_id.is_null());
  EXPECT_EQ(exit->ladder_cancels, std::vector<bool>{false});
}

// The stopping order object keeps cancelling until the bound; then nothing
// is booked and the id stays for the next start to find.
TEST_F(CloseOutCancels, ATakeProfitUnconfirmedWithinTheBoundStays) {
  stopping();
  const double began = time.now();
  run(exit->cancel_all(5));
  EXPECT_GE(time.now() - began, 5);
  EXPECT_LT(time.now() - began, 10);
  EXPECT_GE(dao->count("cancel"), 2u);
  EXPECT_TRUE(exit->bookings.empty());
  EXPECT_EQ(exit->order_profit_id, "tp-1");
  EXPECT_EQ(exit->ladder_cancels, std::vector<bool>{false});
}

TEST_F(CloseOutCancels, AnExitRuleWithdrawsAndBooksUnderItsCloseType) {
  exit_dca();
  take_profit_reads(0);
  const std::optional<Order> withdrawn = run(exit->cancel_profit_and_dca_orders("loss"));
  ASSERT_TRUE(withdrawn);
  EXPECT_EQ(withdrawn->order_id, "tp-1");
  // Booked although nothing of it filled: the booking itself records nothing then.
  ASSERT_EQ(exit->bookings.size(), 1u);
  EXPECT_EQ(exit->bookings[0].close_type, "loss");
  EXPECT_TRUE(exit->order_profit_id.is_null());
  EXPECT_EQ(exit->ladder_cancels, std::vector<bool>{true});

  exit->ladder_cancels.clear();
  EXPECT_FALSE(run(exit->cancel_profit_and_dca_orders("maxHoldPeriod")));
  EXPECT_EQ(exit->bookings.size(), 1u);
  EXPECT_EQ(exit->ladder_cancels, std::vector<bool>{true});
}

// ---- the sell-out ----

// How the exchange answers a sell-out order when it is read back.
enum class Reads {
  // Final at the first read.
  final,
  // Still open at the first read, filled at the second.
  late,
  // Never found.
  never,
};

struct SellCase {
  const char* name;
  std::string sell_when_stopped;
  bool exiting;
  double held;
  double coin_fee;
  double free_coin;
  std::optional<double> max_amount;
  // What each placed order has filled (0 once the list is spent).
  std::vector<double> fills;
  Reads reads;
  bool key_error;
  // (order price, quantity) of each placed sell, and what each booking sold.
  std::vector<std::pair<double, double>> placed;
  std::vector<double> booked;
};

void PrintTo(const SellCase& c, std::ostream* os) { *os << c.name; }

const std::vector<SellCase>& sell_cases() {
  static const std::vector<SellCase> cases{
      {"NotAskedToSell", "0", true, 0.1, 0, 1, std::nullopt, {0.1}, Reads::final, false, {}, {}},
      {"NotExiting", "1", false, 0.1, 0, 1, std::nullopt, {0.1}, Reads::final, false, {}, {}},
      {"NothingHeld", "1", true, 0, 0, 1, std::nullopt, {}, Reads::final, false, {}, {}},
      // The account holds more than the round: only the round's coins, net of fees, go.
      {"SellsOnlyTheRound", "1", true, 0.1, -0.0001, 1, std::nullopt, {0.0999}, Reads::final, false,
       {{98.7, 0.0999}}, {0.0999}},
      // Short by less than one minimum order (0.05 at 100): the free coins go.
      {"FreeShortByLessThanAMinimum", "1", true, 0.1, 0, 0.06, std::nullopt, {0.06}, Reads::final, false,
       {{98.7, 0.06}}, {0.06}},
      {"FreeShortByMore", "1", true, 0.1, 0, 0.04, std::nullopt, {}, Reads::final, false, {}, {}},
      // A flat price: the second reference is 1 percent under the first (99.00, then 98.01).
      {"FlatPriceGoesLower", "1", true, 0.1, 0, 1, std::nullopt, {0.04, 0.06}, Reads::final, false,
       {{98.7, 0.1}, {97.72, 0.06}}, {0.04, 0.06}},
      // Above the pair's maximum the holding goes in pieces of the maximum.
      {"CappedAtTheMaximum", "1", true, 0.12, 0, 1, 0.06, {0.06, 0.06}, Reads::final, false,
       {{98.7, 0.06}, {97.72, 0.06}}, {0.06, 0.06}},
      {"KeyErrorAtPlacingEndsTheSale", "1", true, 0.1, 0, 1, std::nullopt, {}, Reads::final, true, {{98.7, 0.1}}, {}},
      // The cancel finds the order open while the object is stopping: it reads on, and the fill is booked once.
      {"LateFillIsBookedOnce", "1", true, 0.1, 0, 1, std::nullopt, {0.1}, Reads::late, false, {{98.7, 0.1}}, {0.1}},
      // An outcome that never comes: no further sell could sell the same coins twice.
      {"UnknownOutcomeSellsNoMore", "1", true, 0.1, 0, 1, std::nullopt, {}, Reads::never, false, {{98.7, 0.1}}, {}},
  };
  return cases;
}

class SellAll : public ExitDcaFixture, public ::testing::WithParamInterface<SellCase> {
 protected:
  // The exchange's side: each sell gets its id, and its read-back is queued as the case says.
  void script_exchange(const SellCase& c) {
    auto fills = std::make_shared<std::vector<double>>(c.fills);
    auto placements = std::make_shared<std::size_t>(0);
    const Reads reads = c.reads;
    const bool key_error = c.key_error;
    // The fixture keeps the object; a shared copy in its own callback would keep it for ever.
    support::fake_order_dao::FakeOrderDao* const book = dao.get();
    dao->on_place = [fills, placements, reads, key_error, book](const auto& intent) -> std::optional<Order> {
      if (key_error) {
        throw exceptions::common_exception::CommonException(
            {.message = "key banned", .code = 10004, .request_code = 10004});
      }
      const std::size_t index = (*placements)++;
      const std::string id = "s" + std::to_string(index + 1);
      Order final_record = order_with(id, "canceled");
      final_record.filled = index < fills->size() ? (*fills)[index] : 0.0;
      final_record.average_price = intent.price;
      if (reads == Reads::late) book->order_replies.push_back(order_with(id, "open"));
      if (reads != Reads::never) book->order_replies.push_back(final_record);
      return order_with(id);
    };
  }
};

TEST_P(SellAll, Sale) {
  const SellCase& c = GetParam();
  figures.max_amount = c.max_amount;
  exit_dca();
  exit->order_profit_id = nullptr;
  exit->is_exit = c.exiting;
  exit->core.run_state = false;
  order->is_stopping = c.exiting;
  exit->sell_when_stopped = c.sell_when_stopped;
  exit->total_amount = exit->total_sheet = c.held;
  exit->total_trade = c.held * 100;
  exit->total_coin_fee = c.coin_fee;
  set_free_balance(10000, c.free_coin);
  push_ticker(100);
  script_exchange(c);

  run(exit->sell_all());

  ASSERT_EQ(dao->placed.size(), c.placed.size());
  for (std::size_t i = 0; i < c.placed.size(); ++i) {
    EXPECT_EQ(dao->placed[i].price, c.placed[i].first) << "sell " << i;
    EXPECT_EQ(dao->placed[i].amount, c.placed[i].second) << "sell " << i;
  }
  ASSERT_EQ(exit->bookings.size(), c.booked.size());
  for (std::size_t i = 0; i < c.booked.size(); ++i) {
    ASSERT_TRUE(exit->bookings[i].order) << "booking " << i;
    EXPECT_EQ(exit->bookings[i].order->filled, c.booked[i]) << "booking " << i;
    EXPECT_EQ(exit->bookings[i].close_type, "exit");
  }
  EXPECT_FALSE(exit->stop_msg_key) << *exit->stop_msg_key;
}

INSTANTIATE_TEST_SUITE_P(Cases, SellAll, ::testing::ValuesIn(sell_cases()),
                         [](const ::testing::TestParamInfo<SellCase>& info) { return std::string(info.param.name); });

class SellAllLimits : public ExitDcaFixture {
 protected:
  void selling(double held) {
    exit_dca();
    exit->order_profit_id = nullptr;
    exit->is_exit = true;
    exit->core.run_state = false;
    order->is_stopping = true;
    exit->sell_when_stopped = "1";
    exit->total_amount = exit->total_sheet = held;
    exit->total_trade = held * 100;
    push_ticker(100);
  }
};

// Nothing fills: the sale goes on pass by pass until its time is up, and the
// coins stay in the round.
TEST_F(SellAllLimits, TheTimeLimitEndsASaleThatNeverFills) {
  selling(0.1);
  // The fixture keeps the object; a shared copy in its own callback would keep it for ever.
  support::fake_order_dao::FakeOrderDao* const book = dao.get();
  dao->on_place = [book](const auto&) -> std::optional<Order> {
    const std::string id = "s" + std::to_string(book->placed.size());
    book->order_replies.push_back(order_with(id, "canceled"));
    return order_with(id);
  };
  const double began = time.now();
  run(exit->sell_all());
  EXPECT_GT(time.now() - began, 600);
  EXPECT_LT(time.now() - began, 605);
  EXPECT_GT(dao->placed.size(), 500u);
  EXPECT_EQ(exit->total_sheet, 0.1);
}

// A failure inside a pass stops the strategy as a program error, told to the host.
TEST_F(SellAllLimits, AFailingPassIsAProcessError) {
  selling(0.1);
  // The fixture keeps the object; a shared copy in its own callback would keep it for ever.
  support::fake_order_dao::FakeOrderDao* const book = dao.get();
  dao->on_place = [book](const auto&) -> std::optional<Order> {
    Order record = order_with("s1", "closed");
    record.filled = 0.1;
    book->order_replies.push_back(record);
    return order_with("s1");
  };
  exit->booking_error = "the books are closed";
  run(exit->sell_all());
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(exit->strategy_status, "processError");
  ASSERT_TRUE(exit->stop_msg_key);
  EXPECT_EQ(*exit->stop_msg_key, "processError");
  // The error's text as the system writes it: its message first.
  ASSERT_TRUE(exit->stop_params.contains("error"));
  const std::string text = exit->stop_params["error"].get<std::string>();
  EXPECT_EQ(text.rfind("the books are closed", 0), 0u) << text;
  EXPECT_EQ(exit->fail_message, "程序内部错误 " + text);
  bool reported = false;
  for (const auto& sent : channel->logs) {
    reported = reported || sent.data.dump().find("the books are closed") != std::string::npos;
  }
  EXPECT_TRUE(reported);
}

}  // namespace
