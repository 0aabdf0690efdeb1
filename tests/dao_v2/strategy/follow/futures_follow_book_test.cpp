// The futures follower's bookings of one position record: opening fills with
// their margin and stop rules, closing fills with profit, released margin and
// reservations, and the history entry.
#include "dao_v2/strategy/follow/futures_follow_book.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace book = dao_v2::strategy::follow::futures_follow_book;
using lib::Json;

struct Strategy {
  double win = 0;
  double total_margin = 0;
  book::Money money() { return book::Money{win, total_margin}; }
};

Json fill(double sheet, double amount, double use, double price, double cal_currency = 0, double cal_coin = 0) {
  return Json{{"price", price}, {"sheet", sheet},           {"amount", amount},         {"use", use},
              {"fee", 0},       {"rebate", 0},              {"other", 0},               {"cal_coin", cal_coin},
              {"cal_currency", cal_currency}, {"coin", 0}, {"currency", 0}};
}

// Every number of `expected` in `actual`.
void expect_figures(const Json& actual, const Json& expected, const std::string& name) {
  for (const auto& [key, value] : expected.items()) {
    ASSERT_TRUE(actual.contains(key)) << name << ": " << key;
    if (value.is_string()) {
      EXPECT_EQ(actual[key], value) << name << ": " << key;
    } else {
      EXPECT_NEAR(actual[key].get<double>(), value.get<double>(), 1e-9) << name << ": " << key;
    }
  }
}

const book::Places PLACES{0, 2, 8};
const std::function<bool(double, double)> MIN_ONE = [](double, double sheet) { return sheet >= 1; };
const std::function<bool(double, double)> NO_LIMITS = [](double, double) { return true; };

Json long_record() { return book::new_record("btc_usdt_swap:binance", 10, "cross", "bid", "p_1", 10, 100); }

TEST(FuturesFollowBookTest, OpeningFillBooksFiguresMarginAndStopRules) {
  struct Case {
    const char* name;
    const char* side;
    book::Kind kind;
    Json details;
    double reserved;
    Json expected;
    double win;
    double total_margin;  // the strategy's, from 500 with the reservation in it
  };
  const Case cases[] = {
      {"linear long", "bid", book::Kind::linear, fill(10, 10, 1000, 100, -0.4), 98,
       Json{{"sheet", 10}, {"amount", 10}, {"trade", 1000}, {"price", 100}, {"profit", -0.4}, {"total_margin", 100},
            {"profit_type", "gt"}, {"profit_price", 105}, {"loss_type", "lt"}, {"loss_price", 98}},
       -0.4, 502},
      {"linear short", "ask", book::Kind::linear, fill(10, 10, 1000, 100), 100,
       Json{{"profit_type", "lt"}, {"profit_price", 95}, {"loss_type", "gt"}, {"loss_price", 102}}, 0, 500},
      {"inverse", "bid", book::Kind::inverse, fill(10, 0.5, 1000, 2000, -0.1, -0.0001), 0.05,
       Json{{"amount", 0.5}, {"profit", -0.0001}, {"total_margin", 0.05}, {"price", 2000}}, -0.0001, 500},
      {"neither kind", "bid", book::Kind::other, fill(10, 10, 1000, 100, -0.4), 7,
       Json{{"sheet", 10}, {"profit", 0}, {"total_margin", 0}}, 0, 493},
      {"nothing filled", "bid", book::Kind::linear, fill(0, 0, 0, 100), 98,
       Json{{"sheet", 0}, {"price", 0}, {"profit_type", ""}, {"total_margin", 0}}, 0, 402},
      {"no details", "bid", book::Kind::linear, Json(), 98, Json{{"sheet", 0}, {"total_margin", 0}}, 0, 402},
  };
  for (const auto& c : cases) {
    Json record = book::new_record("btc_usdt_swap:binance", 10, "cross", c.side, "p_1", 10, 100);
    record["open_id"]["o1"] = "o1";
    record["margin_list"]["o1"] = c.reserved;
    Strategy strategy{0, 500};
    book::book_open(record, c.details, "o1", 10, c.side, c.kind, PLACES, book::Ratios{0.5, 0.2}, strategy.money());
    expect_figures(record, c.expected, c.name);
    EXPECT_NEAR(strategy.win, c.win, 1e-12) << c.name;
    EXPECT_NEAR(strategy.total_margin, c.total_margin, 1e-9) << c.name;
    EXPECT_TRUE(record["open_id"].empty()) << c.name;
    EXPECT_TRUE(record["margin_list"].empty()) << c.name;
  }
}

