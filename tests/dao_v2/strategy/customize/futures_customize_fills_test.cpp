// The fill check of the futures strategy: the entry's mark, the order query
// and its tags, the finished order's report record, the dispatch of a fill
// to the book, and the clean closes that settle what the book held whatever
// the exchange filled. The perpetual BTC/USDT: one contract = 1 BTC, sheets
// and prices to 2 places, fees in USDT.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/customize/futures_customize.h"
#include "lib/number_util.h"
#include "lib/time_util.h"
#include "lib/value_text.h"
#include "support/futures_customize_fixture.h"

namespace {

using lib::Json;
using support::futures_customize_fixture::filled_order;
using support::futures_customize_fixture::FuturesCustomize;
using support::futures_customize_fixture::HASH;

class FuturesCustomizeFillsTest : public support::futures_customize_fixture::FuturesCustomizeFixture {
 protected:
  // A strategy whose book holds `long_sheet` long and `short_sheet` short
  // sheets at 100 each, fees 0.1 a sheet, counters to match.
  std::shared_ptr<FuturesCustomize> holding(double long_sheet, double short_sheet) {
    auto s = bare_futures();
    s->init_default_position();
    auto hold = [&](const char* side, double sheet, double& open_sheet, double& position, double& open_balance) {
      if (sheet <= 0) return;
      s->positions[side] = Json{{"price", 100.0}, {"amount", sheet},   {"sheet", sheet}, {"trade", 100 * sheet},
                                {"balance", 100 * sheet}, {"fee", -0.1 * sheet}, {"ucl", 0}};
      open_sheet = sheet;
      position = sheet;
      open_balance = 100 * sheet;
    };
    hold("long", long_sheet, s->long_open_sheet, s->long_position, s->long_open_balance);
    hold("short", short_sheet, s->short_open_sheet, s->short_position, s->short_open_balance);
    return s;
  }
};

TEST_F(FuturesCustomizeFillsTest, AnEntryIsCheckedByOneCallAtATimeAndLeftPendingUntilItsOrderFinishes) {
  auto s = bare_futures();
  s->init_default_position();
  s->order_list["1"] = entry("1", "9", "bid", "open", 4);

  s->all_order_lock["1"] = true;
  run(s->check_one_order("1"));
  EXPECT_EQ(dao->count("get_order"), 0u) << "a check under way keeps a second one out";
  s->all_order_lock.clear();

  dao->order_replies.push_back(filled_order("9", "buy", 2, 100, 0, 1, "open"));
  run(s->check_one_order("1"));
  EXPECT_TRUE(s->order_list.contains("1")) << "an open order stays pending";
  EXPECT_TRUE(s->order_id_list.empty());
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 0);
  EXPECT_TRUE(s->all_order_lock.empty());
  ASSERT_EQ(dao->order_lookup_tags.size(), 1u);
  const Json forward{{"strategy_hash", HASH}, {"signal_id", "sig-1"}, {"strategy_version", "v2"}};
  EXPECT_EQ(dao->order_lookup_tags[0], (Json{{"is_filter", true}, {"extra", Json{{"forward", forward}}}}));

  s->order_list["2"] = entry("2", "", "bid", "open", 4);
  run(s->check_one_order("2"));
  EXPECT_FALSE(s->order_list.contains("2")) << "an order never placed is dropped";
  EXPECT_EQ(dao->count("get_order"), 1u);
  EXPECT_TRUE(s->order_id_list.empty());
}

TEST_F(FuturesCustomizeFillsTest, VersionOneRecordsTheFinishedOrderButKeepsNoBook) {
  auto s = bare_futures();
  s->init_default_position();
  s->version = "v1";
  s->max_cost = 12.5;
  s->order_list["1"] = entry("1", "9", "bid", "open", 4);
  dao->order_replies.push_back(filled_order("9", "buy", 4, 100, -0.2));
  run(s->check_one_order("1"));
  EXPECT_FALSE(s->order_list.contains("1"));
  ASSERT_TRUE(s->order_id_list.contains("9"));
  const Json expected{{"order_id", "9"},
                      {"time", lib::time_util::local_whole_seconds()},
                      {"status", "closed"},
                      {"win", 0},
                      {"win_unit", ""},
                      {"max_currency", 12.5}};
  EXPECT_EQ(s->order_id_list["9"], expected);
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 0);
  EXPECT_EQ(s->positions["long"], s->default_position());
}

