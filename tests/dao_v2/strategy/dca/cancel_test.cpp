#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "support/fake_order_dao.h"
#include "support/spot_dca_fixture.h"

namespace {

using dao_v2::strategy::dca::spot_dca::SpotDCA;
using lib::Json;
using Order = dao_v2::exchange::base::Order;

// Keeps every booking the cancels hand over, and clears the entry's id as the
// real booking does.
class BookingDca : public SpotDCA {
 public:
  using SpotDCA::SpotDCA;
  struct Booking {
    Json order_id;
    Json entry_key;
  };
  std::vector<Booking> bookings;
  asio::awaitable<void> finish_order(std::optional<Order> order, Json entry, bool) override {
    bookings.push_back({order ? order->order_id : Json(nullptr), entry.is_object() ? entry["key"] : Json(nullptr)});
    if (entry.is_object() && orders.contains(entry["key"].get<std::string>())) {
      orders[entry["key"].get<std::string>()]["id"] = "";
    }
    co_return;
  }
};

// Answers each order's lookups with its own final record, after `delay` seconds of cancel cycles.
class LadderDao : public support::fake_order_dao::FakeOrderDao {
 public:
  using FakeOrderDao::FakeOrderDao;
  std::map<std::string, Order> finals;
  int open_reads = 0;  // lookups answered "still open" before the final record
  asio::awaitable<std::optional<Order>> get_order_detail(Json order_id, bool, Json) override {
    note("get_order", order_id);
    const std::string id = order_id.get<std::string>();
    if (open_reads > 0) {
      --open_reads;
      co_return support::fake_order_dao::order_with(order_id, "open");
    }
    const auto found = finals.find(id);
    if (found == finals.end()) co_return support::fake_order_dao::order_with(order_id, "open");
    co_return found->second;
  }
};

Json cancel_entry(const std::string& key, const std::string& id) {
  return Json{{"type", "dca"}, {"key", key}, {"id", id}, {"price", "99"}, {"sheet", "0.1"}, {"finishAmount", "0"},
              {"createTime", 0}};
}

class LadderCancel : public support::spot_dca_fixture::SpotDcaFixture {
 protected:
  void SetUp() override {
    auto keyed = std::make_shared<LadderDao>(channel, support::spot_dca_fixture::IDENTIFIER,
                                             support::spot_dca_fixture::API_KEY);
    ladder = keyed;
    dao = keyed;
    SpotDcaFixture::SetUp();
  }
  std::shared_ptr<BookingDca> ladder_round() {
    auto s = bare_dca<BookingDca>();
    order->cancel_sleep_time = 1;
    s->orders["1"] = cancel_entry("1", "o-1");
    s->orders["2"] = cancel_entry("2", "");
    s->orders["3"] = cancel_entry("3", "o-3");
    s->orders["profit"] = Json{{"type", "profit"}, {"key", "profit"}, {"id", "tp-1"}};
    ladder->finals["o-1"] = filled_order("o-1", "buy", 99, 0.1);
    ladder->finals["o-3"] = filled_order("o-3", "buy", 98, 0.05);
    ladder->finals["o-3"].state = "partial_canceled";
    return s;
  }
  std::vector<Json> cancelled() const {
    std::vector<Json> ids;
    for (const auto& call : dao->calls) {
      if (call.what == "cancel") ids.push_back(call.arg);
    }
    return ids;
  }
  std::shared_ptr<LadderDao> ladder;
};

// Only the ladder's orders on the book are cancelled, each fill found is
// booked; the clearing walk then forgets every entry, the other keeps them.
TEST_F(LadderCancel, BothWalksCancelTheLadderOrdersOnTheBook) {
  for (const bool clear : {true, false}) {
    SCOPED_TRACE(clear);
    dao->calls.clear();
    auto s = ladder_round();
    if (clear) {
      run(s->cancel_dca_orders());
    } else {
      run(s->cancel_dca_orders_without_clear());
    }
    EXPECT_EQ(cancelled(), (std::vector<Json>{"o-1", "o-3"}));
    ASSERT_EQ(s->bookings.size(), 2u);
    EXPECT_EQ(s->bookings[0].order_id, "o-1");
    EXPECT_EQ(s->bookings[0].entry_key, "1");
    EXPECT_EQ(s->bookings[1].order_id, "o-3");
    EXPECT_TRUE(s->must_send_info);
    if (clear) {
      EXPECT_TRUE(s->orders.empty());
    } else {
      EXPECT_EQ(s->orders.size(), 4u);
      EXPECT_EQ(s->orders["1"]["id"], "");
      EXPECT_EQ(s->orders["profit"]["id"], "tp-1");
    }
  }
}

TEST_F(LadderCancel, TheCancelsOfOneWalkStartATenthOfASecondApart) {
  auto s = ladder_round();
  run(s->cancel_dca_orders());
  const std::vector<double> times = dao->times("cancel");
  ASSERT_EQ(times.size(), 2u);
  EXPECT_NEAR(times[1] - times[0], 0.1, 1e-6);
}

// The background walk of a reset and the main loop's walk reach the same
// orders: each order is cancelled and its fill booked once.
TEST_F(LadderCancel, TwoWalksBookEachFillOnce) {
  auto s = ladder_round();
  ladder->open_reads = 2;  // the first cancels take a few cycles
  bool background_done = false;
  in_background(s->cancel_dca_orders_without_clear(), background_done);
  advance(0.05);
  run(s->cancel_dca_orders());
  advance(5);
  EXPECT_TRUE(background_done);
  ASSERT_EQ(s->bookings.size(), 2u);
  EXPECT_EQ(s->bookings[0].order_id, "o-1");
  EXPECT_EQ(s->bookings[1].order_id, "o-3");
  EXPECT_TRUE(s->orders.empty());
}

// A cancel that gives up because the strategy stops returns no record. The
// order is read on until it is final and that is booked; an order that never
// gets final is left as it is, never booked as if nothing had filled.
TEST_F(LadderCancel, ACancelGivenUpAtAStopIsReadUntilFinal) {
  struct Case {
    bool ever_final;
    std::size_t bookings;
  };
  for (const Case& c : {Case{true, 1}, Case{false, 0}}) {
    SCOPED_TRACE(c.ever_final);
    dao->calls.clear();
    auto s = ladder_round();
    s->orders.erase("3");
    order->is_stopping = true;
    ladder->open_reads = 3;
    if (!c.ever_final) ladder->finals.clear();
    run(s->handler_cancel("1", true), 4000);
    ASSERT_EQ(s->bookings.size(), c.bookings);
    if (c.bookings) EXPECT_EQ(s->bookings[0].order_id, "o-1");
    EXPECT_GT(dao->count("cancel"), 1u);
  }
}

// A level whose placement answer was lost may rest on the exchange under its
// client id: withdrawing the ladder settles it first, so an order found there
// is cancelled and booked with the rest, and nothing untracked stays.
TEST_F(LadderCancel, AWithdrawalSettlesALostPlacementByItsClientId) {
  struct Case {
    const char* name;
    std::optional<Order> exchange_shows;  // at every lookup by the client id
    std::vector<Json> cancelled;
    std::size_t lookups;  // requests by the client id
    bool stays_pending;  // when the entries are kept
  };
  Order unknown;  // the exchange has no order of that client id
  const std::vector<Case> cases = {
      {"it rests: cancelled and booked", support::fake_order_dao::order_with("o-2"), {"o-1", "o-2", "o-3"}, 1, false},
      {"the exchange has no such order: forgotten", unknown, {"o-1", "o-3"}, 1, false},
      // Five short lookups of the order object, each asking twice.
      {"still unknown: a few lookups, then kept while its entry stays", std::nullopt, {"o-1", "o-3"}, 10, true},
  };
  for (const bool clear : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (clear ? ", clearing" : ", keeping the entries"));
      dao->calls.clear();
      dao->client_id_replies.clear();
      auto s = ladder_round();
      s->pending_placements["2"] = SpotDCA::PendingPlacement{"dca-c2", 99};
      for (std::size_t i = 0; i < 10; ++i) dao->client_id_replies.push_back(c.exchange_shows);
      ladder->finals["o-2"] = filled_order("o-2", "buy", 99, 0.02);
      ladder->finals["o-2"].state = "partial_canceled";
      if (clear) {
        run(s->cancel_dca_orders(false));
      } else {
        run(s->cancel_dca_orders_without_clear(false));
      }
      EXPECT_EQ(cancelled(), c.cancelled);
      EXPECT_EQ(dao->count("by_client_id"), c.lookups);
      std::vector<Json> booked;
      for (const auto& booking : s->bookings) booked.push_back(booking.order_id);
      EXPECT_EQ(booked, c.cancelled);
      EXPECT_EQ(s->pending_placements.contains("2"), c.stays_pending && !clear);
    }
  }
}

TEST_F(LadderCancel, AnEntryWithoutAnOrderIsLeftAlone) {
  auto s = ladder_round();
  run(s->handler_cancel("2", false));
  run(s->handler_cancel("gone", false));
  EXPECT_TRUE(cancelled().empty());
  EXPECT_TRUE(s->bookings.empty());
}

}  // namespace