TEST(FuturesFollowBookTest, SecondOpeningAveragesAndRatioOfZeroKeepsRule) {
  Json record = long_record();
  Strategy strategy;
  book::book_open(record, fill(1, 1, 100, 100), "a", 10, "bid", book::Kind::linear, PLACES, {0.5, 0},
                  strategy.money());
  record["loss_type"] = "lt";
  record["loss_price"] = 90;
  book::book_open(record, fill(1, 1, 110, 110), "b", 10, "bid", book::Kind::linear, PLACES, {0.5, 0},
                  strategy.money());
  expect_figures(record, Json{{"price", 105}, {"profit_price", 110.25}, {"loss_type", "lt"}, {"loss_price", 90}},
                 "second opening");
  // No reservation under the id: the used margin still joins both totals.
  EXPECT_NEAR(strategy.total_margin, 21, 1e-9);
  EXPECT_NEAR(record["total_margin"].get<double>(), 21, 1e-9);
}

// A linear long of 10 contracts (amount 1, trade 1000, margin 100).
Json opened_long() {
  Json record = long_record();
  record["sheet"] = 10;
  record["amount"] = 1;
  record["trade"] = 1000;
  record["price"] = 1000;
  record["total_margin"] = 100;
  return record;
}

TEST(FuturesFollowBookTest, PartialCloseBooksProfitAndReleasesOpenShare) {
  Json record = opened_long();
  book::reserve(record, 4, 0);
  book::keep_reservation(record, "c1", 4);
  record["close_id"]["c1"] = "c1";
  Strategy strategy{0, 100};
  const Json details = fill(4, 0.4, 440, 1100, -0.22);
  const book::Closing first = book::book_close(record, details, book::Kind::linear, PLACES, MIN_ONE, strategy.money());
  book::release_close(record, first, "c1", PLACES, strategy.money());
  EXPECT_FALSE(first.finished);
  expect_figures(record, Json{{"finish_sheet", 4}, {"order_sheet", 0}, {"finish_price", 1100}, {"use_trade", 400},
                              {"use_amount", 0.4}, {"profit", 39.78}, {"total_margin", 60}},
                 "first close");
  EXPECT_NEAR(strategy.win, 39.78, 1e-9);
  EXPECT_NEAR(strategy.total_margin, 60, 1e-9);
  EXPECT_FALSE(record["close_id"].contains("c1"));

  // The second partial close releases half of what the 6 open contracts
  // hold (30), not 3/10 of the 60 left.
  const book::Closing second =
      book::book_close(record, fill(3, 0.3, 330, 1100), book::Kind::linear, PLACES, MIN_ONE, strategy.money());
  book::release_close(record, second, "c2", PLACES, strategy.money());
  EXPECT_FALSE(second.finished);
  EXPECT_NEAR(record["total_margin"].get<double>(), 30, 1e-9);
  EXPECT_NEAR(strategy.total_margin, 30, 1e-9);
}