TEST_F(FuturesCustomizeFillsTest, AFinishedOrderIsBookedOnceWithItsReport) {
  struct Case {
    const char* name;
    std::string version;
    double long_sheet;
    double short_sheet;
    Json entry;
    model::order_model::Order order;
    Json win;           // the report's win
    double result;      // the strategy's win afterwards
    double long_after;  // the long record's sheets
    double short_after;
    double max_cost;
  };
  const Case cases[] = {
      {"an opening buy onto an empty book", "v4", 0, 0, entry("1", "9", "bid", "open", 4),
       filled_order("9", "buy", 4, 100, -0.2), 0, 0, 4, 0, 400},
      {"a closing sell of part of the long", "v4", 10, 0, entry("1", "9", "ask", "close", 4),
       filled_order("9", "sell", 4, 110, -0.2), "39.4", 39.4, 6, 0, 600},
      {"the same on v2: the report only", "v2", 10, 0, entry("1", "9", "ask", "close", 4),
       filled_order("9", "sell", 4, 110, -0.2), "39.4", 0, 6, 0, 600},
      {"one-way: an opening buy beyond the short reverses", "v4", 0, 2, entry("1", "9", "bid", "open", 3),
       filled_order("9", "buy", 3, 90, -0.3), "19.6", 19.6, 1, 0, 90},
  };
  for (const Case& c : cases) {
    auto s = holding(c.long_sheet, c.short_sheet);
    s->version = c.version;
    s->order_list["1"] = c.entry;
    dao->order_replies.push_back(c.order);
    run(s->check_one_order("1"));
    EXPECT_FALSE(s->order_list.contains("1")) << c.name;
    ASSERT_TRUE(s->order_id_list.contains("9")) << c.name;
    const Json report = s->order_id_list["9"];
    EXPECT_EQ(report["win"], c.win) << c.name;
    EXPECT_EQ(report["win_unit"], "USDT") << c.name;
    EXPECT_EQ(report["amount"], lib::value_text::double_repr(c.order.filled.get<double>())) << c.name;
    EXPECT_DOUBLE_EQ(report["max_currency"].get<double>(), c.max_cost) << c.name;
    EXPECT_DOUBLE_EQ(s->max_cost, c.max_cost) << c.name;
    EXPECT_DOUBLE_EQ(lib::number_util::get_number(s->win, 0).value_or(0), c.result) << c.name;
    EXPECT_DOUBLE_EQ(s->positions["long"]["sheet"].get<double>(), c.long_after) << c.name;
    EXPECT_DOUBLE_EQ(s->positions["short"]["sheet"].get<double>(), c.short_after) << c.name;
    EXPECT_TRUE(s->all_order_lock.empty()) << c.name;

    // Found again (a repeated check), the entry is gone: nothing is booked twice.
    const double long_open = s->long_open_sheet;
    run(s->check_one_order("1"));
    EXPECT_DOUBLE_EQ(s->long_open_sheet, long_open) << c.name;
  }
}

TEST_F(FuturesCustomizeFillsTest, ACleanCloseSettlesWhatTheBookHeldWhateverTheExchangeFilled) {
  struct Case {
    const char* name;
    bool long_side;
    Json order_id;
    std::optional<model::order_model::Order> order;  // the one finished lookup
    double cache_sheet;
    Json win;  // the report's; null: no report
    double result;
  };
  // The book holds 10 sheets at 100 on the side; the close's price is 110.
  const Case cases[] = {
      {"no exchange order: the cached sheets at the close's price", true, "", std::nullopt, 4, nullptr, 39.6},
      {"the short, nothing placed: paid less received", false, "", std::nullopt, 4, nullptr, -40.4},
      {"half filled: its value carried to all cached sheets", true, "9", filled_order("9", "sell", 2, 110, -0.2), 4,
       "39.2", 39.2},
      {"filled nothing: valued as if nothing were placed", true, "9", filled_order("9", "sell", 0, 0, 0, 1, "canceled"),
       4, "39.6", 39.6},
  };
  for (const Case& c : cases) {
    auto s = holding(c.long_side ? 10 : 0, c.long_side ? 0 : 10);
    s->version = "v4";
    s->order_list["1"] = clean_entry("1", c.order_id, c.long_side ? "ask" : "bid", c.cache_sheet);
    if (c.order) dao->order_replies.push_back(*c.order);
    run(s->check_one_order("1"));
    const char* side = c.long_side ? "long" : "short";
    EXPECT_FALSE(s->order_list.contains("1")) << c.name;
    EXPECT_DOUBLE_EQ(s->positions[side]["sheet"].get<double>(), 6) << c.name;
    EXPECT_DOUBLE_EQ(c.long_side ? s->long_open_sheet : s->short_open_sheet, 6) << c.name;
    EXPECT_DOUBLE_EQ(lib::number_util::get_number(s->win, 0).value_or(0), c.result) << c.name;
    if (c.win.is_null()) {
      EXPECT_TRUE(s->order_id_list.empty()) << c.name;
      EXPECT_EQ(dao->count("get_order"), 0u) << c.name;
    } else {
      ASSERT_TRUE(s->order_id_list.contains("9")) << c.name;
      EXPECT_EQ(s->order_id_list["9"]["win"], c.win) << c.name;
    }
    dao->calls.clear();
  }
}

