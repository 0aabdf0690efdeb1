// The opening grab on BTC/USDT (Binance spot) over the scripted order object,
// in virtual time: the exchange's clock is the manual clock the core reads.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dao_v2/strategy/listing/grab_open.h"
#include "support/fake_order_dao.h"
#include "support/grid_harness.h"
#include "support/spot_grid_fixture.h"

namespace {

using dao_v2::strategy::listing::grab_open::format_sheet;
using dao_v2::strategy::listing::grab_open::GrabOpen;
using lib::Json;
using model::order_model::Order;
using support::spot_grid_fixture::API_KEY;
using support::spot_grid_fixture::IDENTIFIER;
using support::spot_grid_fixture::START;

// The opening time of the pair: a minute after the test starts.
const std::int64_t OPENING = static_cast<std::int64_t>(START) + 60;

// The exchange's orders by id: placements rest there, reads and cancels
// answer from it, so every entry's order keeps its own state.
class BookDao : public support::fake_order_dao::FakeOrderDao {
 public:
  using FakeOrderDao::FakeOrderDao;
  std::map<std::string, Order> book;
  asio::awaitable<std::optional<Order>> get_order_detail(Json order_id, bool, Json) override {
    note("get_order", order_id);
    const auto found = book.find(order_id.is_string() ? order_id.get<std::string>() : order_id.dump());
    if (found == book.end()) co_return std::nullopt;
    co_return found->second;
  }
  asio::awaitable<Order> cancel_order_detail(Json order_id) override {
    note("cancel", order_id);
    Order& order = book[order_id.get<std::string>()];
    if (order.state == "open") order.state = "canceled";
    co_return order;
  }
};

Order resting(const std::string& id) {
  Order order;
  order.order_id = id;
  order.state = "open";
  order.filled = 0;
  return order;
}

Order filled_at(const std::string& id, double filled, double average) {
  Order order;
  order.order_id = id;
  order.state = "closed";
  order.filled = filled;
  order.average_price = average;
  order.side = "buy";
  return order;
}

Json limit(double price, double sheet, const char* side = "bid") {
  return Json{{"price_type", "limit"}, {"price", price}, {"sheet", sheet}, {"order_side", side}};
}
Json at_market(double trade) { return Json{{"price_type", "market"}, {"trade", trade}, {"order_side", "bid"}}; }

class GrabOpenTest : public support::spot_grid_fixture::SpotPairFixture {
 protected:
  GrabOpenTest() { dao = book_dao; }
  void SetUp() override {
    SpotPairFixture::SetUp();
    dao->exchange = client;
    store_opening(OPENING);
  }
  std::shared_ptr<void> kept_alive() const override { return grab; }

  // The pair's record with its opening time.
  void store_opening(std::optional<std::int64_t> opening) {
    Json record{{"type", "spot"}, {"market", "binance"}, {"dbkey", IDENTIFIER}};
    if (opening) record["trade_time"] = *opening;
    runner->engine->get<dao::coin::CoinContext>().store(IDENTIFIER, std::make_shared<const Json>(std::move(record)),
                                                        static_cast<std::int64_t>(START) + 86400);
  }

