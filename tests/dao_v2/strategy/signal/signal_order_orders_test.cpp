// A trigger's order: its price and size, its placement (the verb table, the
// failure rows, a lost answer), its tracking, the end rules of a single
// trigger, the price report and the end of a run.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/order_intent.h"
#include "support/signal_order_fixture.h"

namespace {

using dao_v2::exchange::order_intent::Kind;
using dao_v2::exchange::order_intent::Side;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::order_with;
using support::fake_order_dao::order_with_client_id;
using support::signal_order_fixture::SignalOrderFixture;
using support::signal_order_fixture::IDENTIFIER;
using support::signal_order_fixture::START;

// Adds an order book to what the fixture can feed the strategy, for the tests whose price depends
// on the best bid or ask. SignalRun, further down, derives from it to run the strategy from start
// to close.
class SignalOrdersTest : public SignalOrderFixture {
 protected:
  // Each price given becomes the single level of its side. A side left out stays empty, which is
  // how the "queue buy without bids" case is built. The ticker is not touched, so a test that
  // needs a last price pushes it separately.
  void push_book(std::optional<double> bid, std::optional<double> ask) {
    model::market_data::BookSnapshot book;
    if (bid) book.bids.push_back({*bid, 1});
    if (ask) book.asks.push_back({*ask, 1});
    dao->_handler_book(IDENTIFIER, book);
  }
};

TEST_F(SignalOrdersTest, PriceFollowsThePriceType) {
  // An empty last, bid or ask means that nothing of it is pushed; an empty expected means that
  // get_price must answer with no price at all, not with 0.
  struct Case {
    std::string name;
    std::string type;
    std::string side;
    double price;
    double queue;
    std::optional<double> last;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> expected;
  };
  // The cases without a price come first: a ticker, once pushed, stays.
  const std::vector<Case> cases = {
      {"market without price", "market", "bid", 0, 0, {}, {}, {}, std::nullopt},
      {"queue without price", "queue", "bid", 0, 2, {}, 100, 101, std::nullopt},
      {"limit of 0", "limit", "bid", 0, 0, {}, {}, {}, std::nullopt},
      {"limit half up", "limit", "bid", 123.455, 0, {}, {}, {}, 123.46},
      {"limit below half", "limit", "bid", 123.454, 0, {}, {}, {}, 123.45},
      {"market", "market", "bid", 0, 0, 25.125, {}, {}, 25.13},
      {"queue buy", "queue", "bid", 0, 2, 100, 100.05, 100.2, 100.03},
      {"queue buy at the best", "queue", "bid", 0, 0, 100, 100.05, 100.2, 100.05},
      {"queue sell", "queue", "ask", 0, 2, 100, 99.9, 100.05, 100.07},
      {"queue sell rounds away", "queue", "ask", 0, 2.1, 100, 99.9, 100.05, 100.08},
      {"queue buy without bids", "queue", "bid", 0, 2, 100, {}, 100.2, 99.98},
  };
  // The rows show a tick of 0.01. Queue counts ticks away from the best price of the own side: a
  // buy gives 100.05 - 2 x 0.01 = 100.03, a sell 100.05 + 2 x 0.01 = 100.07. A sell with queue 2.1
  // reaches 100.071 and is rounded up, away from the market, to 100.08. Without bids the buy
  // starts from the last price: 100 - 0.02 = 99.98. Without a ticker even a full book gives no
  // price.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_signal();
    signal->price_type = c.type;
    signal->side = c.side;
    signal->price = c.price;
    signal->queue = c.queue;
    if (c.last) push_ticker(*c.last);
    if (c.bid || c.ask) push_book(c.bid, c.ask);
    const std::optional<double> got = run(signal->get_price());
    // Presence is asserted first: a mismatch leaves the test here, so the line below never reads
    // an empty expected value.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) EXPECT_DOUBLE_EQ(*got, *c.expected);
  }
}