TEST_F(FuturesCustomizeFillsTest, ACleanCloseWaitsForItsOrderWithinItsLookups) {
  auto s = holding(10, 0);
  Json clean = clean_entry("1", "9", "ask", 4);
  s->order_list["1"] = clean;

  // Still open after every lookup: nothing changes, and a later check asks again.
  for (int i = 0; i < 10; ++i) dao->order_replies.push_back(filled_order("9", "sell", 1, 110, 0, 1, "open"));
  const double before = lib::time_util::steady_seconds();
  run(s->check_one_order("1"));
  EXPECT_EQ(dao->count("get_order"), 10u);
  EXPECT_NEAR(lib::time_util::steady_seconds() - before, 9 * 0.5, 0.01) << "no pause after the last lookup";
  EXPECT_TRUE(s->order_list.contains("1"));
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 10);

  // Found finished at the second lookup: booked at once.
  dao->calls.clear();
  dao->order_replies.push_back(filled_order("9", "sell", 1, 110, 0, 1, "open"));
  dao->order_replies.push_back(filled_order("9", "sell", 4, 110, 0));
  run(s->check_one_order("1"));
  EXPECT_EQ(dao->count("get_order"), 2u);
  EXPECT_FALSE(s->order_list.contains("1"));
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 6);

  // With the book's accounting off, a clean close is an ordinary closing fill.
  auto plain = holding(10, 0);
  plain->cal_position = "0";
  clean["order_id"] = "";
  plain->order_list["1"] = clean;
  run(plain->check_one_order("1"));
  EXPECT_FALSE(plain->order_list.contains("1"));
  EXPECT_DOUBLE_EQ(plain->long_open_sheet, 10) << "an ordinary close never placed books nothing";
}

TEST_F(FuturesCustomizeFillsTest, ACleanCloseWithNothingCachedIsDroppedAndOneWithoutAPriceWaits) {
  auto s = holding(10, 0);
  Json clean = clean_entry("1", "9", "ask", 0);
  s->order_list["1"] = clean;
  run(s->check_one_order("1"));
  EXPECT_FALSE(s->order_list.contains("1"));
  EXPECT_EQ(dao->count("get_order"), 0u);
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 10);

  clean["cache_sheet"] = 4;
  clean["order_id"] = "";
  clean.erase("order_price");
  s->order_list["2"] = clean;
  run(s->check_one_order("2"));
  EXPECT_TRUE(s->order_list.contains("2")) << "no price yet: nothing to value the close at";
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 10);
  s->order_list["2"]["order_price"] = 0;
  s->last_ticker_price = 0;
  run(s->check_one_order("2"));
  EXPECT_TRUE(s->order_list.contains("2")) << "nor is a price of 0";
  s->last_ticker_price = 110;
  run(s->check_one_order("2"));
  EXPECT_FALSE(s->order_list.contains("2"));
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 6);
}

TEST_F(FuturesCustomizeFillsTest, AnOpeningFillGetsItsOwnTakeProfitAndStopLossUntilTheSideIsClosed) {
  auto s = bare_futures();
  s->init_default_position();
  s->stop_type = "ratio";
  s->profit_number = 0.1;
  s->loss_number = 0.05;

  Json no_stop = entry("1", "8", "bid", "open", 4);
  no_stop["stop"] = "0";
  s->order_list["1"] = no_stop;
  dao->order_replies.push_back(filled_order("8", "buy", 2, 100, -0.1));
  run(s->check_one_order("1"));
  EXPECT_TRUE(s->stop_order_list.empty()) << "an entry marked without one gets none";

  s->order_list["2"] = entry("2", "9", "bid", "open", 4);
  dao->order_replies.push_back(filled_order("9", "buy", 4, 100, -0.2));
  run(s->check_one_order("2"));
  ASSERT_EQ(s->stop_order_list.size(), 1u);
  const Json record = s->stop_order_list.begin().value();
  EXPECT_EQ(record["side"], "ask") << "the record closes the long";
  EXPECT_DOUBLE_EQ(record["sheet"].get<double>(), 4);
  EXPECT_DOUBLE_EQ(record["open_sheet"].get<double>(), 4);
  EXPECT_EQ(record["open_signal_id"], "sig-2");

  s->order_list["3"] = entry("3", "10", "ask", "close", 6);
  dao->order_replies.push_back(filled_order("10", "sell", 6, 105, -0.3));
  run(s->check_one_order("3"));
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 0);
  EXPECT_TRUE(s->stop_order_list.empty()) << "a closed side keeps no take-profit or stop-loss";
  EXPECT_EQ(s->positions["long"], s->default_position());
}

}  // namespace