  static Json params_with(Json list) {
    return Json{{"identifier", IDENTIFIER}, {"api_key_id", API_KEY}, {"order_list", std::move(list)}};
  }
  std::shared_ptr<GrabOpen> make_grab(Json params) {
    grab = std::make_shared<GrabOpen>(std::move(params), runner);
    grab->conn_dao = channel;
    support::spot_grid_fixture::script_spot_factory(*grab, figures, dao, order);
    return grab;
  }
  std::shared_ptr<GrabOpen> ready_grab(Json list) {
    make_grab(params_with(std::move(list)));
    run(grab->init());
    return grab;
  }
  // Placements rest with ids o1, o2, ...; market ones fill at once at 100.
  void place_into_book() {
    book_dao->on_place = [this](const dao_v2::exchange::order_intent::OrderIntent& intent) -> std::optional<Order> {
      const std::string id = "o" + std::to_string(book_dao->placed.size());
      const bool at_market = intent.kind == dao_v2::exchange::order_intent::Kind::market;
      book_dao->book[id] = at_market ? filled_at(id, 1, 100) : resting(id);
      return book_dao->book[id];
    };
  }
  // Starts the run beside the test and moves time to `at` (exchange seconds).
  void start_and_move_to(double at) {
    in_background(grab->start(), started_done);
    advance(at - time.now());
  }
  void move_to(double at) { advance(at - time.now()); }
  // A case of a table on its own: no placements, orders, logs or run left from the last.
  void fresh_case() {
    book_dao->placed.clear();
    book_dao->book.clear();
    book_dao->client_id_replies.clear();
    channel->logs.clear();
    started_done = false;
  }

  std::vector<Json> logs_of(const std::string& key) const {
    std::vector<Json> out;
    for (const auto& sent : channel->logs) {
      if (sent.data.value("log_key", Json()) == key) out.push_back(sent.data);
    }
    return out;
  }
  Json last_list() const {
    const std::vector<Json> infos = channel->of_type("grabOpenInfo");
    return infos.empty() ? Json(nullptr) : infos.back()["order_list"];
  }