TEST(FuturesFollowBookTest, CloseFinishesWhenNothingOrTooLittleIsLeft) {
  struct Case {
    const char* name;
    Json record;
    Json details;
    book::Kind kind;
    const std::function<bool(double, double)>* fits;
    Json expected;
    double win;
  };
  Json inverse_short = book::new_record("btc_usd_swap:binance", 10, "cross", "ask", "p_2", 10, 100);
  inverse_short["sheet"] = 10;
  inverse_short["amount"] = 0.05;
  inverse_short["trade"] = 1000;
  inverse_short["total_margin"] = 0.005;
  Json all_but_half = opened_long();
  all_but_half["finish_sheet"] = 5;
  all_but_half["use_trade"] = 500;
  all_but_half["use_amount"] = 0.5;
  all_but_half["total_margin"] = 50;
  const Case cases[] = {
      {"inverse short all closed", inverse_short, fill(10, 0.04, 1000, 25000, 0, -0.00002), book::Kind::inverse,
       &MIN_ONE, Json{{"profit", -0.01002}, {"use_amount", 0.05}, {"total_margin", 0}}, -0.01002},
      {"pair without limits, all closed", opened_long(), fill(10, 1, 1100, 1100), book::Kind::linear, &NO_LIMITS,
       Json{{"profit", 100}, {"use_trade", 1000}, {"total_margin", 0}}, 100},
      {"rest below the minimum", all_but_half, fill(4.6, 0.46, 506, 1100), book::Kind::linear, &MIN_ONE,
       Json{{"use_trade", 1000}, {"total_margin", 0}, {"profit", 6}}, 6},
      {"neither kind", opened_long(), fill(10, 1, 1100, 1100), book::Kind::other, &MIN_ONE,
       Json{{"profit", 0}, {"total_margin", 0}, {"finish_sheet", 10}}, 0},
  };
  for (const auto& c : cases) {
    Json record = c.record;
    Strategy strategy{0, 200};
    const double held = record["total_margin"].get<double>();
    const book::Closing closing = book::book_close(record, c.details, c.kind, book::Places{1, 2, 8}, *c.fits,
                                                   strategy.money());
    book::release_close(record, closing, "c", book::Places{1, 2, 8}, strategy.money());
    EXPECT_TRUE(closing.finished) << c.name;
    expect_figures(record, c.expected, c.name);
    EXPECT_NEAR(strategy.win, c.win, 1e-9) << c.name;
    EXPECT_NEAR(strategy.total_margin, 200 - held, 1e-9) << c.name;
  }
}

TEST(FuturesFollowBookTest, BookedCloseGivesBackItsWholeReservation) {
  // 6 contracts reserved by one order that filled 2 and ended; another order holds 3.
  Json record = opened_long();
  book::reserve(record, 6, 0);
  book::keep_reservation(record, "c1", 6);
  book::reserve(record, 3, 0);
  book::keep_reservation(record, "c2", 3);
  Strategy strategy{0, 100};
  const book::Closing closing =
      book::book_close(record, fill(2, 0.2, 200, 1000), book::Kind::linear, PLACES, MIN_ONE, strategy.money());
  book::release_close(record, closing, "c1", PLACES, strategy.money());
  EXPECT_NEAR(record["order_sheet"].get<double>(), 3, 1e-9);
  EXPECT_FALSE(record["order_sheet_list"].contains("c1"));

  // No fill details: only the id and its reservation go.
  record["close_id"]["c2"] = "c2";
  const Json before = record;
  const book::Closing none = book::book_close(record, Json(), book::Kind::linear, PLACES, MIN_ONE, strategy.money());
  book::release_close(record, none, "c2", PLACES, strategy.money());
  EXPECT_FALSE(none.finished);
  EXPECT_EQ(record["order_sheet"], 0);
  EXPECT_EQ(record["profit"], before["profit"]);
  EXPECT_EQ(record["total_margin"], before["total_margin"]);
  EXPECT_FALSE(record["close_id"].contains("c2"));

  // A record of an earlier run without the per-order list gives back what filled.
  Json old = opened_long();
  old["order_sheet"] = 4;
  const book::Closing old_close =
      book::book_close(old, fill(3, 0.3, 300, 1000), book::Kind::linear, PLACES, MIN_ONE, strategy.money());
  book::release_close(old, old_close, "x", PLACES, strategy.money());
  EXPECT_NEAR(old["order_sheet"].get<double>(), 1, 1e-9);
}

TEST(FuturesFollowBookTest, HistoryEntryUsesSixDecimalTextsOfTheirWidths) {
  Json record = long_record();
  record["price"] = 123.5;
  record["sheet"] = 0.001;
  record["trade"] = 12.3456789;
  record["finish_sheet"] = 1.5;
  record["close_type"] = "profit";
  const Json entry = book::history_entry(record, book::Places{3, 10, 8}, 864);
  EXPECT_EQ(entry["price"], "123.500000");
  EXPECT_EQ(entry["sheet"], "0.001000");
  EXPECT_EQ(entry["trade"], "12.345679");
  EXPECT_EQ(entry["finishSheet"], "  1.500000");
  EXPECT_EQ(entry["createTime"], "100");
  EXPECT_EQ(entry["finishTime"], "864");
  EXPECT_EQ(entry["closeType"], "profit");
  EXPECT_EQ(entry.size(), 14u);
  EXPECT_EQ(entry.begin().key(), "db_key");
}

}  // namespace