TEST_F(SignalOrdersTest, SizeComesFromTheQuantityElseTheValue) {
  // An empty sheet or trade stands for "no size configured". That differs from a sheet of 0, which
  // is a configured value too small for the precision.
  struct Case {
    double total_sheet;
    double total_trade;
    std::int64_t places;
    std::optional<double> sheet;
    std::optional<double> trade;
  };
  const std::vector<Case> cases = {
      {0.129, 0, 2, 0.12, 3600},
      {0, 100, 4, 0.0033, 100},
      {0, 5, 4, 0.0001, 5},
      {0, 5, 3, 0, 5},
      {0.5, 100, 4, 0.5, 15000},
      {0, 0, 4, std::nullopt, std::nullopt},
  };
  // At a price of 30000 the quantity is cut, not rounded: 0.129 with 2 places gives 0.12, worth
  // 0.12 x 30000 = 3600. A value of 100 gives 100 / 30000 = 0.00333, cut to 0.0033, while the
  // trade stays the configured 100. A value of 5 gives 0.000166: 0.0001 with 4 places, 0 with 3.
  // When both are set the quantity wins, so 0.5 yields 15000.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total_sheet + c.total_trade);
    bare_signal();
    order->amount_precision = c.places;
    // Both settings are written for each row, so that no default of the fixture can supply the one
    // the row leaves at 0.
    signal->total_sheet = c.total_sheet;
    signal->total_settle_trade = c.total_trade;
    const auto [sheet, trade] = run(signal->get_sheet(30000, "1"));
    ASSERT_EQ(sheet.has_value(), c.sheet.has_value());
    if (sheet) EXPECT_DOUBLE_EQ(*sheet, *c.sheet);
    ASSERT_EQ(trade.has_value(), c.trade.has_value());
    if (trade) EXPECT_DOUBLE_EQ(*trade, *c.trade);
  }
}

TEST_F(SignalOrdersTest, EachOperationSideAndPriceTypeTakesItsVerb) {
  // The field passes_trade tells whether the placed intent carries a trade value; in the other
  // rows that field has to be null.
  struct Case {
    std::string op;
    std::string side;
    std::string type;
    Kind kind;
    Side order_side;
    bool passes_trade;
  };
  const std::vector<Case> cases = {
      {"open", "bid", "limit", Kind::limit, Side::buy, false},
      {"open", "bid", "market", Kind::market, Side::buy, true},
      {"open", "bid", "queue", Kind::limit, Side::buy, false},
      {"open", "ask", "limit", Kind::limit, Side::sell, false},
      {"open", "ask", "market", Kind::market, Side::sell, false},
      {"open", "ask", "queue", Kind::limit, Side::sell, false},
      {"close", "bid", "limit", Kind::limit, Side::buy, false},
      {"close", "bid", "market", Kind::market, Side::buy, true},
      {"close", "bid", "queue", Kind::limit, Side::buy, false},
      {"close", "ask", "limit", Kind::limit, Side::sell, false},
      {"close", "ask", "market", Kind::market, Side::sell, false},
      {"close", "ask", "queue", Kind::limit, Side::sell, false},
  };
  // The open and close rows of the same side and price type expect the same verb: op changes
  // neither kind nor side. Queue is sent as a limit order at a computed price. The market buy
  // alone is sent with its trade value; a market sell leaves it null.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + " " + c.side + " " + c.type);
    bare_signal();
    signal->multi_trigger = 1;
    signal->op = c.op;
    signal->side = c.side;
    signal->price_type = c.type;
    signal->price = 30000;
    push_ticker(30000);
    // The book lies around the last price, so the queue rows have a best price on either side to
    // count from.
    push_book(29999, 30001);
    add_waiting("1");
    EXPECT_EQ(run(signal->create_order("1")), Json("1"));
    // On a failure the strategy's own message is printed, since the missing placement alone does
    // not tell which step refused.
    ASSERT_EQ(dao->placed.size(), 1u) << signal->fail_message.value_or("");
    EXPECT_EQ(dao->placed[0].kind, c.kind);
    EXPECT_EQ(dao->placed[0].side, c.order_side);
    EXPECT_EQ(!dao->placed[0].trade.is_null(), c.passes_trade);
    EXPECT_EQ(signal->order_list["1"]["order_id"], "1");
    EXPECT_EQ(signal->order_num, 1);
    // The total grows by the same 100 in every row, for sells and limit orders as well as for the
    // market buy that passes the value on.
    EXPECT_EQ(signal->total_order_trade, 100);
    // Placement enters the key in a lock table while it works; the entry has to be gone once the
    // order is recorded.
    EXPECT_TRUE(signal->all_order_lock.empty());
  }
}

