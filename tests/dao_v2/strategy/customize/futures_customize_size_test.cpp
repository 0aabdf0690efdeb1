// Order sizing in the command's unit, the book's free sheets, and the check
// of a close against the book or the account, on the perpetual BTC/USDT (one
// contract = 1 BTC, sheets to 2 places).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/customize/futures_customize.h"
#include "lib/time_util.h"
#include "support/futures_customize_fixture.h"

namespace {

using lib::Json;

class FuturesCustomizeSizeTest : public support::futures_customize_fixture::FuturesCustomizeFixture {
 protected:
  // The failed order notices the host received, their params.
  std::vector<Json> failed_notices() const {
    std::vector<Json> out;
    for (const auto& sent : channel->warnings) {
      if (sent.data.value("warningKey", Json()) == "orderStatus" && sent.data.value("warningStatus", Json()) == "fail") {
        out.push_back(sent.data.value("params", Json()));
      }
    }
    return out;
  }
  // The outcome records queued for `signal_id`.
  Json outcomes(const std::string& signal_id) const { return strategy->new_signal_list.value(signal_id, Json::array()); }
};

TEST_F(FuturesCustomizeSizeTest, FixedUnitsBecomeSheetsRoundedDown) {
  struct Case {
    const char* unit;
    double amount;
    double sheet;
  };
  const Case cases[] = {{"cont", 1.239, 1.23}, {"coin", 0.509, 0.5}, {"usd", 1019, 10.19}};
  auto s = bare_futures();
  for (const Case& c : cases) {
    const auto size = run(s->get_order_sheet_and_trade(c.unit, c.amount, 100, "bid", "sig-1", "enter_long", "open"));
    EXPECT_TRUE(size.status) << c.unit;
    EXPECT_EQ(size.sheet, c.sheet) << c.unit;
    EXPECT_EQ(size.trade, std::nullopt) << c.unit;
  }
}

TEST_F(FuturesCustomizeSizeTest, AnotherUnitIsRefusedWithItsOutcomeAndNotice) {
  auto s = bare_futures();
  const auto size = run(s->get_order_sheet_and_trade("Cont", 3, 100, "ask", "sig-1", "enter_short", "open"));
  EXPECT_FALSE(size.status);
  EXPECT_EQ(size.sheet, std::nullopt);
  const Json records = outcomes("sig-1");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["log_key"], "customizeNotSupportUnitType");
  EXPECT_EQ(records[0]["status"], "4");
  EXPECT_EQ(records[0]["action"], "ENTER_SHORT");
  const std::vector<Json> notices = failed_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["log_key"], "customizeNotSupportUnitType");
}

TEST_F(FuturesCustomizeSizeTest, APercentOpeningTakesItsShareOfWhatTheMarginOpensAtTheSidesLeverage) {
  struct Case {
    const char* name;
    std::string side;
    double amount;
    double sheet;  // of 100 sheets at leverage 1 (the long), 200 at 2 (the short)
  };
  const Case cases[] = {
      {"all leaves 2 %", "bid", 100, 98},
      {"98 % is cut too", "bid", 98, 96.04},
      {"97 % is not", "bid", 97, 97},
      {"a sell at the short leverage", "ask", 50, 100},
  };
  auto s = bare_futures();
  s->short_leverage = 2;
  for (const Case& c : cases) {
    const auto size = run(s->get_order_sheet_and_trade("percent", c.amount, 100, c.side, "sig-1", "x", "open"));
    EXPECT_TRUE(size.status) << c.name;
    EXPECT_EQ(size.sheet, c.sheet) << c.name;
    ASSERT_TRUE(size.trade) << c.name;
    EXPECT_DOUBLE_EQ(*size.trade, c.sheet * 100) << c.name;
  }
}

TEST_F(FuturesCustomizeSizeTest, APercentOpeningWaitsOutARecentCloseAndGivesUpWithoutAMargin) {
  auto s = bare_futures();
  s->last_close_time = lib::time_util::local_whole_seconds() - 2;
  double before = lib::time_util::steady_seconds();
  auto size = run(s->get_order_sheet_and_trade("percent", 50, 100, "bid", "sig-1", "x", "open"));
  EXPECT_EQ(size.sheet, 50);
  EXPECT_GE(lib::time_util::steady_seconds() - before, 5);

  dao->margin_free_balance = Json();
  dao->balance_ok = false;
  s->last_close_time = 0;
  before = lib::time_util::steady_seconds();
  size = run(s->get_order_sheet_and_trade("percent", 50, 100, "bid", "sig-1", "x", "open"));
  EXPECT_TRUE(size.status) << "no figure is no refusal: the engine reports the size";
  EXPECT_EQ(size.sheet, std::nullopt);
  EXPECT_GE(lib::time_util::steady_seconds() - before, 10 * 0.5 - 0.001);
}

TEST_F(FuturesCustomizeSizeTest, APercentCloseTakesItsShareOfTheBookOrOfTheAccount) {
  struct Case {
    const char* name;
    std::string side;
    double amount;
    std::optional<std::string> mode;
    bool global;
    double sheet;
  };
  // The book: 10 long and 4 short sheets, a pending sell closing 1 long; the account: 3 short free.
  const Case cases[] = {
      {"one-way: the long nets against the short", "ask", 100, "both", false, 5},
      {"an unknown mode counts as one-way", "ask", 100, std::nullopt, false, 5},
      {"hedge: the long alone", "ask", 100, "dual", false, 9},
      {"a share is rounded down", "ask", 99.9, "dual", false, 8.99},
      {"one-way: a short smaller than the long frees nothing", "bid", 100, "both", false, 0},
      {"the account's free short, to the nearest", "bid", 33.3, "both", true, 1.0},
  };
  auto s = bare_futures();
  s->long_open_sheet = 10;
  s->short_open_sheet = 4;
  s->order_list["1"] = entry("1", "9", "ask", "close", 1);
  dao->set_position(10, 9, 4, 3);
  for (const Case& c : cases) {
    dao->position_mode = c.mode;
    const auto size =
        run(s->get_order_sheet_and_trade("percent", c.amount, 100, c.side, "sig-1", "x", "close", c.global));
    EXPECT_TRUE(size.status) << c.name;
    EXPECT_EQ(size.sheet, c.sheet) << c.name;
    EXPECT_EQ(size.trade, c.sheet * 100) << c.name;
  }
}