  std::shared_ptr<BookDao> book_dao = std::make_shared<BookDao>(channel, IDENTIFIER, API_KEY);
  std::shared_ptr<support::grid_harness::RecordingClient> client =
      std::make_shared<support::grid_harness::RecordingClient>(IDENTIFIER);
  std::shared_ptr<GrabOpen> grab;
  bool started_done = false;
};

TEST_F(GrabOpenTest, InitRefusesABadListWithTheKeyAtFault) {
  struct Case {
    const char* name;
    Json params;
    const char* key;
  };
  const Json no_identifier{{"api_key_id", API_KEY}, {"order_list", Json::array({at_market(100)})}};
  const std::vector<Case> cases = {
      {"no identifier", no_identifier, "identifier"},
      {"empty list", params_with(Json::array()), "order_list"},
      {"a map for a list", params_with(Json::object({{"a", 1}})), "order_list"},
      {"a text entry", params_with(Json::array({"x"})), "order_list"},
      {"an empty entry", params_with(Json::array({Json::object()})), "order_list"},
      {"type in capitals", params_with(Json::array({Json{{"price_type", "LIMIT"}, {"price", 1}, {"sheet", 1}}})),
       "price_type"},
      {"limit sheet no number",
       params_with(Json::array({Json{{"price_type", "limit"}, {"price", "0.5"}, {"sheet", "abc"}}})), "price / sheet"},
      {"market with neither size",
       params_with(Json::array({Json{{"price_type", "market"}, {"trade", 0}, {"sheet", 0}}})), "trade / sheet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_grab(c.params);
    const auto refused = refusal_of(grab->init());
    EXPECT_EQ(refused.get_code(), 10016);
    EXPECT_EQ(refused.get_log_key(), std::optional<std::string>("params_error"));
    EXPECT_EQ(refused.get_params(), Json({{"param", c.key}}));
  }
  // A negative limit price passes; a market entry by value alone has no sheet.
  ready_grab(Json::array({limit(-1, 2), at_market(100), Json{{"price_type", "market"}, {"trade", 0}, {"sheet", 3}}}));
  const Json list = grab->order_list_record();
  ASSERT_EQ(list.size(), 3u);
  for (const Json& entry : list) EXPECT_EQ(entry["started"], false);
  EXPECT_EQ(list[0]["sheet"], "2.0");
  EXPECT_TRUE(list[1]["sheet"].is_null());
  EXPECT_EQ(list[2]["sheet"], "3.0");
}

TEST_F(GrabOpenTest, SizesAreWrittenRoundedDownByTheirMagnitude) {
  const std::vector<std::pair<Json, Json>> cases = {
      {12.9, "12"},          {250, "250"},          {10, "10.0"},           {9.99, "9.9"},
      {1, "1.00"},           {"3", "3.0"},          {0.5678, "0.56"},       {0.0123456, "0.012"},
      {0.0000015, "0.0000015"}, {0.000001, "0.00000100"}, {0, "0.00000000"}, {nullptr, nullptr},
      {"abc", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(format_sheet(c.first), c.second) << c.first.dump();
}

TEST_F(GrabOpenTest, NothingGoesOutBeforeTheTriggerEachEntryOnceAfterIt) {
  place_into_book();
  ready_grab(Json::array({limit(90, 1), limit(110, 2, "ask"), at_market(100)}));
  start_and_move_to(OPENING - 6);
  EXPECT_TRUE(book_dao->placed.empty());
  EXPECT_TRUE(logs_of("grabOpenStart").empty());
  move_to(OPENING - 4);
  ASSERT_EQ(book_dao->placed.size(), 3u);
  move_to(OPENING + 30);
  EXPECT_EQ(book_dao->placed.size(), 3u);
  const std::vector<Json> first = logs_of("grabOpenStart");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["params"]["trigger_time"], OPENING - 5);
  // Every entry carries its own order; the market one its fill as well.
  const Json list = last_list();
  ASSERT_EQ(list.size(), 3u);
  std::set<std::string> ids;
  for (const Json& entry : list) ids.insert(entry["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(list[2]["filled"], 1.0);
  EXPECT_EQ(list[2]["cost"], 100.0);
  EXPECT_FALSE(list[0].contains("filled"));
}

TEST_F(GrabOpenTest, TheGrabExpiresOnlyPastOpeningPlus120AndCancelsWhatRests) {
  place_into_book();
  ready_grab(Json::array({limit(90, 1), limit(80, 1)}));
  start_and_move_to(OPENING + 120.9);
  EXPECT_TRUE(logs_of("grabOpenExpire").empty());
  EXPECT_EQ(book_dao->count("cancel"), 0u);
  move_to(OPENING + 122);
  const std::vector<Json> expired = logs_of("grabOpenExpire");
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0]["log_type"], "error");
  EXPECT_EQ(expired[0]["params"]["price"], 90);
  EXPECT_FALSE(expired[0]["params"].contains("filled"));
  EXPECT_EQ(book_dao->book["o1"].state, "canceled");
  EXPECT_EQ(book_dao->book["o2"].state, "canceled");
  move_to(OPENING + 130);
  EXPECT_TRUE(started_done);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  EXPECT_EQ(runner->command_closes, 0);
}

TEST_F(GrabOpenTest, AStopCancelsTheRestingOrdersAndLeavesTheEndToTheRunner) {
  place_into_book();
  ready_grab(Json::array({limit(90, 1), at_market(100)}));
  start_and_move_to(OPENING + 2);
  ASSERT_EQ(book_dao->placed.size(), 2u);
  run(grab->close_process(nullptr));
  move_to(OPENING + 10);
  EXPECT_TRUE(started_done);
  EXPECT_EQ(book_dao->book["o1"].state, "canceled");
  EXPECT_EQ(book_dao->count("cancel"), 1u);
  EXPECT_EQ(runner->command_closes, 1);
  EXPECT_EQ(order->closes, 1);
}

// Each answer is told by its code: a refusal for good ends the grab, the pair
// not trading yet places again, an answer without an id is found by its
// client id and never placed twice.
TEST_F(GrabOpenTest, EachAnswerIsResolvedBeforeAnythingIsPlacedAgain) {
  struct Case {
    const char* name;
    Json entry;
    int code;  // of the first answer; 0: the answer carries only a client id
    std::size_t placements;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"not trading yet", limit(90, 1), 10018, 2, false},
      {"no balance", limit(90, 1), 10006, 1, true},
      {"limit amount filter", limit(90, 1), 10010, 1, true},
      {"market amount filter", at_market(100), 10010, 2, false},
      {"lost answer", limit(90, 1), 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_case();
    book_dao->on_place = [this, c](const dao_v2::exchange::order_intent::OrderIntent&) -> std::optional<Order> {
      const std::string id = "o" + std::to_string(book_dao->placed.size());
      if (book_dao->placed.size() == 1) {
        // A refusal names no order; a lost answer only the client id.
        Order answer;
        if (c.code != 0) answer.code = c.code;
        if (c.code == 0) {
          answer.client_id = "c1";
          book_dao->client_id_replies.push_back(filled_at(id, 1, 90));
        }
        book_dao->book[id] = filled_at(id, 1, 90);
        return answer;
      }
      book_dao->book[id] = filled_at(id, 1, 90);
      return book_dao->book[id];
    };
    store_opening(static_cast<std::int64_t>(time.now()) + 10);
    ready_grab(Json::array({c.entry}));
    start_and_move_to(time.now() + 40);
    EXPECT_EQ(book_dao->placed.size(), c.placements);
    EXPECT_EQ(logs_of("grabOpenFail").size(), c.fails ? 1u : 0u);
    EXPECT_EQ(logs_of("grabOpenSuccess").size(), c.fails ? 0u : 1u);
    EXPECT_TRUE(started_done);
  }
}

// A reset before the opening replaces the list; one while executions run
// replaces only the entries not under way, and an execution keeps writing to
// its own entry wherever the new list puts it.
TEST_F(GrabOpenTest, AResetReplacesOnlyTheEntriesNotUnderWay) {
  ready_grab(Json::array({Json{{"price_type", "limit"}, {"price", 90}, {"sheet", 1}, {"id", "old"}}}));
  run(grab->reset_conf(Json{{"order_list", Json::array({limit(95, 2)})}}));
  Json list = grab->order_list_record();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["price"], 95);
  EXPECT_FALSE(list[0].contains("started"));
  // Refused or empty resets keep the list in use.
  EXPECT_EQ(refusal_of(grab->reset_conf(Json{{"order_list", Json::array()}})).get_params(),
            Json({{"param", "order_list"}}));
  run(grab->reset_conf(Json{{"other", 1}}));
  EXPECT_EQ(grab->order_list_record()[0]["price"], 95);

  // Under way: the entry's placement is refused until the opening.
  book_dao->on_place = [this](const dao_v2::exchange::order_intent::OrderIntent&) -> std::optional<Order> {
    const std::string id = "o" + std::to_string(book_dao->placed.size());
    if (time.now() < OPENING) {
      Order closed;
      closed.client_id = "c" + id;
      closed.code = 10018;
      return closed;
    }
    book_dao->book[id] = resting(id);
    return book_dao->book[id];
  };
  start_and_move_to(OPENING - 3);
  ASSERT_FALSE(book_dao->placed.empty());
  run(grab->reset_conf(Json{{"order_list", Json::array({limit(70, 1)})}}));
  move_to(OPENING + 5);
  list = grab->order_list_record();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["price"], 70);
  EXPECT_EQ(list[1]["price"], 95);
  ASSERT_TRUE(list[0].contains("id"));
  ASSERT_TRUE(list[1].contains("id"));
  EXPECT_EQ(book_dao->book[list[1]["id"].get<std::string>()].state, "open");
  // Each id is the order placed at its own entry's price.
  const auto placed_price = [this](const Json& id) {
    return book_dao->placed.at(std::stoul(id.get<std::string>().substr(1)) - 1).price;
  };
  EXPECT_EQ(placed_price(list[0]["id"]), 70);
  EXPECT_EQ(placed_price(list[1]["id"]), 95);
  EXPECT_NE(list[0]["id"], list[1]["id"]);
  run(grab->close_process(nullptr));
  move_to(OPENING + 15);
}

TEST_F(GrabOpenTest, WithoutAnOpeningTimeOrWhileCheckingIsOffNothingFiresOrExpires) {
  place_into_book();
  store_opening(std::nullopt);
  ready_grab(Json::array({limit(90, 1)}));
  start_and_move_to(START + 300);
  EXPECT_TRUE(book_dao->placed.empty());
  EXPECT_TRUE(grab->run_state());
  // Checking off, then an opening long past: still nothing, and no expiry.
  run(grab->stop_check(nullptr));
  store_opening(static_cast<std::int64_t>(START) - 1000);
  move_to(START + 320);
  EXPECT_TRUE(book_dao->placed.empty());
  EXPECT_TRUE(logs_of("grabOpenExpire").empty());
  EXPECT_TRUE(grab->run_state());
  // A start of the running grab only answers and turns checking on: the next pass expires it.
  bool resumed = false;
  in_background(grab->start(), resumed);
  move_to(START + 330);
  EXPECT_TRUE(resumed);
  EXPECT_EQ(runner->start_responses.size(), 2u);
  EXPECT_EQ(logs_of("grabOpenExpire").size(), 1u);
  EXPECT_TRUE(book_dao->placed.empty());
  EXPECT_TRUE(started_done);
  EXPECT_EQ(order->closes, 1);
}

// A market order read back cancelled with nothing done is placed again; one
// read back in any other final state is the entry's.
TEST_F(GrabOpenTest, AMarketOrderReadBackCancelledIsPlacedAgain) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {{"canceled", 2}, {"partial_canceled", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    fresh_case();
    book_dao->on_place = [this, c](const dao_v2::exchange::order_intent::OrderIntent&) -> std::optional<Order> {
      const std::string id = "o" + std::to_string(book_dao->placed.size());
      book_dao->book[id] = filled_at(id, 0.5, 100);
      if (book_dao->placed.size() == 1) {
        book_dao->book[id].state = c.first;
        if (c.first == "canceled") book_dao->book[id].filled = 0;
      }
      Order answer = book_dao->book[id];
      answer.state = "open";
      return answer;
    };
    store_opening(static_cast<std::int64_t>(time.now()) + 10);
    ready_grab(Json::array({at_market(100)}));
    start_and_move_to(time.now() + 40);
    EXPECT_EQ(book_dao->placed.size(), c.second);
    EXPECT_EQ(grab->order_list_record()[0]["id"], "o" + std::to_string(c.second));
    EXPECT_EQ(logs_of("grabOpenSuccess").size(), 1u);
    EXPECT_TRUE(started_done);
  }
}

// Attempts of a pair not trading yet follow each other with no real pause
// from the second before the opening to the second after it, 0.5 s apart
// outside it.
TEST_F(GrabOpenTest, AttemptsRunBackToBackOnlyInTheSecondsAroundTheOpening) {
  std::vector<double> tried;
  book_dao->on_place = [this, &tried](const dao_v2::exchange::order_intent::OrderIntent&) -> std::optional<Order> {
    tried.push_back(time.now());
    Order closed;
    closed.code = 10018;
    return closed;
  };
  ready_grab(Json::array({limit(90, 1)}));
  start_and_move_to(OPENING + 5);
  run(grab->close_process(nullptr));
  move_to(OPENING + 10);
  ASSERT_GT(tried.size(), 20u);
  EXPECT_GE(tried.front(), OPENING - 5);
  for (std::size_t i = 1; i < tried.size(); ++i) {
    const double gap = tried[i] - tried[i - 1];
    const auto second = static_cast<std::int64_t>(tried[i - 1]);
    SCOPED_TRACE(tried[i - 1] - OPENING);
    if (second >= OPENING - 1 && second <= OPENING + 1) {
      EXPECT_LT(gap, 0.05);
    } else {
      EXPECT_GE(gap, 0.5);
    }
  }
}

// A placement whose fate the exchange does not tell is asked about again,
// never placed a second time; a stop meanwhile asks once more, and the order
// found standing is cancelled with the rest.
TEST_F(GrabOpenTest, AnUntoldPlacementIsAskedAboutUntilTheStopAndThenCancelled) {
  book_dao->on_place = [this](const dao_v2::exchange::order_intent::OrderIntent&) -> std::optional<Order> {
    book_dao->book["o1"] = resting("o1");
    Order answer;
    answer.client_id = "c1";
    return answer;
  };
  ready_grab(Json::array({limit(90, 1)}));
  start_and_move_to(OPENING + 20);
  EXPECT_EQ(book_dao->placed.size(), 1u);
  EXPECT_GT(book_dao->count("by_client_id"), 3u);
  EXPECT_FALSE(grab->order_list_record()[0].contains("id"));
  Order found = resting("o1");
  found.client_id = "c1";
  book_dao->client_id_replies.push_back(found);
  run(grab->close_process(nullptr));
  move_to(OPENING + 40);
  EXPECT_TRUE(started_done);
  EXPECT_EQ(book_dao->placed.size(), 1u);
  EXPECT_EQ(grab->order_list_record()[0]["id"], "o1");
  EXPECT_EQ(book_dao->book["o1"].state, "canceled");
}

TEST_F(GrabOpenTest, AFailedStartIsAnErrorStopThatReleasesTheOrderObject) {
  ready_grab(Json::array({limit(90, 1)}));
  order->restart_fails = true;
  start_and_move_to(START + 30);
  EXPECT_TRUE(started_done);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  EXPECT_EQ(runner->close_responses[0].stop_params.value("log_key", Json()), "processError");
  EXPECT_EQ(order->closes, 1);
  const std::vector<Json> failed = logs_of("grabOpenFail");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0]["params"]["message"].get<std::string>().find("程序内部错误"), std::string::npos);
  EXPECT_TRUE(book_dao->placed.empty());
}