namespace {

// The host's start parameters of a "v4" strategy on the perpetual with one
// market command per base action of `sheets` contracts each.
Json start_params(double sheets) {
  Json commands = Json::array();
  for (const char* action : {"enter_long", "exit_long", "enter_short", "exit_short"}) {
    commands.push_back(Json{{"action", action}, {"price", "market"}, {"amount", sheets}, {"unitSymbol", "cont"}});
  }
  return Json{{"identifier", support::futures_customize_fixture::IDENTIFIER},
              {"api_key_id", support::futures_customize_fixture::API_KEY},
              {"strategyHash", HASH},
              {"version", "v4"},
              {"orderConfig", Json{{"over", 0.01}, {"queue", 0}, {"command", commands}}}};
}

TEST_F(FuturesCustomizeFillsTest, ASignalsOrderIsSizedPlacedAndBookedThroughTheHooks) {
  auto s = ready_futures(start_params(2));
  dao->position_mode = "both";
  dao->on_place = [](const auto&) { return std::optional(support::fake_order_dao::order_with("31")); };
  dao->order_replies.push_back(filled_order("31", "buy", 2, 100, -0.04));
  dao_v2::strategy::customize::SignalOrderConfig config;
  config.price = "market";
  config.amount = 2;
  config.unit_symbol = "cont";
  EXPECT_TRUE(run(s->handler_signal_order(config, "enter_long", "sig-a", 100, 99.9, 100.1, std::nullopt)));
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_TRUE(s->order_list.empty());
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 2);
  EXPECT_DOUBLE_EQ(s->positions["long"]["sheet"].get<double>(), 2);

  // A close of more than the book holds is cut to what it holds.
  dao->on_place = [](const auto&) { return std::optional(support::fake_order_dao::order_with("32")); };
  dao->order_replies.push_back(filled_order("32", "sell", 2, 110, -0.044));
  config.amount = 3;
  EXPECT_TRUE(run(s->handler_signal_order(config, "exit_long", "sig-b", 110, 109.9, 110.1, std::nullopt)));
  ASSERT_EQ(dao->placed.size(), 2u);
  EXPECT_DOUBLE_EQ(lib::number_util::get_number(dao->placed[1].amount).value_or(0), 2);
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 0);
  EXPECT_EQ(s->positions["long"], s->default_position());
  // Received 220 less paid 200, with both fees.
  EXPECT_DOUBLE_EQ(lib::number_util::get_number(s->win, 0).value_or(0), 19.916);
  EXPECT_EQ(s->order_id_list["32"]["win"], "19.916");
}

TEST_F(FuturesCustomizeFillsTest, TheCloseOutSettlesTheWholeBookWhenTheExchangeClosesLess) {
  auto s = holding(4, 0);
  s->version = "v4";
  s->sell_when_stopped = "1";
  s->is_exit = true;
  s->last_ticker_price = 110;
  dao->position_mode = "both";
  dao->set_position(4, 3, 0, 0);
  dao->on_place = [](const auto&) { return std::optional(support::fake_order_dao::order_with("41")); };
  dao->order_replies.push_back(filled_order("41", "sell", 3, 110, -0.033));
  run(s->close_all());
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_DOUBLE_EQ(lib::number_util::get_number(dao->placed[0].amount).value_or(0), 3) << "what the exchange holds";
  EXPECT_TRUE(s->order_list.empty());
  EXPECT_EQ(s->positions["long"], s->default_position()) << "the book gives up all 4";
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 0);
  // 3 sold at 110 carried to 4: 440 received for 400 paid, fees -0.4 and -0.044.
  ASSERT_TRUE(s->order_id_list.contains("41"));
  EXPECT_EQ(s->order_id_list["41"]["win"], "39.556");
}

}  // namespace
