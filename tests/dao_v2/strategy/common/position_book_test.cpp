// The shared futures position ledger: closing fills, opening fills with the
// one-way reversal, the settlement of clean closes (sheets and prices at 2
// places, values at 8), the results of linear and inverse contracts on both
// sides, and the margin reserved per order id.
#include "dao_v2/strategy/common/position_book.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace book = dao_v2::strategy::common::position_book;
using lib::Json;

Json record(double sheet, double trade, double balance, double fee, double amount, Json ucl = 0, double price = 0) {
  Json made{{"price", price}, {"amount", amount}, {"sheet", sheet}, {"trade", trade}, {"balance", balance},
            {"fee", fee}};
  if (!ucl.is_null()) made["ucl"] = ucl;
  return made;
}

// The short (or long) record every example starts from.
Json held() { return record(10, 100.0, 100.0, -0.5, 0.5, 20.0, 200.0); }

// Every figure of `expected` in `actual`, and no `ucl` where `expected` has none.
void expect_record(const Json& actual, const Json& expected, const std::string& name) {
  ASSERT_TRUE(actual.is_object()) << name;
  for (const auto& [key, value] : expected.items()) {
    ASSERT_TRUE(actual.contains(key)) << name << ": " << key;
    EXPECT_DOUBLE_EQ(actual[key].get<double>(), value.get<double>()) << name << ": " << key;
  }
  if (!expected.contains("ucl")) EXPECT_FALSE(actual.contains("ucl") && !actual["ucl"].is_null()) << name;
}

struct Sides {
  double open_sheet = 0;
  double position = 0;
  double open_balance = 0;
};

// A book over its own figures.
struct TestBook {
  Json positions = Json::object();
  Sides long_side;
  Sides short_side;
  book::Book view() {
    return book::Book{positions,
                      {long_side.open_sheet, long_side.position, long_side.open_balance},
                      {short_side.open_sheet, short_side.position, short_side.open_balance},
                      book::Places{2, 2, 8}};
  }
};

book::Fill fill(double sheet, double use, double amount, double balance, double fee) {
  book::Fill made;
  made.sheet = sheet;
  made.use = use;
  made.amount = amount;
  made.balance = balance;
  made.fee = fee;
  return made;
}

TEST(FuturesBookClosingFill, TakesTheFillOutOfTheSideItCloses) {
  struct Case {
    const char* name;
    std::string side;
    Json before;  // the closed side's record; null: none
    book::Fill fill;
    std::optional<double> win;
    Json after;  // the closed side's record afterwards; null: none
  };
  const Json zero = book::zero_record();
  const Case cases[] = {
      {"a buy takes its share out of the short", "bid", held(), fill(4, 0, 0, 38.0, -0.2), 1.6,
       record(6, 60.0, 60.0, -0.3, 0.3, 12.0, 200.0)},
      {"a sell out of the long, received less paid", "ask", held(), fill(4, 0, 0, 38.0, -0.2), -2.4,
       record(6, 60.0, 60.0, -0.3, 0.3, 12.0, 200.0)},
      {"a fill beyond the short closes it whole at its share of the fill", "bid", record(3, 0, 300.0, -0.15, 0),
       fill(4, 0, 0, 380.0, -0.2), 14.7, zero},
      {"the same on the long", "ask", record(3, 0, 300.0, -0.15, 0), fill(4, 0, 0, 380.0, -0.2), -15.3, zero},
      {"a fill equal to the record closes it whole", "bid", held(), fill(10, 0, 0, 95.0, -0.5), 4.0, zero},
      {"a record left without coins loses its price and ucl", "bid", record(10, 100.0, 100.0, 0, 0, 20.0, 200.0),
       fill(4, 0, 0, 38.0, 0), 2.0, record(6, 60.0, 60.0, 0, 0, 0, 0)},
      {"a record without ucl keeps none", "bid", record(10, 100.0, 100.0, -0.5, 0.5, nullptr, 200.0),
       fill(4, 0, 0, 38.0, -0.2), 1.6, record(6, 60.0, 60.0, -0.3, 0.3, nullptr, 200.0)},
      {"an order that filled nothing against an empty record realises nothing", "bid", zero, fill(0, 0, 0, 0, 0),
       0.0, zero},
      {"no record: nothing realised", "bid", nullptr, fill(4, 0, 0, 38.0, -0.2), std::nullopt, nullptr},
      {"any side but a buy closes the long", "sell?", held(), fill(4, 0, 0, 38.0, -0.2), -2.4,
       record(6, 60.0, 60.0, -0.3, 0.3, 12.0, 200.0)},
  };
  for (const Case& c : cases) {
    TestBook b;
    const std::string closed = c.side == "bid" ? "short" : "long";
    const std::string other = c.side == "bid" ? "long" : "short";
    if (!c.before.is_null()) b.positions[closed] = c.before;
    b.positions[other] = held();
    book::Book view = b.view();
    const std::optional<double> win = book::book_closing_fill(view, c.side, c.fill);
    ASSERT_EQ(win.has_value(), c.win.has_value()) << c.name;
    if (win) EXPECT_DOUBLE_EQ(*win, *c.win) << c.name;
    if (c.after.is_null()) {
      EXPECT_FALSE(b.positions.contains(closed)) << c.name;
    } else {
      expect_record(b.positions[closed], c.after, c.name);
    }
    EXPECT_EQ(b.positions[other], held()) << c.name << ": the other side is untouched";
  }
}