TEST_F(GrabOpenTest, TheSuccessReportNamesItsKeyAndFiguresByTheFill) {
  struct Case {
    const char* name;
    Json entry;
    const char* key;
    Json percent;
    Json average;
  };
  const std::vector<Case> cases = {
      {"market share", {{"price_type", "market"}, {"trade", 100}, {"filled", 1}, {"cost", 37.5}, {"average_price", 37.5}},
       "grabOpenSuccess", 0.375, 37.5},
      {"market by its cost", {{"price_type", "market"}, {"filled", 1}, {"cost", 50}, {"average_price", 50}},
       "grabOpenSuccess", 1.0, 50.0},
      {"limit part", {{"price_type", "limit"}, {"sheet", 2}, {"filled", 1.5}, {"cost", 150}, {"average_price", 100}},
       "grabOpenPartial", 0.75, 100.0},
      {"limit rounds to whole",
       {{"price_type", "limit"}, {"sheet", 1}, {"filled", 0.99999}, {"cost", 1}, {"average_price", 1.00005}},
       "grabOpenSuccess", 1.0, 1.0001},
      {"no fill", {{"price_type", "limit"}, {"sheet", 1}, {"filled", 0}}, "grabOpenCancel", 0, 0},
  };
  figures.amount_precision = 4;
  figures.price_precision = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel->logs.clear();
    ready_grab(Json::array({limit(90, 1)}));
    grab->order_list[0].fields = c.entry;
    grab->core.run_state = true;
    grab->send_success();
    drain();
    const std::vector<Json> sent = logs_of(c.key);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["log_type"], "log");
    EXPECT_EQ(sent[0]["params"]["percent"], c.percent);
    EXPECT_EQ(sent[0]["params"]["average_price"], c.average);
    EXPECT_FALSE(sent[0]["params"].contains("price"));
    EXPECT_FALSE(grab->core.run_state);
    EXPECT_EQ(grab->stop_by_self, std::optional<bool>(true));
  }
}

}  // namespace