TEST_F(SignalOrdersTest, PlacementFailuresReportAndDropTheTrigger) {
  // The setup changes the state that bare_signal prepared. An empty warning_key means that no
  // failure is reported and the record is kept for another try. The count of placements tells a
  // refusal before the exchange is asked (0) from one after both attempts (2).
  struct Case {
    std::string name;
    std::function<void()> setup;
    int calls;  // create_order calls made
    std::string warning_key;
    std::size_t placements;
  };
  const std::vector<Case> cases = {
      {"no price three times keeps the trigger", [] {}, 3, "", 0},
      {"no price a fourth time", [] {}, 4, "priceError", 0},
      {"balance short",
       [this] {
         push_ticker(30000);
         // A free amount of 1 cannot pay for the order, so the check stops it before anything is
         // sent.
         set_free_balance(1, 0);
       },
       1, "balanceNotEnough", 0},
      {"position short",
       [this] {
         push_ticker(30000);
         signal->op = "close";
         signal->side = "ask";
         // The first amount is ample, so the 0 is what fails: a closing sell is measured against
         // the holding, and the warning names the position instead of the balance.
         set_free_balance(100000, 0);
       },
       1, "positionNotEnough", 0},
      {"both attempts refused",
       [this] {
         push_ticker(30000);
         // An answer with no order in it leaves nothing to look up, so the second attempt may
         // follow directly.
         dao->on_place = [](const auto&) { return std::optional<Order>(); };
       },
       1, "createOrderError", 2},
      {"an order without any id",
       [this] {
         push_ticker(30000);
         // An order with neither an order id nor a client id cannot be followed either, and is
         // treated like no answer: a second attempt, then the failure.
         dao->on_place = [](const auto&) { return std::optional<Order>(Order{}); };
       },
       1, "createOrderError", 2},
      // The exchange refused both (a size below its least, say): the refusal
      // carries the client id it was sent with, and no order of it exists.
      {"both attempts refused with their client id",
       [this] {
         push_ticker(30000);
         dao->on_place = [](const auto&) { return std::optional<Order>(order_with_client_id("c-1")); };
         // One round of replies for each attempt. Each says that the order is unknown, which is
         // what permits the next placement. Without these replies the exchange would count as
         // silent, and the record would wait with its client id after a single placement.
         for (int attempt = 0; attempt < 2; ++attempt) {
           // Asked by the client id, then once more before the lists.
           dao->client_id_replies.push_back(Order{});
           dao->client_id_replies.push_back(Order{});
           dao->open_orders_replies.push_back(std::vector<Order>{});
           dao->orders_replies.push_back(std::vector<Order>{});
         }
       },
       1, "createOrderError", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_signal();
    signal->multi_trigger = 1;
    // Setup has to follow bare_signal, because it pushes prices and scripts replies on the objects
    // of this row.
    c.setup();
    add_waiting("1");
    // None of these calls may return a key, including those that only postpone the placement.
    for (int i = 0; i < c.calls; ++i) EXPECT_TRUE(run(signal->create_order("1")).is_null());
    EXPECT_EQ(dao->placed.size(), c.placements);
    const std::vector<Json> failures = warnings_of("signalOrderError");
    if (c.warning_key.empty()) {
      EXPECT_TRUE(failures.empty());
      // A missing price is forgiven three times, and fail_num keeps the count in the record
      // itself. The fourth call in the next row gives up with priceError.
      EXPECT_EQ(signal->order_list["1"]["fail_num"], c.calls);
      continue;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]["log_key"], c.warning_key);
    EXPECT_FALSE(signal->order_list.contains("1"));
    // With many triggers a failure costs the one trigger: its record goes, the run stays alive for
    // the next signal.
    EXPECT_TRUE(signal->core.run_state);
  }
}

// The counterpart of the table above: multi_trigger is left alone here, so the failed order was
// the whole purpose of the run, and the run ends with it.
TEST_F(SignalOrdersTest, AFailedPlacementEndsASingleTriggerAsCreateOrderError) {
  bare_signal();
  push_ticker(30000);
  dao->on_place = [](const auto&) { return std::optional<Order>(); };
  add_waiting("1");
  run(signal->create_order("1"));
  EXPECT_FALSE(signal->core.run_state);
  EXPECT_EQ(signal->strategy_status, "createOrderError");
  // The status and the stop message carry the same key, so the record and the stop report agree on
  // the reason.
  EXPECT_EQ(signal->stop_msg_key, "createOrderError");
  const std::vector<Json> failures = warnings_of("signalOrderError");
  ASSERT_EQ(failures.size(), 1u);
  // Nothing came back from the exchange to quote, so the error text is present but empty.
  EXPECT_EQ(failures[0]["log_params"], (Json{{"error", ""}}));
}

