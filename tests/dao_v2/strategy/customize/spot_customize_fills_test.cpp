// The bookkeeping of finished spot orders: fills into the long counters and
// the position record, the realised profit of a sell, the order's report,
// and the close that cleans the record. Precisions: 8 places for assets, 4
// for quantities, 2 for prices.
#include "dao_v2/strategy/customize/spot_customize.h"

#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/spot_customize_fixture.h"

namespace {

using lib::Json;
using support::spot_customize_fixture::filled_order;
using support::spot_customize_fixture::HASH;
using support::spot_customize_fixture::Order;

// The strategy's long books: counters and record.
struct Books {
  double long_open_sheet = 0;
  double long_position = 0;
  double long_open_balance = 0;
  Json record;
};

class SpotCustomizeFillsTest : public support::spot_customize_fixture::SpotCustomizeFixture {
 protected:
  void SetUp() override {
    SpotCustomizeFixture::SetUp();
    bare_spot();
    strategy->init_default_position();
  }

  void set_books(const Books& books) {
    strategy->long_open_sheet = books.long_open_sheet;
    strategy->long_position = books.long_position;
    strategy->long_open_balance = books.long_open_balance;
    strategy->positions = Json{{"long", books.record}};
  }
  void expect_books(const Books& books, const std::string& name) {
    EXPECT_DOUBLE_EQ(strategy->long_open_sheet, books.long_open_sheet) << name;
    EXPECT_DOUBLE_EQ(strategy->long_position, books.long_position) << name;
    EXPECT_DOUBLE_EQ(strategy->long_open_balance, books.long_open_balance) << name;
    EXPECT_EQ(strategy->positions["long"], books.record) << name;
  }

  // Files `one` under its id and books it with the exchange answering `order`.
  void book(const Json& one, std::optional<Order> order) {
    dao->order_replies.push_back(std::move(order));
    strategy->order_list[one["id"].get<std::string>()] = one;
    run(strategy->check_one_order(one["id"].get<std::string>()));
  }