TEST(FuturesBookClosingFill, TheSideCountersFallTogetherOnceEitherIsSpent) {
  struct Case {
    const char* name;
    double sheet;
    Sides before;
    Sides after;
  };
  const Case cases[] = {
      {"a part: the open balance by the position's share", 4, {10, 10, 100.0}, {6, 6, 60.0}},
      {"more than held: all three to 0", 12, {10, 10, 100.0}, {0, 0, 0}},
      {"the open sheets spent before the position: all three to 0", 4, {2, 10, 100.0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    TestBook b;
    b.short_side = c.before;
    b.long_side = {7, 7, 70.0};
    book::Book view = b.view();
    book::book_closing_fill(view, "bid", fill(c.sheet, 0, 0, 0, 0));
    EXPECT_DOUBLE_EQ(b.short_side.open_sheet, c.after.open_sheet) << c.name;
    EXPECT_DOUBLE_EQ(b.short_side.position, c.after.position) << c.name;
    EXPECT_DOUBLE_EQ(b.short_side.open_balance, c.after.open_balance) << c.name;
    EXPECT_DOUBLE_EQ(b.long_side.open_balance, 70.0) << c.name;
  }
}

TEST(FuturesBookOpeningFill, OneWayModeClosesTheOtherSideFirst) {
  struct Case {
    const char* name;
    std::string side;
    bool one_way;
    Json other_before;  // null: none
    Json own_before;    // null: none
    book::Fill fill;
    std::optional<double> win;
    Json other_after;
    Json own_after;  // null: still none
    bool add_stop_config;
  };
  const Json zero = book::zero_record();
  const book::Fill four = fill(4, 38.0, 0.2, 38.0, -0.2);
  const book::Fill fourteen = fill(14, 133.0, 0.7, 133.0, -0.7);
  const Case cases[] = {
      {"a buy within the short shrinks it, opens nothing", "bid", true, held(), nullptr, four, 1.6,
       record(6, 60.0, 60.0, -0.3, 0.3, 12.0, 200.0), nullptr, false},
      {"a buy beyond the short reverses into a long", "bid", true, held(), zero, fourteen, 4.0, zero,
       record(4, 38.0, 38.0, -0.2, 0.2, 0, 190.0), true},
      {"a buy of exactly the short keeps the emptied record", "bid", true, held(), nullptr,
       fill(10, 95.0, 0.5, 95.0, -0.5), 4.0, record(0, 0, 0, 0, 0, 0, 0), nullptr, false},
      {"a sell within the long", "ask", true, held(), nullptr, four, -2.4,
       record(6, 60.0, 60.0, -0.3, 0.3, 12.0, 200.0), nullptr, false},
      {"a sell beyond the long reverses into a short", "ask", true, held(), nullptr, fourteen, -6.0, zero,
       record(4, 38.0, 38.0, -0.2, 0.2, 0, 190.0), false},
      {"hedge mode: the fill opens its own side whole", "bid", false, held(), zero, four, std::nullopt, held(),
       record(4, 38.0, 38.0, -0.2, 0.2, 0, 190.0), true},
      {"nothing held opposite: a plain open, its ucl kept", "bid", true, zero,
       record(2, 20.0, 20.0, -0.1, 0.1, 7.5, 200.0), four, std::nullopt, zero,
       record(6, 58.0, 58.0, -0.3, 0.3, 7.5, 193.33), false},
      {"no record opposite: a plain open of a new record", "ask", true, nullptr, nullptr, four, std::nullopt,
       nullptr, record(4, 38.0, 38.0, -0.2, 0.2, 0, 190.0), false},
  };
  for (const Case& c : cases) {
    TestBook b;
    const std::string own = c.side == "bid" ? "long" : "short";
    const std::string other = c.side == "bid" ? "short" : "long";
    if (!c.other_before.is_null()) b.positions[other] = c.other_before;
    if (!c.own_before.is_null()) b.positions[own] = c.own_before;
    Sides& own_counters = c.side == "bid" ? b.long_side : b.short_side;
    Sides& other_counters = c.side == "bid" ? b.short_side : b.long_side;
    own_counters = {1, 1, 10.0};
    other_counters = {10, 10, 100.0};
    book::Book view = b.view();
    const book::Opening opening = book::book_opening_fill(view, c.side, c.fill, c.one_way);
    ASSERT_EQ(opening.win.has_value(), c.win.has_value()) << c.name;
    if (opening.win) EXPECT_DOUBLE_EQ(*opening.win, *c.win) << c.name;
    EXPECT_EQ(opening.add_stop_config, c.add_stop_config) << c.name;
    if (c.other_after.is_null()) {
      EXPECT_FALSE(b.positions.contains(other)) << c.name;
    } else {
      expect_record(b.positions[other], c.other_after, c.name);
    }
    if (c.own_after.is_null()) {
      EXPECT_FALSE(b.positions.contains(own)) << c.name;
    } else {
      expect_record(b.positions[own], c.own_after, c.name);
    }
    // The opening side's counters take the whole fill; the other side's never move.
    EXPECT_DOUBLE_EQ(own_counters.open_sheet, 1 + c.fill.sheet) << c.name;
    EXPECT_DOUBLE_EQ(own_counters.position, 1 + c.fill.sheet) << c.name;
    EXPECT_DOUBLE_EQ(own_counters.open_balance, 10.0 + c.fill.balance) << c.name;
    EXPECT_DOUBLE_EQ(other_counters.open_sheet, 10) << c.name;
    EXPECT_DOUBLE_EQ(other_counters.open_balance, 100.0) << c.name;
  }
}

TEST(FuturesBookCleanClose, TheBookGivesUpWhatItHeldWhateverTheExchangeFilled) {
  struct Case {
    const char* name;
    bool long_side;
    Json before;  // null: none
    Sides counters;
    double cache_sheet;
    double close_balance;
    double close_fee;
    double win;
    Json after;
    Sides counters_after;
  };
  const Json zero = book::zero_record();
  const Case cases[] = {
      {"the short's share against the close's value", false, held(), {10, 10, 100.0}, 4, 38.0, -0.2, 1.6,
       record(6, 60.0, 60.0, -0.3, 0.3, 12.0, 200.0), {6, 6, 60.0}},
      {"a short smaller than the close settles whole at its part of the value", false,
       record(3, 0, 300.0, -0.15, 0), {10, 10, 100.0}, 4, 380.0, 0, 14.85, zero, {6, 6, 60.0}},
      {"no short record: made, settled at nothing", false, nullptr, {10, 10, 100.0}, 4, 380.0, 0, 0.0, zero,
       {6, 6, 60.0}},
      {"a record of exactly the close is emptied, not replaced", false,
       record(4, 400.0, 400.0, -0.2, 0.2, 8.0, 2000.0), {4, 4, 400.0}, 4, 380.0, -0.2, 19.6,
       record(0, 0, 0, 0, 0, 0, 0), {0, 0, 0}},
      {"the long: received less paid, ucl scaled, price kept", true, record(5, 500.0, 500.0, -0.5, 5, 20.0, 100.0),
       {5, 5, 500.0}, 3, 330.0, 0, 29.7, record(2, 200.0, 200.0, -0.2, 2, 8.0, 100.0), {2, 2, 200.0}},
      {"counters below the close all go to 0", false, held(), {2, 10, 100.0}, 4, 38.0, -0.2, 1.6,
       record(6, 60.0, 60.0, -0.3, 0.3, 12.0, 200.0), {0, 0, 0}},
  };
  for (const Case& c : cases) {
    TestBook b;
    const std::string side = c.long_side ? "long" : "short";
    if (!c.before.is_null()) b.positions[side] = c.before;
    (c.long_side ? b.long_side : b.short_side) = c.counters;
    book::Book view = b.view();
    const double win = book::settle_clean_close(view, c.long_side, c.cache_sheet, c.close_balance, c.close_fee);
    EXPECT_DOUBLE_EQ(win, c.win) << c.name;
    expect_record(b.positions[side], c.after, c.name);
    const Sides& after = c.long_side ? b.long_side : b.short_side;
    EXPECT_DOUBLE_EQ(after.open_sheet, c.counters_after.open_sheet) << c.name;
    EXPECT_DOUBLE_EQ(after.position, c.counters_after.position) << c.name;
    EXPECT_DOUBLE_EQ(after.open_balance, c.counters_after.open_balance) << c.name;
  }
}

// Results by contract kind, which the two-sided book never books (its fills
// come valued), and the two-sided book's own formula beside them.
TEST(PositionLedgerResult, LinearSettlesValuesInverseSettlesCoins) {
  struct Case {
    const char* name;
    book::Kind kind;
    bool long_closed;
    double opened_value, closed_value, opened_amount, closed_amount;
    double result;
  };
  const Case cases[] = {
      {"linear long: sold for more than paid", book::Kind::linear, true, 1000, 1100, 0.1, 0.1, 100},
      {"linear short: bought back for less", book::Kind::linear, false, 1000, 900, 0.1, 0.1, 100},
      {"linear long at a loss", book::Kind::linear, true, 1000, 950.123456789, 0.1, 0.1, -49.87654321},
      {"inverse long: the close takes fewer coins", book::Kind::inverse, true, 100, 100, 0.01, 0.009, 0.001},
      {"inverse short: the close takes more coins", book::Kind::inverse, false, 100, 100, 0.01, 0.011, 0.001},
      {"inverse long at a loss", book::Kind::inverse, true, 100, 100, 0.01, 0.0125, -0.0025},
      {"other kinds book no result", book::Kind::other, true, 1000, 1100, 0.1, 0.2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(book::result_of(c.kind, c.long_closed, c.opened_value, c.closed_value, c.opened_amount,
                                     c.closed_amount, 8),
                     c.result)
        << c.name;
  }
  // The fees of both legs add to the gross result, rounded once.
  EXPECT_DOUBLE_EQ(book::realised(false, 100.0, 90.0, -0.05, -0.045, 8), 9.905);
  EXPECT_DOUBLE_EQ(book::realised(true, 100.0, 90.0, -0.05, -0.045, 8), -10.095);
  // A margin holds the value (linear) or the coins (inverse) by the leverage.
  EXPECT_DOUBLE_EQ(book::margin_of(book::Kind::linear, 1000, 0.1, 10, 8), 100);
  EXPECT_DOUBLE_EQ(book::margin_of(book::Kind::inverse, 1000, 0.1, 10, 8), 0.01);
  EXPECT_DOUBLE_EQ(book::margin_of(book::Kind::other, 1000, 0.1, 10, 8), 0);
  const Json details{{"cal_currency", -0.5}, {"cal_coin", -0.0001}};
  EXPECT_DOUBLE_EQ(book::fee_of(details, book::Kind::linear), -0.5);
  EXPECT_DOUBLE_EQ(book::fee_of(details, book::Kind::inverse), -0.0001);
  EXPECT_DOUBLE_EQ(book::fee_of(details, book::Kind::other), 0);
}

TEST(PositionLedgerResult, ContractKindFromTheUnit) {
  const std::optional<std::string> btc = "btc";
  const std::optional<std::string> usdt = "usdt";
  const std::optional<std::string> none;
  EXPECT_EQ(book::contract_kind(btc, usdt, btc), book::Kind::linear);
  EXPECT_EQ(book::contract_kind(btc, usdt, usdt), book::Kind::inverse);
  EXPECT_EQ(book::contract_kind(btc, usdt, none), book::Kind::other);
  EXPECT_EQ(book::contract_kind(btc, none, std::optional<std::string>("cont")), book::Kind::other);
  EXPECT_TRUE(book::valued_in_coin(usdt, usdt));
  EXPECT_FALSE(book::valued_in_coin(none, none));
}

// The margin of an opening order is reserved under its id and settled by the
// fill it ended with, whatever else is reserved beside it; the two-sided book
// keeps no reservations.
TEST(PositionLedgerMargin, AnEndedOpeningSettlesOnlyItsOwnReservation) {
  struct Case {
    const char* name;
    const char* settled_id;
    double use_margin;
    double total_after;
    double record_margin_after;
    bool other_kept;
  };
  // Two orders reserved 30 and 20 on a strategy total of 100; the record holds 5.
  const Case cases[] = {
      {"a full fill swaps its reservation for what it uses", "o1", 28.5, 98.5, 33.5, true},
      {"an order that filled nothing gives its reservation back", "o2", 0, 80, 5, true},
      {"an unknown id releases nothing and books its use", "o9", 1.25, 101.25, 6.25, true},
  };
  for (const Case& c : cases) {
    Json record{{"total_margin", 5}};
    double total = 50;
    book::reserve_margin(record, "o1", 30, total, 8);
    book::reserve_margin(record, "o2", 20, total, 8);
    ASSERT_DOUBLE_EQ(total, 100) << c.name;
    EXPECT_EQ(record["open_id"], (Json{{"o1", "o1"}, {"o2", "o2"}})) << c.name;
    book::settle_margin(record, c.settled_id, c.use_margin, total, 8);
    EXPECT_DOUBLE_EQ(total, c.total_after) << c.name;
    EXPECT_DOUBLE_EQ(record["total_margin"].get<double>(), c.record_margin_after) << c.name;
    EXPECT_FALSE(record["margin_list"].contains(c.settled_id)) << c.name;
    EXPECT_FALSE(record["open_id"].contains(c.settled_id)) << c.name;
    const std::string other = std::string(c.settled_id) == "o1" ? "o2" : "o1";
    EXPECT_EQ(record["margin_list"].contains(other), c.other_kept) << c.name;
  }
}

// Contracts reserved per closing order come back whole when it ends, also
// when it filled less; a record that kept no entry gives back the fallback.
TEST(PositionLedgerMargin, AnEndedCloseGivesBackItsReservedContracts) {
  struct Case {
    const char* name;
    const char* ended_id;
    double fallback;
    double order_sheet_after;
  };
  const Case cases[] = {
      {"the entry, not what filled", "c1", 2, 3},
      {"the other order", "c2", 6, 6},
      {"no entry: the fallback", "x", 4, 5},
      {"never below 0", "x", 20, 0},
  };
  for (const Case& c : cases) {
    Json record = Json::object();
    book::reserve(record, 6, 0);
    book::keep_reservation(record, "c1", 6);
    book::reserve(record, 3, 0);
    book::keep_reservation(record, "c2", 3);
    book::release_order(record, c.ended_id, c.fallback, 0);
    EXPECT_DOUBLE_EQ(record["order_sheet"].get<double>(), c.order_sheet_after) << c.name;
    EXPECT_FALSE(record["order_sheet_list"].contains(c.ended_id)) << c.name;
  }
}

}  // namespace