// The first answer is lost: the exchange holds an order known only by its
// client id, and it says nothing of it for a while.
TEST_F(SignalOrdersTest, ALostAnswerIsSettledByItsClientIdAndNeverPlacedTwice) {
  bare_signal();
  signal->multi_trigger = 1;
  push_ticker(30000);
  // The answer has a client id and no order id. No lookup reply is queued, so asking by that id
  // brings nothing either, and the order may or may not exist.
  dao->on_place = [](const auto&) { return std::optional<Order>(order_with_client_id("c-1")); };
  add_waiting("1");
  EXPECT_TRUE(run(signal->create_order("1")).is_null());
  EXPECT_EQ(dao->placed.size(), 1u);
  // The client id has to be kept in the record: it is what later checks ask with, and a record
  // without it would be placed as a new order.
  EXPECT_EQ(signal->order_list["1"]["client_id"], "c-1");
  EXPECT_TRUE(warnings_of("signalOrderError").empty());

  // The order checks that follow ask again, and place nothing while it is silent.
  run(signal->check_orders());
  run(signal->check_orders());
  EXPECT_EQ(dao->placed.size(), 1u);

  // The exchange now answers for the client id with order "55". The check adopts that order
  // instead of placing one.
  dao->client_id_replies.push_back(order_with("55"));
  run(signal->check_orders());
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(signal->order_list["1"]["order_id"], "55");
  // With the real id known the client id is dropped, so the record is from now on followed by its
  // order id.
  EXPECT_FALSE(signal->order_list["1"].contains("client_id"));
  EXPECT_EQ(signal->order_num, 1);
  // Success is reported once, when the order is confirmed. The silent checks before it must not
  // have added a notice.
  EXPECT_EQ(warnings_of("signalOrderSuccess").size(), 1u);
}

// A refusal that only says "not now" leaves the order to a later pass, as a
// silence does: nothing is given up, nothing placed twice at once.
TEST_F(SignalOrdersTest, ABusyOrRateLimitedRefusalWaitsForALaterPass) {
  for (const int code : {10001, 429}) {
    SCOPED_TRACE(code);
    bare_signal();
    signal->multi_trigger = 1;
    push_ticker(30000);
    dao->on_place = [code](const auto&) {
      Order refused = order_with_client_id("c-1");
      // The code is what sets this answer apart from the refusal in the failure table, which
      // carries the same client id and no code.
      refused.code = code;
      return std::optional<Order>(refused);
    };
    // The exchange would say it holds no such order, were it asked.
    for (int ask = 0; ask < 2; ++ask) dao->client_id_replies.push_back(Order{});
    dao->open_orders_replies.push_back(std::vector<Order>{});
    dao->orders_replies.push_back(std::vector<Order>{});
    add_waiting("1");
    EXPECT_TRUE(run(signal->create_order("1")).is_null());
    // The replies above would confirm that no order exists and so allow a second attempt, as in
    // the failure table. A count of 1 therefore shows that the code alone held it back.
    EXPECT_EQ(dao->placed.size(), 1u);
    EXPECT_EQ(signal->order_list["1"]["client_id"], "c-1");
    EXPECT_TRUE(warnings_of("signalOrderError").empty());
  }
}

TEST_F(SignalOrdersTest, AClientIdTheExchangeDoesNotKnowIsPlacedAnew) {
  bare_signal();
  signal->multi_trigger = 1;
  push_ticker(30000);
  add_waiting("1");
  // Written by hand to stand for a record whose earlier placement lost its answer.
  signal->order_list["1"]["client_id"] = "c-1";
  // Unknown by its own lookup, and in no list of open or recent orders.
  dao->client_id_replies.push_back(Order{});
  // The lookup by client id is not enough to place again: the open orders and the recent orders
  // have to lack the order too, so both lists are answered as empty.
  dao->open_orders_replies.push_back(std::vector<Order>{});
  dao->orders_replies.push_back(std::vector<Order>{});
  EXPECT_EQ(run(signal->create_order("1")), Json("1"));
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(signal->order_list["1"]["order_id"], "1");
}

// The placed price reaches the record, so the check follows the order the market reaches first.
TEST_F(SignalOrdersTest, TheCheckFollowsTheBuyAtTheHighestPlacedPrice) {
  bare_signal();
  signal->multi_trigger = 1;
  signal->price_type = "limit";
  int next_id = 0;
  // The ids count up with the placements, so the order of key "2" also has id "2" and the reply
  // below belongs to the right record.
  dao->on_place = [&next_id](const auto&) { return std::optional<Order>(order_with(std::to_string(++next_id))); };
  // The highest price stands in the middle on purpose: a check that simply took the first or the
  // last record would pick "1" or "3" and fail.
  for (const auto& [key, at] : {std::pair<std::string, double>{"1", 99}, {"2", 101}, {"3", 100.5}}) {
    // The limit price is a setting shared by the triggers. It changes between placements, so each
    // record has to keep the price its own order was placed at.
    signal->price = at;
    add_waiting(key);
    run(signal->create_order(key));
    EXPECT_EQ(signal->order_list[key]["price"], at);
  }
  dao->order_replies.push_back(order_with("2", "closed"));
  run(signal->check_orders());
  ASSERT_EQ(signal->finished.size(), 1u);
  // An entry of finished pairs the order with the key of its record; the second part is the key.
  EXPECT_EQ(signal->finished[0].second, "2");
  EXPECT_FALSE(signal->order_list.contains("2"));
}