  // The record after the buy of 1 coin at 100 with a coin fee of 0.001.
  static Json bought_record() {
    return Json{{"price", 100.0},   {"amount", 1.0},  {"sheet", 0.999},       {"trade", 100.0},
                {"balance", 100.0}, {"coin_fee", -0.001}, {"currency_fee", 0.0}, {"ucl", 0}};
  }
  static Books after_buy() { return Books{1.0, 0.999, 100.0, bought_record()}; }
  Json fresh() const { return strategy->default_position(); }
  double now() const { return static_cast<double>(static_cast<std::int64_t>(time.now())); }
};

TEST_F(SpotCustomizeFillsTest, ABuyIntoAnEmptyBookAddsTheCoinsNetOfTheCoinFee) {
  strategy->max_cost = 5;
  book(entry("1", "9", "bid", "open", 1.0), filled_order("9", "buy", 1.0, 100, -0.001, 2));

  expect_books(after_buy(), "coin fee");
  EXPECT_DOUBLE_EQ(strategy->max_cost, 100.0);
  EXPECT_FALSE(strategy->order_list.contains("1"));
  EXPECT_TRUE(strategy->all_order_lock.empty());
  const Json report{{"order_id", "9"}, {"time", now()},       {"status", "closed"}, {"win", 0},
                    {"win_unit", "USDT"}, {"price", "100.0"}, {"amount", "1.0"},    {"cost", "100.0"},
                    {"max_currency", 100.0}};
  EXPECT_EQ(strategy->order_id_list["9"], report);
  // The query names the strategy and its signal to the host.
  const Json forward{{"strategy_hash", HASH}, {"signal_id", "sig-1"}, {"strategy_version", "v2"}};
  EXPECT_EQ(dao->order_lookup_tags, (std::vector<Json>{Json{{"is_filter", true}, {"extra", {{"forward", forward}}}}}));
}

// The sellable quantity is the coins net of their fee, floored to the pair's
// step from the figure at the coins' own precision: 0.102 - 0.001 is
// 0.10099999999999999 as a double, which a bare floor would cut to 0.1009.
TEST_F(SpotCustomizeFillsTest, TheSellableQuantityIsNotCutByTheSumsBinaryNoise) {
  book(entry("1", "9", "bid", "open", 0.102), filled_order("9", "buy", 0.102, 100, -0.001, 2));
  EXPECT_DOUBLE_EQ(strategy->positions["long"]["sheet"].get<double>(), 0.101);
}

TEST_F(SpotCustomizeFillsTest, AFilledBuyGetsItsTakeProfitAndStopLossForTheCoinsReceived) {
  struct Case {
    const char* name;
    Json stop_flag;  // null: the entry carries none
    double filled;
    std::size_t records;
  };
  const Case cases[] = {
      {"a buy of the signal", nullptr, 1.0, 1},
      {"a buy that asks for none", "0", 1.0, 0},
      {"a buy without a fill", nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    set_books(Books{0, 0, 0, fresh()});
    strategy->stop_order_list = Json::object();
    strategy->stop_type = "ratio";
    strategy->profit_number = 0.1;
    strategy->loss_number = 0.05;
    Json one = entry("1", "9", "bid", "open", 1.0);
    if (!c.stop_flag.is_null()) one["stop"] = c.stop_flag;
    book(one, filled_order("9", "buy", c.filled, 100, -0.001, 2));
    ASSERT_EQ(strategy->stop_order_list.size(), c.records) << c.name;
    if (c.records == 0) continue;
    const Json record = strategy->stop_order_list.begin().value();
    // Closed by sells of the coins received, net of the coin fee.
    EXPECT_EQ(record["side"], "ask") << c.name;
    EXPECT_EQ(record["amount"], 0.999) << c.name;
    EXPECT_EQ(record["sheet"], 0.999) << c.name;
    EXPECT_EQ(record["open_sheet"], 1.0) << c.name;
    EXPECT_EQ(record["open_signal_id"], "sig-1") << c.name;
  }
}

TEST_F(SpotCustomizeFillsTest, InAverageModeTheFirstBuyAddsThePositionsRecordAndLaterBuysMoveIt) {
  strategy->base_stop_type = "avg";
  strategy->stop_type = "ratio";
  strategy->profit_number = 0.1;
  book(entry("1", "9", "bid", "open", 1.0), filled_order("9", "buy", 1.0, 100, -0.001, 2));
  ASSERT_EQ(strategy->stop_order_list.size(), 1u);
  EXPECT_EQ(strategy->stop_order_list.begin().value()["sheet"], 0.999);
  // The second buy finds the record holding coins: the same configuration follows the position.
  book(entry("2", "9", "bid", "open", 1.0), filled_order("9", "buy", 1.0, 110, -0.001, 2));
  ASSERT_EQ(strategy->stop_order_list.size(), 1u);
  const Json record = strategy->stop_order_list.begin().value();
  EXPECT_EQ(record["sheet"], 1.998);
  EXPECT_EQ(record["base_stop_type"], "avg");
  EXPECT_DOUBLE_EQ(strategy->positions["long"]["price"].get<double>(), 105.0);
}

TEST_F(SpotCustomizeFillsTest, ASellThatEmptiesTheBookEndsItsTakeProfitAndStopLoss) {
  set_books(after_buy());
  strategy->stop_order_list = Json{{"3", Json{{"id", "3"}, {"signal_id", "s3"}, {"side", "ask"}, {"sheet", 0.999}}}};
  book(entry("2", "9", "ask", "close", 0.4995), filled_order("9", "sell", 0.4995, 110, -0.054945, 1));
  EXPECT_TRUE(strategy->stop_order_list.contains("3"));
  book(entry("4", "9", "ask", "close", 0.4995), filled_order("9", "sell", 0.4995, 110, -0.054945, 1));
  EXPECT_TRUE(strategy->stop_order_list.empty());
}

TEST_F(SpotCustomizeFillsTest, ABuyWithItsFeeInTheQuoteKeepsEveryCoin) {
  book(entry("1", "9", "bid", "open", 1.0), filled_order("9", "buy", 1.0, 100, -0.1, 1));
  const Json record{{"price", 100.0},   {"amount", 1.0}, {"sheet", 1.0},         {"trade", 100.0},
                    {"balance", 100.0}, {"coin_fee", 0}, {"currency_fee", -0.1}, {"ucl", 0}};
  expect_books(Books{1.0, 1.0, 100.0, record}, "quote fee");
}

TEST_F(SpotCustomizeFillsTest, ASellTakesItsShareOutOfTheBooksWithItsProfit) {
  struct Case {
    const char* name;
    Books before;
    Order order;
    Books after;
    Json win;
  };
  Json half = bought_record();
  half["amount"] = 0.5;
  half["trade"] = 50.0;
  half["balance"] = 50.0;
  half["coin_fee"] = -0.0005;
  half["sheet"] = 0.4995;
  half["currency_fee"] = 0.0;
  Json empty_record = fresh();
  const Case cases[] = {
      {"half", after_buy(), filled_order("9", "sell", 0.4995, 110, -0.054945, 1), Books{0.5, 0.4995, 50.0, half},
       "4.890055"},
      {"everything", after_buy(), filled_order("9", "sell", 0.999, 110, -0.10989, 1), Books{0, 0, 0, fresh()},
       "9.78011"},
      // Only the record's share of a sell beyond it is its profit.
      {"beyond the record", after_buy(), filled_order("9", "sell", 1.2, 110, -0.132, 1), Books{0, 0, 0, fresh()},
       "9.78011"},
      {"a record with nothing to sell", Books{1.0, 0.999, 100.0, empty_record},
       filled_order("9", "sell", 0.4995, 110, -0.054945, 1), Books{0.5, 0.4995, 50.0, fresh()}, 0},
  };
  for (const Case& c : cases) {
    set_books(c.before);
    strategy->order_id_list = Json::object();
    book(entry("2", "9", "ask", "close", c.order.filled.get<double>()), c.order);
    expect_books(c.after, c.name);
    EXPECT_EQ(strategy->order_id_list["9"]["win"], c.win) << c.name;
    EXPECT_FALSE(strategy->order_id_list["9"].contains("max_currency")) << c.name;
    EXPECT_FALSE(strategy->order_list.contains("2")) << c.name;
    // The strategy's running profit grows under "v4" only.
    EXPECT_EQ(strategy->win, 0) << c.name;
  }
}

TEST_F(SpotCustomizeFillsTest, UnderTheFourthVersionTheProfitAddsToTheStrategysOwn) {
  strategy->version = "v4";
  strategy->win = 1.5;
  set_books(after_buy());
  book(entry("2", "9", "ask", "close", 0.4995), filled_order("9", "sell", 0.4995, 110, -0.054945, 1));
  EXPECT_DOUBLE_EQ(strategy->win.get<double>(), 6.390055);
}

TEST_F(SpotCustomizeFillsTest, ASellScalesTheLastUnrealisedProfitDown) {
  Books before = after_buy();
  before.record["ucl"] = 9.99;
  set_books(before);
  book(entry("2", "9", "ask", "close", 0.4995), filled_order("9", "sell", 0.4995, 110, -0.054945, 1));
  EXPECT_DOUBLE_EQ(strategy->positions["long"]["ucl"].get<double>(), 4.995);
}

TEST_F(SpotCustomizeFillsTest, WithoutTheRecordABuyChangesTheCountersOnly) {
  strategy->cal_position = "0";
  strategy->max_cost = 5;
  const Json kept{{"price", 3}, {"amount", 7}};
  strategy->positions = Json{{"long", kept}};
  book(entry("1", "9", "bid", "open", 1.0), filled_order("9", "buy", 1.0, 100, -0.001, 2));
  expect_books(Books{1.0, 0.999, 100.0, kept}, "no record");
  EXPECT_DOUBLE_EQ(strategy->max_cost, 5.0);
  EXPECT_FALSE(strategy->order_id_list["9"].contains("max_currency"));
}

TEST_F(SpotCustomizeFillsTest, AnOrderThatFinishedWithoutFillsIsBookedAsNothing) {
  set_books(after_buy());
  book(entry("1", "9", "bid", "open", 1.0), filled_order("9", "buy", 0, 100, 0, 1, "canceled"));
  expect_books(after_buy(), "no fill");
  EXPECT_EQ(strategy->order_id_list["9"]["status"], "canceled");
  EXPECT_FALSE(strategy->order_list.contains("1"));
}

TEST_F(SpotCustomizeFillsTest, EntriesThatCannotBeBookedYetLeaveEverythingAsItIs) {
  struct Case {
    const char* name;
    Json one;
    std::optional<Order> reply;
    bool kept;
    std::size_t queries;
  };
  Json no_id = entry("1", nullptr, "bid", "open", 1.0);
  Json empty_id = entry("1", "", "bid", "open", 1.0);
  const Case cases[] = {
      {"no order id: removed unasked", no_id, std::nullopt, false, 0},
      {"an empty order id: removed unasked", empty_id, std::nullopt, false, 0},
      {"still open", entry("1", "9", "bid", "open", 1.0), filled_order("9", "buy", 0.5, 100, 0, 1, "open"), true,
       1},
      {"the query failed", entry("1", "9", "bid", "open", 1.0), std::nullopt, true, 1},
  };
  for (const Case& c : cases) {
    set_books(after_buy());
    dao->calls.clear();
    dao->order_replies.clear();
    strategy->order_list = Json::object();
    strategy->order_id_list = Json::object();
    book(c.one, c.reply);
    expect_books(after_buy(), c.name);
    EXPECT_EQ(strategy->order_list.contains("1"), c.kept) << c.name;
    EXPECT_TRUE(strategy->order_id_list.empty()) << c.name;
    EXPECT_EQ(dao->count("get_order"), c.queries) << c.name;
    EXPECT_TRUE(strategy->all_order_lock.empty()) << c.name;
  }
  // A key that is not in the list: nothing, and the mark goes.
  run(strategy->check_one_order("7"));
  EXPECT_TRUE(strategy->all_order_lock.empty());
}

TEST_F(SpotCustomizeFillsTest, AnEntryBeingBookedIsLeftToTheCallThatHoldsIt) {
  strategy->all_order_lock["1"] = true;
  strategy->order_list["1"] = entry("1", "9", "bid", "open", 1.0);
  dao->order_replies.push_back(filled_order("9", "buy", 1.0, 100, -0.001, 2));
  run(strategy->check_one_order("1"));
  EXPECT_EQ(dao->count("get_order"), 0u);
  EXPECT_TRUE(strategy->order_list.contains("1"));
  EXPECT_EQ(strategy->all_order_lock, (std::map<std::string, bool>{{"1", true}}));
}

TEST_F(SpotCustomizeFillsTest, TheFirstVersionReportsTheOrderAndBooksNothing) {
  strategy->version = "v1";
  set_books(after_buy());
  book(entry("1", "9", "bid", "open", 1.0), filled_order("9", "buy", 1.0, 100, -0.001, 2));
  expect_books(after_buy(), "v1");
  const Json report{{"order_id", "9"}, {"time", now()}, {"status", "closed"}, {"win", 0}, {"win_unit", "USDT"}};
  EXPECT_EQ(strategy->order_id_list["9"], report);
  EXPECT_FALSE(strategy->order_list.contains("1"));
}

TEST_F(SpotCustomizeFillsTest, AFailedAccountingLeavesTheEntryAndNoHalfReport) {
  set_books(after_buy());
  // No fee asset on the record: the fills are asked of the host, which cannot answer.
  Order order = filled_order("9", "buy", 1.0, 100, -0.001, 2);
  order.fee_type = nullptr;
  dao->order_replies.push_back(order);
  strategy->order_list["1"] = entry("1", "9", "bid", "open", 1.0);
  EXPECT_ANY_THROW(run(strategy->check_one_order("1")));
  expect_books(after_buy(), "failed accounting");
  EXPECT_TRUE(strategy->order_list.contains("1"));
  EXPECT_TRUE(strategy->order_id_list.empty());
  EXPECT_TRUE(strategy->all_order_lock.empty());
}

// ---- the close that cleans the record ----

class SpotCloseAllTest : public SpotCustomizeFillsTest {
 protected:
  void SetUp() override {
    SpotCustomizeFillsTest::SetUp();
    strategy->max_cost = 18;
    set_books(holding());
  }
  static Books holding() {
    return Books{2, 2, 18,
                 Json{{"price", 9},     {"amount", 2},   {"sheet", 2},            {"trade", 18},
                      {"balance", 18},  {"coin_fee", 0}, {"currency_fee", -0.02}, {"ucl", 0}}};
  }
  // A clean close of `cache_sheet`, placed at 10 (no order id: none placed).
  static Json clean_close(Json order_id, std::optional<double> cache_sheet = 2) {
    Json one = entry("5", std::move(order_id), "ask", "close", cache_sheet.value_or(0), 10);
    one["clean"] = "1";
    if (cache_sheet) one["cache_sheet"] = *cache_sheet;
    return one;
  }
};

TEST_F(SpotCloseAllTest, AWholeCloseBooksTheRecordsQuantityAtTheSalesAverage) {
  struct Case {
    const char* name;
    Json order_id;
    std::optional<Order> order;
    Json win;  // of the report; none stored without an order id
    double strategy_win_v4;
  };
  const Case cases[] = {
      {"no order placed: at the order price", nullptr, std::nullopt, nullptr, 1.98},
      // Q = 2 of a fill of 1.5: the missing 0.5 counts at the same average.
      {"a fill short of the record", "9", filled_order("9", "sell", 1.5, 10.2, -0.0153, 1), "2.3596", 2.3596},
      // Q = 2.5: a sale beyond the record counts whole.
      {"a fill beyond the record", "9", filled_order("9", "sell", 2.5, 10.2, -0.0255, 1), "7.4545", 7.4545},
  };
  for (const char* version : {"v2", "v4"}) {
    for (const Case& c : cases) {
      const std::string name = std::string(c.name) + " " + version;
      set_books(holding());
      strategy->version = version;
      strategy->win = 0;
      strategy->max_cost = 18;
      strategy->order_id_list = Json::object();
      book(clean_close(c.order_id), c.order);
      expect_books(Books{0, 0, 0, fresh()}, name);
      EXPECT_FALSE(strategy->order_list.contains("5")) << name;
      if (c.win.is_null()) {
        EXPECT_TRUE(strategy->order_id_list.empty()) << name;
      } else {
        const Json& report = strategy->order_id_list["9"];
        EXPECT_EQ(report["win"], c.win) << name;
        EXPECT_EQ(report["max_currency"], 18.0) << name;
        EXPECT_EQ(report["price"], "10.2") << name;
        EXPECT_EQ(report["status"], "closed") << name;
      }
      const double expected_win = std::string(version) == "v4" ? c.strategy_win_v4 : 0.0;
      EXPECT_DOUBLE_EQ(lib::number_util::get_number(strategy->win, 0).value_or(-1), expected_win) << name;
    }
  }
}

TEST_F(SpotCloseAllTest, ACloseWithoutAnOrderIsValuedAtTheLastPriceOnceThereIsOne) {
  Json one = clean_close(nullptr);
  one["order_price"] = nullptr;
  strategy->last_ticker_price = std::nullopt;
  book(one, std::nullopt);
  expect_books(holding(), "no price yet");
  EXPECT_TRUE(strategy->order_list.contains("5"));
  // At 10, as the close placed at 10 would be.
  strategy->last_ticker_price = 10;
  run(strategy->check_one_order("5"));
  expect_books(Books{0, 0, 0, fresh()}, "priced");
  EXPECT_FALSE(strategy->order_list.contains("5"));
}

TEST_F(SpotCloseAllTest, APartCloseTakesItsShareOfTheRecord) {
  book(clean_close(nullptr, 1), std::nullopt);
  const Json half{{"price", 9.0},  {"amount", 1.0},   {"sheet", 1.0},          {"trade", 9.0},
                  {"balance", 9.0}, {"coin_fee", 0.0}, {"currency_fee", -0.01}, {"ucl", 0.0}};
  expect_books(Books{1, 1, 9, half}, "half");
}

TEST_F(SpotCloseAllTest, TheRecordIsReducedEvenWhenTheCountersHoldNothing) {
  Books before = holding();
  before.long_open_sheet = 0;
  before.long_position = 0;
  before.long_open_balance = 5;
  set_books(before);
  book(clean_close(nullptr, 1), std::nullopt);
  EXPECT_DOUBLE_EQ(strategy->long_open_balance, 0);
  EXPECT_DOUBLE_EQ(strategy->positions["long"]["amount"].get<double>(), 1.0);
}

TEST_F(SpotCloseAllTest, ARecordEmptiedMeanwhileGetsNoProfit) {
  Books before = holding();
  before.record = fresh();
  set_books(before);
  book(clean_close("9"), filled_order("9", "sell", 2, 10.2, -0.0204, 1));
  expect_books(Books{0, 0, 0, fresh()}, "emptied");
  EXPECT_EQ(strategy->order_id_list["9"]["win"], 0);
}

TEST_F(SpotCloseAllTest, ACloseThatSoldNothingKeepsTheBooks) {
  book(clean_close("9"), filled_order("9", "sell", 0, 10, 0, 1, "canceled"));
  expect_books(holding(), "no sale");
  EXPECT_FALSE(strategy->order_list.contains("5"));
  EXPECT_EQ(strategy->order_id_list["9"]["status"], "canceled");
}

TEST_F(SpotCloseAllTest, AnOpenCloseIsPolledTenTimesAndLeftForTheNextCheck) {
  for (int i = 0; i < 10; ++i) dao->order_replies.push_back(filled_order("9", "sell", 1, 10, 0, 1, "open"));
  strategy->order_list["5"] = clean_close("9");
  const double before = time.now();
  run(strategy->check_one_order("5"));
  EXPECT_EQ(dao->count("get_order"), 10u);
  // Half a second apart, with no pause after the last.
  EXPECT_DOUBLE_EQ(time.now() - before, 4.5);
  expect_books(holding(), "open");
  EXPECT_TRUE(strategy->order_list.contains("5"));
  EXPECT_TRUE(strategy->order_id_list.empty());
  EXPECT_TRUE(strategy->all_order_lock.empty());
  // It stops polling at the first finished answer.
  dao->calls.clear();
  dao->order_replies.push_back(filled_order("9", "sell", 1, 10, 0, 1, "open"));
  dao->order_replies.push_back(filled_order("9", "sell", 2, 10.2, -0.0204, 1));
  run(strategy->check_one_order("5"));
  EXPECT_EQ(dao->count("get_order"), 2u);
  EXPECT_FALSE(strategy->order_list.contains("5"));
}

TEST_F(SpotCloseAllTest, ACloseWithNothingToBookIsDropped) {
  for (const std::optional<double> cache_sheet : {std::optional<double>(), std::optional<double>(0)}) {
    book(clean_close("9", cache_sheet), std::nullopt);
    expect_books(holding(), "nothing to book");
    EXPECT_FALSE(strategy->order_list.contains("5"));
    EXPECT_EQ(dao->count("get_order"), 0u);
  }
}

TEST_F(SpotCloseAllTest, WithoutTheRecordACleanCloseIsBookedAsAnySell) {
  strategy->cal_position = "0";
  book(clean_close("9"), filled_order("9", "sell", 1, 10, -0.01, 1));
  // Counters by what the order sold; the record as it was.
  EXPECT_DOUBLE_EQ(strategy->long_position, 1);
  EXPECT_EQ(strategy->positions["long"], holding().record);
}

TEST_F(SpotCloseAllTest, AFailedAccountingLeavesTheCloseToALaterCheck) {
  Order order = filled_order("9", "sell", 2, 10.2, -0.0204, 1);
  order.fee_type = nullptr;
  dao->order_replies.push_back(order);
  strategy->order_list["5"] = clean_close("9");
  EXPECT_ANY_THROW(run(strategy->check_one_order("5")));
  expect_books(holding(), "failed");
  EXPECT_TRUE(strategy->order_list.contains("5"));
  EXPECT_TRUE(strategy->order_id_list.empty());
  EXPECT_TRUE(strategy->all_order_lock.empty());
}

}  // namespace
