// One order intent on a first-generation leg (a spot BTC/USDT leg over the
// scripted exchange of tests/support/leg_order_fixture.h), in virtual time:
// resting and replacing, the fall-back to a taker, the fee ratio by role,
// lost placement answers, refusals, "not found" reads and the stop.
#include "dao_v2/strategy/common/hedge/single_leg.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/common/first_gen_leg.h"
#include "exceptions/common_exception.h"
#include "lib/number_util.h"
#include "support/fake_order_dao.h"
#include "support/leg_order_fixture.h"

namespace {

namespace single = dao_v2::strategy::common::single_leg;
using dao_v2::exchange::order_intent::Kind;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::FakeOrderDao;
using support::leg_order_fixture::Plan;
using support::leg_order_fixture::PlannedDao;
using support::spot_grid_fixture::API_KEY;
using support::spot_grid_fixture::IDENTIFIER;

// The planned exchange, whose placements may lose their answer after the
// order stood (the relay's code, with or without the client id), and whose
// reads may answer "not found" for a while.
class LosingDao : public PlannedDao {
 public:
  using PlannedDao::PlannedDao;
  // Used once: the placement that loses its answer sets it back to 0, so a second placement would
  // be answered normally.
  int lost_code = 0;     // 0: answers come back
  bool lost_with_id = true;
  // Unlike the lost answer this one stays set, so repeated attempts keep being refused until a
  // test changes it.
  int refuse_code = 0;   // every placement refused with it, nothing placed
  int empty_reads = 0;   // reads answering the placeholder, in turn
  asio::awaitable<std::optional<Order>> place_order_detail(dao_v2::exchange::order_intent::OrderIntent intent) override {
    using exceptions::common_exception::CommonException;
    // A refusal never reaches the planned exchange, so the intent is recorded here. The time goes
    // with it, which lets a test measure the pauses between attempts.
    if (refuse_code) {
      placed.push_back(intent);
      place_times.push_back(lib::time_util::steady_seconds());
      throw CommonException("refused", refuse_code);
    }
    // The planned exchange takes the order before any answer is lost. The order thus stands in its
    // book when the exception leaves, which is what sets a lost answer apart from a refusal.
    std::optional<Order> answer = co_await PlannedDao::place_order_detail(std::move(intent));
    if (lost_code) {
      const int code = std::exchange(lost_code, 0);
      // The client id follows the order's number, so the first order is "c1". The caller can look
      // the order up by it; the exception without it leaves nothing to search for.
      if (lost_with_id) throw CommonException("lost", code, support::fake_order_dao::order_with_client_id("c" + std::to_string(next_id)));
      throw CommonException("lost", code);
    }
    co_return answer;
  }
  asio::awaitable<std::optional<Order>> get_order_detail(Json order_id, bool is_filter, Json extra) override {
    // The placeholder looks like a cancelled order without a fill, and only is_empty tells it from
    // a real one. Code that ignored the flag would book nothing and place the size again. The read
    // is noted under the usual name, so tests that count reads include it.
    if (empty_reads > 0) {
      --empty_reads;
      note("get_order", order_id);
      Order placeholder = support::fake_order_dao::order_with(order_id, "canceled");
      placeholder.is_empty = true;
      co_return placeholder;
    }
    co_return co_await PlannedDao::get_order_detail(std::move(order_id), is_filter, std::move(extra));
  }
};

class SingleLegTest : public support::leg_order_fixture::FirstGenLegFixture {
 protected:
  // Both handles of the base class are pointed at the same object before SetUp runs, so what the
  // fixture builds there already talks to the losing exchange. The member's initializer has run by
  // the time this body starts.
  SingleLegTest() {
    planned = losing;
    dao = losing;
  }
  void SetUp() override {
    FirstGenLegFixture::SetUp();
    leg->error_mark = [this] { ++marks; };
  }
  // Makes the resting order `id` fill wholly at the `reads`-th read of it.
  void fill_at_read(std::size_t reads, const std::string& id = "1") {
    planned->on_call = [this, reads, id](const FakeOrderDao::Call& call) {
      if (call.what == "get_order" && planned->count("get_order") == reads) planned->book[id].plan.rests = false;
    };
  }
  double number(const Json& value) const { return lib::number_util::get_number(value).value_or(-1); }