TEST_F(SignalOrdersTest, TheCheckChoosesByRecordedPriceAndSide) {
  // Each entry of prices makes one record, as a Json value so that a text can stand in for a
  // number. The keys in fetched are those whose order the check has to ask for, in that order.
  struct Case {
    std::string type;
    std::string side;
    std::vector<Json> prices;  // of records "1", "2", ... with ids "o1", "o2", ...
    std::vector<std::string> fetched;
  };
  const std::vector<Case> cases = {
      {"limit", "bid", {101, 100.5, 99}, {"1"}},
      {"limit", "ask", {101, 100.5, 99}, {"3"}},
      {"limit", "bid", {100, 100}, {"1"}},
      {"limit", "ask", {0, 0}, {"1"}},
      {"queue", "ask", {100, 0}, {"2"}},
      {"queue", "bid", {0, 100}, {"2"}},
      {"limit", "bid", {"100.5", 100}, {"1"}},
      {"limit", "bid", {"abc", 100}, {}},
      {"market", "bid", {"abc", 100}, {"1", "2"}},
  };
  // A buy follows the highest price and a sell the lowest: 101, 100.5, 99 gives "1" for bid and
  // "3" for ask. On a tie the first record wins. A price of 0 takes part like any other, so a sell
  // prefers it to 100. The text "100.5" is read as a number and beats 100, but "abc" leaves
  // nothing to compare and nothing is fetched. Market orders are not compared: both are fetched
  // and the price is not read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.side + " " + Json(c.prices).dump());
    bare_signal();
    signal->multi_trigger = 1;
    signal->price_type = c.type;
    signal->side = c.side;
    for (std::size_t i = 0; i < c.prices.size(); ++i) {
      const std::string key = std::to_string(i + 1);
      signal->order_list[key] = Json{{"key", key}, {"price", c.prices[i]}, {"order_id", "o" + key}};
      // There is a reply for each record, so the number of fetches is limited by the choice of the
      // check and not by a lack of answers.
      dao->order_replies.push_back(order_with("o" + key, "open"));
    }
    run(signal->check_orders());
    std::vector<std::string> fetched;
    // Fetched orders arrive in finished even while they are still open, which lets the test use it
    // as the list of what was asked for.
    for (const auto& [order, key] : signal->finished) fetched.push_back(key);
    EXPECT_EQ(fetched, c.fetched);
    // Each record already has an order id, so a placement here would be a duplicate.
    EXPECT_TRUE(dao->placed.empty());
  }
}

TEST_F(SignalOrdersTest, RecordsWithoutAnOrderArePlacedAndNotFetched) {
  bare_signal();
  signal->multi_trigger = 1;
  push_ticker(30000);
  add_waiting("1");
  // A null record between two waiting ones: it is passed over, and the pass still reaches "3".
  signal->order_list["2"] = nullptr;
  add_waiting("3");
  run(signal->check_orders());
  EXPECT_EQ(dao->placed.size(), 2u);
  // An order placed in this pass is left for the next one to fetch, so nothing is booked yet.
  EXPECT_TRUE(signal->finished.empty());
  EXPECT_EQ(signal->order_list["3"]["order_id"], "1");
}

TEST_F(SignalOrdersTest, ARecordThatIsNoMapEndsTheCheckWithNothingPlacedForIt) {
  bare_signal();
  signal->multi_trigger = 1;
  push_ticker(30000);
  // Unlike null, a text in place of a record ends the whole pass: the waiting "2" behind it is not
  // placed. The exception stays inside check_orders, since run would hand it on to the test.
  signal->order_list["1"] = "broken";
  add_waiting("2");
  run(signal->check_orders());
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_TRUE(signal->finished.empty());
  // The broken entry is neither repaired nor removed.
  EXPECT_EQ(signal->order_list["1"], "broken");
}