TEST_F(FuturesCustomizeSizeTest, TheFreeSheetsAreTheBookLessItsPendingClosesWhoseMarginRaisesThePeak) {
  auto s = bare_futures();
  s->long_open_sheet = 10;
  s->short_open_sheet = 4;
  s->long_leverage = 2;
  s->max_cost = 45;
  Json close_long = entry("1", "9", "ask", "close", 3);
  close_long["balance"] = 30;
  Json close_short = entry("2", "10", "bid", "close", 2);
  close_short["balance"] = "40";
  s->order_list["1"] = close_long;
  s->order_list["2"] = close_short;
  s->order_list["3"] = entry("3", "11", "bid", "open", 5);
  s->order_list["4"] = entry("4", "12", "sideways", "close", 5);
  const auto free = s->get_open_position();
  EXPECT_DOUBLE_EQ(free.first, 7);
  EXPECT_DOUBLE_EQ(free.second, 2);
  // A buy's cost at the long leverage, a sell's at the short one: 40 / 2 + 30 / 1.
  EXPECT_DOUBLE_EQ(s->max_cost, 50);

  s->max_cost = 60;
  s->get_open_position();
  EXPECT_DOUBLE_EQ(s->max_cost, 60) << "the peak never falls";
}

TEST_F(FuturesCustomizeSizeTest, ACloseBeyondTheBookIsCutOrRefused) {
  struct Case {
    const char* name;
    std::string side;
    double sheet;
    std::optional<std::string> mode;
    bool global;
    bool status;
    Json info_key;
    Json params;
    double use_sheet;
  };
  // The book: 4 long and 10 short sheets; the account: 3 long and 0 short free.
  const Json key = "customizeNotEnoughPosition";
  const Case cases[] = {
      {"hedge: the short covers it", "bid", 8, "dual", false, true, nullptr, nullptr, 8},
      {"one-way: the long nets against the short", "bid", 8, "both", false, true, key,
       Json{{"open_sheet", "6.0"}, {"close_sheet", "8.0"}}, 6},
      {"hedge: cut to the long", "ask", 10, "dual", false, true, key,
       Json{{"open_sheet", "4.0"}, {"close_sheet", "10.0"}}, 4},
      {"one-way: nothing long is free", "ask", 10, "both", false, false, key,
       Json{{"open_sheet", "0"}, {"close_sheet", "10.0"}}, 0},
      {"the account's free long decides", "ask", 10, "both", true, true, key,
       Json{{"open_sheet", "3.0"}, {"close_sheet", "10.0"}}, 3},
      {"the account's free size covers it", "ask", 2, "both", true, true, nullptr, nullptr, 2},
  };
  auto s = bare_futures();
  s->long_open_sheet = 4;
  s->short_open_sheet = 10;
  dao->set_position(5, 3, 0, 0);
  for (const Case& c : cases) {
    dao->position_mode = c.mode;
    s->new_signal_list = Json::object();
    channel->warnings.clear();
    const auto check = run(s->check_position_enough(100, c.side, c.sheet, "sig-1", nullptr, 0, c.global));
    EXPECT_EQ(check.status, c.status) << c.name;
    EXPECT_EQ(check.info_key, c.info_key) << c.name;
    EXPECT_EQ(check.send_params, c.params) << c.name;
    EXPECT_EQ(check.use_sheet, c.use_sheet) << c.name;
    const Json records = outcomes("sig-1");
    const std::vector<Json> notices = failed_notices();
    if (c.status) {
      EXPECT_TRUE(records.empty()) << c.name;
      EXPECT_TRUE(notices.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0]["status"], "9") << c.name;
    EXPECT_EQ(records[0]["action"], c.side == "bid" ? "EXIT_SHORT" : "EXIT_LONG") << c.name;
    EXPECT_EQ(records[0]["log_params"], c.params) << c.name;
    ASSERT_EQ(notices.size(), 1u) << c.name;
    EXPECT_EQ(notices[0]["log_key"], key) << c.name;
  }
}

TEST_F(FuturesCustomizeSizeTest, TheAccountDecidesAtItsWordOrNotAtAll) {
  auto s = bare_futures();
  dao->position_mode = "both";
  // Nothing in the book, nothing free short on the account: refused.
  dao->set_position(0, 0, 0, 0);
  auto check = run(s->check_position_enough(100, "bid", 5, "sig-1", "tp-1", 2, true));
  EXPECT_FALSE(check.status);
  const Json records = outcomes("sig-1");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["tpslId"], "tp-1");
  EXPECT_EQ(records[0]["type"], "2");

  // An account that cannot be read lets the close go on whole.
  dao->position_ok = false;
  check = run(s->check_position_enough(100, "bid", 5, "sig-2", nullptr, 0, true));
  EXPECT_TRUE(check.status);
  EXPECT_EQ(check.info_key, Json());
  EXPECT_EQ(check.use_sheet, 5);
}

}  // namespace