  std::shared_ptr<LosingDao> losing = std::make_shared<LosingDao>(channel, IDENTIFIER, API_KEY);
  int marks = 0;
};

TEST_F(SingleLegTest, AMakerOpeningRestsFillsAndMeasuresItsFeeFromTheBalance) {
  // A plan gives the part that fills and whether the order then rests. {0.2, true} on 0.5 leaves
  // 0.3 resting, {0, true} rests untouched and {} fills at once. With -1 the whole size fills once
  // the hook ends the resting.
  planned->plans = {Plan{-1, true}};
  fill_at_read(3);
  // The fill arrives in the balance: 0.5 BTC less a coin fee of 0.0005, for 50.495 USDT.
  dao->on_balance_update = [this](bool) {
    if (planned->book.count("1") && !planned->book["1"].plan.rests) set_free_balance(100000 - 50.495, 100.4995);
  };
  const Json summary = run(single::maker_open_long(leg, Json(100), Json(0.5)));
  EXPECT_EQ(placed_kinds(), (std::vector<Kind>{Kind::maker}));
  // The ask is 101 and the price step 0.01, so the maker buys one step below the ask, the highest
  // price that does not take from the book.
  EXPECT_EQ(placed_prices(), (std::vector<double>{100.99}));
  // The money used is 0.5 * 100.99 = 50.495. The fee is what the coin balance lacks: 100.4995 -
  // 100 - 0.5 = -0.0005, which agrees with the maker ratio of 0.001 on 0.5.
  EXPECT_EQ(summary, (Json{{"order_id", "1"},
                           {"sheet", 0.5},
                           {"amount", 0.5},
                           {"price", 100.99},
                           {"fee_ratio", 0.001},
                           {"fee", -0.0005},
                           {"use", 50.495},
                           {"rebate", 0.0},
                           {"is_finish", true},
                           {"is_stop", false},
                           {"is_fee_for_balance", true}}));
  ASSERT_EQ(logs_of("createOrder").size(), 1u);
  EXPECT_EQ(logs_of("createOrder")[0]["params"], (Json{{"price", "100.99"}, {"amount", "0.5"}}));
  EXPECT_EQ(logs_of("orderDetails").size(), 1u);
  EXPECT_EQ(marks, 0);
}

TEST_F(SingleLegTest, AMovedBookReplacesTheRestingOrderAtTheNewPrice) {
  planned->plans = {Plan{0, true}, Plan{-1, true}};
  planned->on_call = [this](const FakeOrderDao::Call& call) {
    if (call.what != "get_order") return;
    // The second read finds the first order still resting while the ask drops from 101 to 100.5,
    // so the leg cancels and rests again at 100.49. The fifth read lets the replacement fill;
    // looking for order 2 first avoids adding an empty entry to the book.
    if (planned->count("get_order") == 2) book(100, 100.5);
    if (planned->count("get_order") == 5 && planned->book.count("2")) planned->book["2"].plan.rests = false;
  };
  const Json summary = run(single::maker_open_long(leg, Json(100), Json(0.5)));
  EXPECT_EQ(placed_prices(), (std::vector<double>{100.99, 100.49}));
  EXPECT_EQ(logs_of("cancelOrder").size(), 1u);
  EXPECT_EQ(summary["sheet"], 0.5);
  EXPECT_EQ(summary["order_id"], "2");
  expect_none_left_open();
}

TEST_F(SingleLegTest, ASpreadThatRevertsAfterAPartFilledSendsTheRestAsATaker) {
  planned->plans = {Plan{0.2, true}, Plan{}};
  leg->low_open_ratio = 0.001;
  planned->on_call = [this](const FakeOrderDao::Call& call) {
    // The opening is allowed while the leg's ratio is within the 0.002 passed as the last
    // argument. It starts at 0.001 and goes to 0.003 on the second read, when 0.2 has already
    // filled.
    if (call.what == "get_order" && planned->count("get_order") == 2) leg->low_open_ratio = 0.003;
  };
  const Json summary = run(single::maker_open_long(leg, Json(100), Json(0.5), nullptr, Json(0.002)));
  EXPECT_EQ(placed_kinds(), (std::vector<Kind>{Kind::maker, Kind::limit}));
  // The taker sends only what is missing: 0.5 - 0.2 = 0.3.
  EXPECT_EQ(placed_sizes(), (std::vector<double>{0.5, 0.3}));
  // The taker price: five steps past the ask, and the slip, whichever is nearer.
  EXPECT_EQ(placed_prices()[1], 101.05);
  EXPECT_EQ(summary["sheet"], 0.5);
  // One ratio stands for the whole intent, and it is not weighted: 0.2 filled at 0.001 and 0.3 at
  // 0.002 would average 0.0016.
  EXPECT_EQ(summary["fee_ratio"], 0.002) << "the taker's";
  EXPECT_TRUE(logs_of("ratioLow").empty()) << "a fall-back is no refusal";
}

TEST_F(SingleLegTest, ASpreadGoneBeforeAnythingFilledEndsWithItsLine) {
  // The ratio is already past the limit of 0.002 before the first placement. With no part filled
  // there is no position to complete, so the intent ends without an order, an id or a fee ratio.
  leg->low_open_ratio = 0.003;
  const Json summary = run(single::maker_open_long(leg, Json(100), Json(0.5), nullptr, Json(0.002)));
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_EQ(logs_of("ratioLow").size(), 1u);
  EXPECT_EQ(summary["sheet"], 0);
  EXPECT_EQ(summary["order_id"], nullptr);
  EXPECT_EQ(summary["fee_ratio"], nullptr);
}

TEST_F(SingleLegTest, AFreeTakerMakesAMakerIntentATaker) {
  struct Case {
    std::optional<double> taker_ratio;
    Kind kind;
    Json fee_ratio;
  };
  // Zero and a rebate both count as free. An unknown ratio does not: the intent stays a maker and
  // reports the maker's 0.001.
  const std::vector<Case> cases = {{0.0, Kind::limit, 0.0}, {-0.0001, Kind::limit, -0.0001}, {std::nullopt, Kind::maker, 0.001}};
  for (const Case& c : cases) {
    dao->placed.clear();
    leg->open_taker_fee_ratio = c.taker_ratio;
    planned->plans = {Plan{}};
    const Json summary = run(single::maker_open_long(leg, Json(100), Json(0.5)));
    EXPECT_EQ(placed_kinds(), (std::vector<Kind>{c.kind})) << summary;
    EXPECT_EQ(summary["fee_ratio"], c.fee_ratio);
  }
}

TEST_F(SingleLegTest, ALostPlacementAnswerGivesOneOrderBookedOnce) {
  losing->lost_code = 5001;
  // With this script the lookup by client id finds the order. The scripts "d" and "s" of the next
  // test leave it unfound.
  planned->lookups = "f";
  const Json summary = run(single::taker_open_long(leg, Json(100), Json(0.5)));
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(summary["sheet"], 0.5);
  EXPECT_EQ(summary["order_id"], "1");
  EXPECT_EQ(marks, 0);
}

TEST_F(SingleLegTest, ALostAnswerThatCannotBeFoundIsNeverPlacedAgain) {
  struct Case {
    int code;
    bool with_id;
    std::string lookups;
    std::string error;
  };
  // These codes all leave the outcome open, so the order may stand and a second placement could
  // double the position. The refusal with 429 further down is retried instead. The error text
  // names the client id when the exception carried it, and None otherwise.
  const std::vector<Case> cases = {
      {5001, true, "d", "下单结果未知，客户端订单号 c1"},
      {20504, true, "s", "下单结果未知，客户端订单号 c1"},
      {3001, false, "s", "下单结果未知，客户端订单号 None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    dao->placed.clear();
    planned->book.clear();
    // Numbering starts again so that each case's order is 1 and its client id "c1", as the
    // expected texts have it. The lookup script is rewound for the same reason.
    planned->next_id = 0;
    planned->lookup_index = 0;
    channel->logs.clear();
    marks = 0;
    losing->lost_code = c.code;
    losing->lost_with_id = c.with_id;
    planned->lookups = c.lookups;
    const Json summary = run(single::taker_open_long(leg, Json(100), Json(0.5)));
    EXPECT_EQ(dao->placed.size(), 1u);
    ASSERT_EQ(logs_of("orderError").size(), 1u);
    EXPECT_EQ(logs_of("orderError")[0]["params"]["error"], c.error);
    EXPECT_EQ(marks, 1);
    EXPECT_EQ(summary["sheet"], 0);
  }
}

TEST_F(SingleLegTest, RefusedPlacementsAreRetriedBoundedThenReported) {
  losing->refuse_code = 429;
  const Json summary = run(single::taker_open_long(leg, Json(100), Json(0.5)));
  ASSERT_EQ(losing->place_times.size(), 10u);
  std::vector<double> pauses;
  // Ten attempts have nine pauses between them: five of 1 s and then four of 5 s, 25 s in all.
  // Virtual time makes the differences exact, so they can be compared for equality.
  for (std::size_t i = 1; i < losing->place_times.size(); ++i) {
    pauses.push_back(losing->place_times[i] - losing->place_times[i - 1]);
  }
  EXPECT_EQ(pauses, (std::vector<double>{1, 1, 1, 1, 1, 5, 5, 5, 5}));
  ASSERT_EQ(logs_of("orderError").size(), 1u);
  EXPECT_EQ(logs_of("orderError")[0]["params"]["error"], "下单 10 次均未成功");
  EXPECT_EQ(marks, 1);
  EXPECT_EQ(summary["sheet"], 0);
  EXPECT_EQ(summary["order_id"], nullptr);
}

TEST_F(SingleLegTest, ANotFoundReadRightAfterThePlacementBooksNoZeroFill) {
  // The first two reads answer with the placeholder and the third reaches the real order, so the
  // leg has to keep asking instead of settling on an empty fill.
  losing->empty_reads = 2;
  const Json summary = run(single::taker_open_long(leg, Json(100), Json(0.5)));
  EXPECT_EQ(dao->placed.size(), 1u) << "no empty fill made a second order";
  EXPECT_EQ(summary["sheet"], 0.5);
  EXPECT_EQ(marks, 0);
}

TEST_F(SingleLegTest, AnOrderNeverReadBackIsSettledWithinItsBoundAndReported) {
  // More empty reads than the leg will make, so its own bound ends the waiting and not the script.
  // It cancels to be sure, still cannot confirm the order, and so reports it with a mark and books
  // no fill.
  losing->empty_reads = 1000;
  const double start = time.now();
  const Json summary = run(single::taker_open_long(leg, Json(100), Json(0.5)));
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_GE(dao->count("cancel"), 1u);
  ASSERT_EQ(logs_of("orderCheckError").size(), 1u);
  EXPECT_EQ(logs_of("orderCheckError")[0]["params"]["error"], "订单 1 撤单后仍无法确认");
  EXPECT_EQ(marks, 1);
  EXPECT_EQ(summary["sheet"], 0);
  EXPECT_LT(time.now() - start, 120) << "the reads and the cancel are bounded";
}

TEST_F(SingleLegTest, AStopWhileAMakerRestsCancelsItAndEnds) {
  planned->plans = {Plan{0, true}};
  planned->on_call = [this](const FakeOrderDao::Call& call) {
    // The stop arrives in the middle of a read, with the order on the book. A maker is then
    // cancelled and not replaced, unlike the stopping taker of the next test, which goes on trying
    // to fill.
    if (call.what == "get_order" && planned->count("get_order") == 2) leg->is_stopping = true;
  };
  const Json summary = run(single::maker_open_long(leg, Json(100), Json(0.5)));
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(logs_of("cancelOrder").size(), 1u);
  EXPECT_EQ(logs_of("orderStop").size(), 1u);
  EXPECT_EQ(summary["is_stop"], true);
  EXPECT_EQ(summary["sheet"], 0);
  expect_none_left_open();
}

TEST_F(SingleLegTest, AStoppingTakerIsCancelledAtEachFirstLookUntilFilled) {
  leg->is_stopping = true;
  // The first order fills nothing, so 0.5 is sent again. The second fills 0.2, so 0.3 is left, and
  // the third fills that. Each gets a cancel at its first look, even the one that fills, hence
  // three cancels for 0.5 in total.
  planned->plans = {Plan{0, true}, Plan{0.2, true}, Plan{}};
  const Json summary = run(single::taker_open_long(leg, Json(100), Json(0.5)));
  EXPECT_EQ(placed_sizes(), (std::vector<double>{0.5, 0.5, 0.3}));
  EXPECT_EQ(placed_kinds(), (std::vector<Kind>{Kind::limit, Kind::limit, Kind::limit}));
  EXPECT_EQ(dao->count("cancel"), 3u);
  EXPECT_EQ(summary["sheet"], 0.5);
  expect_none_left_open();
}

TEST_F(SingleLegTest, AStoppingTakerThatNeverFillsEndsAfterTheBoundedPasses) {
  leg->is_stopping = true;
  // Twenty plans for ten passes: the leg's bound ends the attempts, not a lack of plans. Ending
  // this way counts as a stop and not as an error, so no mark is set.
  planned->plans = std::deque<Plan>(20, Plan{0, true});
  const Json summary = run(single::taker_open_long(leg, Json(100), Json(0.5)));
  EXPECT_EQ(dao->placed.size(), 10u);
  EXPECT_EQ(dao->count("cancel"), 10u);
  EXPECT_EQ(logs_of("orderStop").size(), 1u);
  EXPECT_EQ(summary["is_stop"], true);
  EXPECT_EQ(summary["sheet"], 0);
  EXPECT_EQ(marks, 0);
  expect_none_left_open();
}

// With is_equal_amount an opening is sized by `amount`, and without it by `trade`; the other
// figure alone opens nothing. A given sheet is cut to the places and not rounded, so 0.1239 at
// three places is 0.123, not 0.124. The closing case uses the amount of 0.2 and leaves the trade
// of 500 aside.
TEST_F(SingleLegTest, TheSizeSourceOfTheIntent) {
  struct Case {
    std::string name;
    bool is_equal_amount;
    bool is_close;
    Json amount;
    Json trade;
    Json sheet;
    std::vector<double> sizes;
  };
  const std::vector<Case> cases = {
      {"trade alone opens nothing by amount", true, false, nullptr, Json(50), nullptr, {}},
      {"amount alone opens nothing by value", false, false, Json(0.5), nullptr, nullptr, {}},
      {"nothing", true, false, nullptr, nullptr, nullptr, {}},
      {"sheet cut to the places", true, false, nullptr, nullptr, Json(0.1239), {0.123}},
      {"a closing follows the amount", true, true, Json(0.2), Json(500), nullptr, {0.2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    dao->balance_updates.clear();
    leg->is_equal_amount = c.is_equal_amount;
    leg->amount_precision = 3;
    planned->plans = {Plan{}};
    single::OpenOrder order;
    order.price = 100;
    // The leg is long, so opening buys and closing sells.
    order.is_bid = !c.is_close;
    order.is_close = c.is_close;
    order.amount = c.amount;
    order.trade = c.trade;
    order.sheet = c.sheet;
    order.is_maker = false;
    const Json summary = run(single::open_order(leg, order));
    EXPECT_EQ(placed_sizes(), c.sizes);
    if (c.sizes.empty()) {
      // An intent without a size still returns a full summary and counts as finished. It ends
      // before the balance is read, as there will be no fill to measure.
      EXPECT_EQ(summary, (Json{{"order_id", nullptr}, {"sheet", 0}, {"amount", 0}, {"price", 0}, {"fee_ratio", nullptr},
                               {"fee", 0}, {"use", 0}, {"rebate", 0}, {"is_finish", true}, {"is_stop", false},
                               {"is_fee_for_balance", false}}));
      EXPECT_TRUE(dao->balance_updates.empty()) << "no balance snapshot";
    }
  }
}

TEST_F(SingleLegTest, ASizeBelowThePairsMinimumIsRefusedToTheHost) {
  // 0.01 BTC at 101 is worth less than the pair's least value of 5 USDT.
  const Json summary = run(single::taker_open_long(leg, Json(100), nullptr, nullptr, nullptr, Json(0.01)));
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_EQ(logs_of("cancelByMinTrade").size(), 1u);
  EXPECT_EQ(summary["is_finish"], true);
}

}  // namespace