// The report of a placed order ends no run: a single trigger's order is
// followed and booked before its run ends (the booking ends it).
TEST_F(SignalOrdersTest, APlacedOrderIsReportedAndTheRunGoesOnToItsBooking) {
  // The rows vary market, side, op, take profit and trigger count, because none of them may make
  // the success report end the run.
  struct Case {
    std::string trade_type;
    std::string side;
    std::string op;
    double take_profit;
    int multi;
  };
  const std::vector<Case> cases = {
      {"spot", "bid", "open", 0, 0},   {"spot", "bid", "open", 110, 0}, {"spot", "ask", "open", 110, 0},
      {"swap", "bid", "close", 110, 0}, {"swap", "ask", "open", 110, 0}, {"spot", "bid", "open", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trade_type + " " + c.side + " " + c.op);
    bare_signal();
    order->trade_type = c.trade_type;
    signal->side = c.side;
    signal->op = c.op;
    signal->take_profit_price = c.take_profit;
    signal->multi_trigger = c.multi;
    // Taken before the call, so the test compares with the state it found instead of relying on a
    // fixed status.
    const std::string status_before = signal->strategy_status;
    run(signal->send_success());
    EXPECT_TRUE(signal->core.run_state);
    EXPECT_EQ(signal->strategy_status, status_before);
    ASSERT_EQ(warnings_of("signalOrderSuccess").size(), 1u);
    const Json notice = warnings_of("signalOrderSuccess")[0];
    EXPECT_EQ(notice["orderSide"], c.side);
    EXPECT_EQ(notice["tradeUnit"], "USDT");
    EXPECT_EQ(notice["sheetUnit"], "BTC");
    // The failure notices name their reason in log_key; a success has none to give.
    EXPECT_FALSE(notice.contains("log_key"));
  }
}

// The reporter's passes come every 0.5 s, as in a run.
TEST_F(SignalOrdersTest, ThePriceGoesOutEverySixthPassAndSignalsWaitForAPrice) {
  bare_signal();
  run(signal->handler_signal(Json{{"sign", Json{{"method", "trading_view"}, {"id", "123"}}}}));
  // Eight passes cover 0 to 3.5 s, past the 3 s after which a report is due. Without a price
  // nothing is sent, and the signal stays queued instead of being lost.
  for (int i = 0; i < 8; ++i) {
    run(signal->send_price());
    advance(0.5);
  }
  drain();
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_EQ(signal->signal_list.size(), 1u);
  // A price known after 4 s goes out at the first pass that sees it, and the signal is taken.
  push_ticker(30000);
  run(signal->send_price());
  advance(0.5);
  drain();
  EXPECT_EQ(channel->logs.size(), 1u);
  EXPECT_TRUE(signal->signal_list.empty());
  // The six passes run at 4.5, 5, ... 7 s. The last comes 3 s after the report at 4 s, so exactly
  // one more goes out. Time is not advanced after it, which keeps the clock at 7 s.
  for (int i = 0; i < 6; ++i) {
    push_ticker(30000);
    run(signal->send_price());
    if (i < 5) advance(0.5);
  }
  drain();
  EXPECT_EQ(channel->logs.size(), 2u);
  // The price leaves as text and keeps its decimal point: 30000 is sent as "30000.0".
  EXPECT_EQ(channel->logs.back().data.value("last", Json()), "30000.0");
}

// Passes slowed to one every 2 s still report the price every 3 s of steady
// time, at the first pass after it is due, rather than every sixth pass (12 s).
TEST_F(SignalOrdersTest, SlowPassesReportThePriceByElapsedTime) {
  bare_signal();
  push_ticker(30000);
  // Holds the total number of reports after each pass, so a step from one entry to the next marks
  // the pass that sent one.
  std::vector<std::size_t> reports;
  for (int i = 0; i < 7; ++i) {
    push_ticker(30000);
    run(signal->send_price());
    drain();
    reports.push_back(channel->logs.size());
    advance(2);
  }
  // Passes at 0, 2, 4, ... 12 s: reports at 4, 8 and 12 s.
  EXPECT_EQ(reports, (std::vector<std::size_t>{0, 0, 1, 1, 2, 2, 3}));
}

TEST_F(SignalOrdersTest, ExpiryWarnsAndStopsWithoutSuccess) {
  bare_signal();
  run(signal->send_expire());
  const std::vector<Json> expired = warnings_of("expired");
  ASSERT_EQ(expired.size(), 1u);
  // The number of fields is pinned, so a field added to or lost from the notice shows up here.
  EXPECT_EQ(expired[0].size(), 10u);
  EXPECT_FALSE(signal->core.run_state);
  EXPECT_EQ(signal->strategy_status, "expired");
  // An expiry counts as an error for the host, although the strategy ended the run itself.
  EXPECT_EQ(run(signal->get_stop_params()),
            (Json{{"error", true}, {"strategy_status", "expired"}, {"params", Json::object()}}));
}

// A stop of the host and the expiry cancel a trigger's resting order and
// book what filled; a run that ended itself, and a stop that keeps pending
// orders, leave it.
TEST_F(SignalOrdersTest, TheEndOfARunCancelsAndBooksTheOpenOrder) {
  struct Case {
    std::string name;
    bool stop_by_self;
    std::string status;
    std::string keep;
    bool cancels;
  };
  const std::vector<Case> cases = {
      {"host stop", false, "running", "0", true},
      {"expiry", true, "expired", "0", true},
      {"kept pending", false, "running", "1", false},
      {"finished by itself", true, "finished", "0", false},
  };
  // The order is cancelled when the host stops the run, or when the status is expired although
  // stop_by_self is set. The same flag with status finished leaves the order, and so does keep
  // "1".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_signal();
    signal->order_list["1"] = Json{{"key", "1"}, {"price", 100}, {"order_id", "o1"}};
    signal->stop_by_self = c.stop_by_self;
    signal->strategy_status = c.status;
    signal->keep_pending_orders = c.keep;
    // This is the state read back after the cancel, from which the filled part is booked.
    dao->order_replies.push_back(order_with("o1", "canceled"));
    run(signal->run_exit_sync_process_list());
    EXPECT_EQ(dao->count("cancel"), c.cancels ? 1u : 0u);
    EXPECT_EQ(signal->finished.size(), c.cancels ? 1u : 0u);
    EXPECT_EQ(signal->order_list.contains("1"), !c.cancels);
    // Cancelling and booking must not replace the reason for which the run ended.
    EXPECT_EQ(signal->strategy_status, c.status);
  }
}

TEST_F(SignalOrdersTest, TheMainLoopExpiresBeforeItChecksOrders) {
  bare_signal();
  // The deadline is already past when the loop starts, while an order is waiting to be checked, so
  // the first pass has to decide which comes first.
  signal->expire_time = static_cast<std::int64_t>(START) - 10;
  signal->order_list["1"] = Json{{"key", "1"}, {"order_id", "o1"}};
  // The loop returns by itself here, because the expiry clears run_state.
  run(signal->_check_ratio(), 30);
  EXPECT_EQ(signal->strategy_status, "expired");
  EXPECT_TRUE(signal->finished.empty());
  EXPECT_EQ(warnings_of("expired").size(), 1u);
}

}  // namespace

// ---- whole runs ----

class SignalRun : public SignalOrdersTest {
 protected:
  // Orders are placed as "o1", which rests until it is cancelled (the key
  // probe of a start cancels order "1").
  void resting_order() {
    dao->on_place = [](const auto&) { return std::optional<Order>(order_with("o1")); };
    // The reply is added at the moment of each get_order, so it reflects the cancels made up to
    // then and the replies do not run out however often the loop asks.
    dao->on_call = [this](const auto& call) {
      if (call.what == "cancel" && call.arg == "o1") o1_cancels += 1;
      if (call.what != "get_order") return;
      dao->order_replies.push_back(order_with("o1", o1_cancels > 0 ? "canceled" : "open"));
    };
  }
  // Counts the cancels of "o1" alone; dao->count("cancel") would include the key probe of the
  // start.
  int o1_cancels = 0;
  // A run of many triggers that, 2 s after its start, places a limit buy
  // resting below the market.
  void start_with_resting_buy(std::int64_t expire_time, bool& done) {
    bare_signal();
    signal->multi_trigger = 1;
    signal->price_type = "limit";
    signal->price = 29000;
    signal->expire_time = expire_time;
    push_ticker(30000);
    resting_order();
    // The flag is held by reference and set when the run ends, so the caller's variable has to
    // live until then.
    in_background(signal->start(Json::object()), done);
    // Two seconds are enough for the start-up to finish; the start report is out by then, as the
    // next test asserts.
    advance(2);
    signal_now();
  }
  // The signal is only queued here; the reporter takes it at its next pass, so callers advance the
  // clock afterwards. The sign is a JSON text with a numeric id, which has to match the configured
  // text "123".
  void signal_now() { run(signal->handler_signal(Json{{"sign", R"({"method": "trading_view", "id": 123})"}})); }
};

TEST_F(SignalRun, TheReporterPlacesASignalAndTheCheckFollowsItsOrder) {
  bare_signal();
  // With many triggers the booking does not end the run, so the test can close it itself and look
  // at the close report.
  signal->multi_trigger = 1;
  push_ticker(30000);
  bool done = false;
  in_background(signal->start(Json::object()), done);
  advance(2);
  EXPECT_EQ(runner->start_responses.size(), 1u);
  signal_now();
  advance(1);
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(signal->strategy_status, "running");
  // No reply for the order is queued yet, so nothing can have been booked.
  EXPECT_TRUE(signal->finished.empty());
  dao->order_replies.push_back(order_with("1", "closed"));
  // Orders are checked every 10 s, so this span is sure to contain a check that finds the order
  // closed.
  advance(10);
  ASSERT_EQ(signal->finished.size(), 1u);
  EXPECT_TRUE(signal->order_list.empty());
  run(signal->close_process(Json::object()));
  advance(10);
  EXPECT_TRUE(done);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
}

// A stop while the strategy pauses between two placement attempts ends the
// pause at once: the close report follows within a second, not after it.
TEST_F(SignalRun, AStopDuringThePauseBetweenPlacementsReachesTheCloseReportAtOnce) {
  bare_signal();
  signal->multi_trigger = 1;
  // Far longer than the time the test lets pass, so the close report can arrive only if the stop
  // cuts the pause short.
  signal->retry_pause = 60;
  // The two waits of the closing itself are shortened as well; otherwise they could use up the
  // single second allowed below.
  signal->timing.drain_step = std::chrono::milliseconds(100);
  signal->timing.unsubscribe_wait = std::chrono::milliseconds(100);
  push_ticker(30000);
  dao->on_place = [](const auto&) { return std::optional<Order>(); };
  bool done = false;
  in_background(signal->start(Json::object()), done);
  advance(2);
  signal_now();
  advance(1);
  ASSERT_EQ(dao->placed.size(), 1u) << "the first attempt, refused";
  run(signal->close_process(Json::object()));
  advance(1);
  EXPECT_TRUE(done);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
}

TEST_F(SignalRun, TheExpiryCancelsTheRestingOrderAndEndsInError) {
  bool done = false;
  start_with_resting_buy(static_cast<std::int64_t>(START) + 20, done);
  // The expiry at 20 s is noticed by the main loop, which may be up to 10 s late, hence 30 s.
  advance(30);
  EXPECT_TRUE(done);
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(o1_cancels, 1);
  EXPECT_TRUE(signal->order_list.empty());
  // Subscribed at the start and again every 3 s of the run, then ended.
  EXPECT_GE(std::count(signal->subscriptions.begin(), signal->subscriptions.end(), "sub"), 6);
  // The repeated subscription has to end before the run does: one made after the "unsub" would
  // keep the feed alive.
  EXPECT_EQ(signal->subscriptions.back(), "unsub");
  EXPECT_EQ(signal->strategy_status, "expired");
  EXPECT_EQ(warnings_of("expired").size(), 1u);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_EQ(runner->close_responses[0].stop_params,
            (Json{{"error", true}, {"strategy_status", "expired"}, {"params", Json::object()}}));
}

TEST_F(SignalRun, AStopThatKeepsPendingOrdersLeavesTheOrderResting) {
  bool done = false;
  // An expire_time of 0 means no deadline; the run goes on until the test closes it.
  start_with_resting_buy(0, done);
  advance(12);
  run(signal->close_process(Json{{"keepPendingOrders", "1"}}));
  advance(10);
  EXPECT_TRUE(done);
  // The cancel of the start's key probe is not counted, so 0 means that the resting order itself
  // was left alone.
  EXPECT_EQ(o1_cancels, 0);
  // The record stays with the order, so the key and the order id are not lost when the run ends.
  EXPECT_TRUE(signal->order_list.contains("1"));
}

TEST_F(SignalRun, TheMainLoopChecksOrdersEveryTenSecondsAndNotWhileChecksAreOff) {
  bare_signal();
  signal->multi_trigger = 1;
  signal->order_list["1"] = Json{{"key", "1"}, {"order_id", "o1"}};
  resting_order();
  bool done = false;
  // The main loop runs alone, without the start, so there is no key probe or reporter to add calls
  // of its own.
  in_background(signal->_check_ratio(), done);
  advance(1);
  // The first check comes at once, not after a full interval. At 6 s the count is still 1, and at
  // 11 s the second check has been made.
  EXPECT_EQ(dao->count("get_order"), 1u);
  advance(5);
  EXPECT_EQ(dao->count("get_order"), 1u);
  advance(5);
  EXPECT_EQ(dao->count("get_order"), 2u);
  // From here on the deadline has passed too. That neither a fetch nor the expiry follows in 30 s
  // shows that this flag holds back both, while the loop itself stays alive.
  signal->is_check_state = false;
  signal->expire_time = static_cast<std::int64_t>(START);
  advance(30);
  EXPECT_EQ(dao->count("get_order"), 2u);
  EXPECT_TRUE(signal->core.run_state);
  // Clearing the flag is enough to end the loop, and it notices within a second instead of waiting
  // for the next check.
  signal->core.run_state = false;
  advance(1);
  EXPECT_TRUE(done);
}
