// The single-class strategy from a signal to its order and back: the check
// of a close against the own book (less the pending closes, less the other
// side in one-way mode, no smaller than the pair's smallest order by size or
// value), the sizes and quote values of its three units, a signal's order
// placed and booked with its TP/SL, a lost placement answer that places once,
// and the completion notice of an order restored from a plain list of ids.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/constant_config.h"
#include "conf/process_config.h"
#include "dao_v2/strategy/customize/customize.h"
#include "lib/log_util.h"
#include "support/log_dir_test.h"
#include "support/single_customize_fixture.h"
#include "support/temp_dir.h"

namespace {

using dao_v2::strategy::customize::SignalOrderConfig;
using lib::Json;
using support::fake_order_dao::answer_placements;
using support::fake_order_dao::order_with;
using support::fake_order_dao::order_with_client_id;
using support::single_customize_fixture::entry;
using support::single_customize_fixture::filled_order;
using support::single_customize_fixture::SpotSingleFixture;
using support::single_customize_fixture::SwapSingleFixture;
namespace cc = conf::constant_config;

// What a unit's amount gives at 100: the sheets and the quote value handed to placement.
struct SizeCase {
  const char* unit;
  double amount;
  std::optional<double> sheet;
  std::optional<double> trade;
};

template <class Fixture>
void expect_sizes(Fixture& f, const std::vector<SizeCase>& cases) {
  const auto same = [](std::optional<double> got, std::optional<double> want) {
    return got.has_value() == want.has_value() && (!want || std::abs(*got - *want) < 1e-9);
  };
  auto s = f.bare();
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.unit);
    const auto size = f.run(s->get_order_sheet_and_trade(c.unit, c.amount, 100, "bid", Json("sig-1"), "ENTER_LONG", "open"));
    EXPECT_EQ(size.status, c.sheet.has_value());
    EXPECT_TRUE(same(size.sheet, c.sheet)) << size.sheet.value_or(-1);
    EXPECT_TRUE(same(size.trade, c.trade)) << size.trade.value_or(-1);
  }
}

class CustomizeSwapOrdersTest : public SwapSingleFixture {
 protected:
  void SetUp() override {
    SwapSingleFixture::SetUp();
    conf::process_config::get().log_path.set(log_dir.path().string());
  }
  void TearDown() override {
    lib::log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
    SwapSingleFixture::TearDown();
  }
  // How many lines of the local info log hold `part`.
  int info_count(const std::string& part) { return support::info_log_count(log_dir.path(), part); }
  // One signal of `action` ("enter_long", ...) at the pass prices 100 / 99.9 / 100.1.
  bool signal(const std::string& action, double amount = 1, const std::string& unit = "cont") {
    SignalOrderConfig config;
    config.price = "market";
    config.amount = amount;
    config.unit_symbol = unit;
    return run(strategy->handler_signal_order(config, action, Json("sig-" + action), 100, 99.9, 100.1, std::nullopt));
  }
  std::vector<Json> outcomes(const std::string& signal_id) const {
    std::vector<Json> out;
    for (const Json& record : strategy->new_signal_list.value(signal_id, Json::array())) out.push_back(record);
    return out;
  }

  support::TempDir log_dir;
};

TEST_F(CustomizeSwapOrdersTest, ACloseIsHeldToTheOwnBookOfItsSide) {
  struct Case {
    const char* name;
    std::optional<std::string> mode;
    double long_sheet;
    double short_sheet;
    double pending_long_close;
    std::string side;  // of the closing order
    double sheet;
    bool goes_ahead;
    double use_sheet;
    const char* open_text = nullptr;  // what the shortfall says is free; null when covered
    const char* log_line = nullptr;   // its local log line, when checked
  };
  const std::string both(cc::POSITION_MODE_BOTH);
  const Case cases[] = {
      {"covered", both, 3, 0, 0, "ask", 2, true, 2},
      {"less the pending closes", both, 3, 0, 2, "ask", 2, true, 1, "1.0"},
      {"one-way nets the other side", both, 3, 1, 0, "ask", 3, true, 2, "2.0"},
      {"hedge mode keeps the sides apart", std::string(cc::POSITION_MODE_DUAL), 3, 1, 0, "ask", 3, true, 3},
      {"a short close in hedge mode", std::string(cc::POSITION_MODE_DUAL), 3, 1, 0, "bid", 2, true, 1, "1.0"},
      {"an unknown mode counts as one-way", std::nullopt, 3, 1, 0, "ask", 3, true, 2, "2.0"},
      // Nothing free is the whole number 0, in the report and in the log.
      {"nothing left", both, 2, 0, 2, "ask", 1, false, 0, "0",
       "当前可用持仓 0, 需要平仓数量 1.0, 当前计算得到持仓 long 0.0, short 0.0"},
      {"the other side outweighs", both, 1, 2, 0, "ask", 1, false, 0, "0",
       "当前可用持仓 0, 需要平仓数量 1.0, 当前计算得到持仓 long 1.0, short 2.0"},
      // Nothing free is never enough, not even for a request of nothing.
      {"nothing free for nothing", both, 0, 0, 0, "ask", 0, false, 0, "0",
       "当前可用持仓 0, 需要平仓数量 0.0, 当前计算得到持仓 long 0.0, short 0.0"},
      {"the other side outweighs nothing", both, 1, 2, 0, "ask", -1, false, 0, "0"},
      // 0.015 less 0.01 is 0.00 at the pair's 2 places.
      {"below the smallest step", both, 0.015, 0.01, 0, "ask", 1, false, 0, "0"},
      // The pair's smallest order is worth 5 USDT: 0.05 contracts at 100.
      {"below the smallest order's value", both, 0.04, 0, 0, "ask", 1, false, 0.04, "0.04",
       "当前可用持仓 0.04, 需要平仓数量 1.0, 当前计算得到持仓 long 0.04, short 0.0"},
      {"at the smallest order's value", both, 0.05, 0, 0, "ask", 1, true, 0.05, "0.05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = bare();
    dao->position_mode = c.mode;
    s->long_open_sheet = c.long_sheet;
    s->short_open_sheet = c.short_sheet;
    if (c.pending_long_close > 0) s->order_list["1"] = entry("1", "5", "ask", "close", c.pending_long_close);
    channel->warnings.clear();
    const auto check = run(s->check_position_enough(100, c.side, c.sheet, Json("sig-1")));
    EXPECT_EQ(check.status, c.goes_ahead);
    EXPECT_DOUBLE_EQ(check.use_sheet.value_or(-1), c.use_sheet);
    if (c.open_text) {
      ASSERT_TRUE(check.send_params.is_object());
      EXPECT_EQ(check.send_params["open_sheet"], c.open_text);
    } else {
      EXPECT_TRUE(check.send_params.is_null());
    }
    if (c.log_line) {
      EXPECT_EQ(info_count(c.log_line), 1) << c.log_line;
    }
    const std::vector<Json> recorded = outcomes("sig-1");
    const std::vector<Json> notices = channel->warnings_of("orderStatus");
    if (c.goes_ahead) {
      EXPECT_TRUE(recorded.empty());
      EXPECT_TRUE(notices.empty());
      continue;
    }
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["status"], "4");
    EXPECT_EQ(recorded[0]["log_key"], "customizeNotEnoughPosition");
    EXPECT_EQ(recorded[0]["action"], c.side == "bid" ? "EXIT_SHORT" : "EXIT_LONG");
    EXPECT_EQ(recorded[0]["log_params"], check.send_params);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["log_params"], check.send_params);
  }
}

TEST_F(CustomizeSwapOrdersTest, AnOpeningSignalIsPlacedBookedAndProtected) {
  auto s = bare();
  dao->position_mode = std::string(cc::POSITION_MODE_BOTH);
  s->stop_type = "diff";
  s->profit_number = 10;
  s->loss_number = 5;
  dao->order_replies.push_back(filled_order("1", "buy", 1, 100));
  EXPECT_TRUE(signal("enter_long"));
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(dao->placed[0].amount, 1);
  EXPECT_EQ(s->entry_number, 1);
  // Checked right after its placement: booked once, its TP/SL made.
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 1);
  EXPECT_DOUBLE_EQ(s->long_position, 1);
  EXPECT_TRUE(s->order_list.empty());
  ASSERT_EQ(s->stop_order_list.size(), 1u);
  EXPECT_EQ(s->stop_order_list.begin().value()["side"], "ask");

  // A close larger than the book is cut to it; one the book cannot cover is refused.
  dao->order_replies.push_back(filled_order("1", "sell", 1, 100));
  EXPECT_TRUE(signal("exit_long", 3));
  ASSERT_EQ(dao->placed.size(), 2u);
  EXPECT_EQ(dao->placed[1].amount, 1);
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 0);
  EXPECT_TRUE(s->stop_order_list.empty()) << "the emptied side keeps no TP/SL";
  EXPECT_FALSE(signal("exit_long"));
  EXPECT_EQ(dao->placed.size(), 2u);
  EXPECT_EQ(outcomes("sig-exit_long").back()["status"], "4");
}

TEST_F(CustomizeSwapOrdersTest, VersionOneClosesWithoutTheBookAndBooksNothing) {
  auto s = bare();
  s->version = "v1";
  s->stop_type = "diff";
  s->profit_number = 10;
  dao->order_replies.push_back(filled_order("1", "sell", 1, 100));
  EXPECT_TRUE(signal("exit_long"));
  EXPECT_EQ(dao->placed.size(), 1u) << "no book check in v1";
  EXPECT_TRUE(s->order_id_list.contains("1")) << "the order is tracked to its notice";
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 0);
  EXPECT_DOUBLE_EQ(s->short_open_sheet, 0);
  EXPECT_TRUE(s->stop_order_list.empty());
}

TEST_F(CustomizeSwapOrdersTest, ALostPlacementAnswerPlacesOnce) {
  auto s = bare();
  answer_placements(*dao, {{5001, order_with_client_id("c-1")}, {200, std::nullopt}});
  dao->client_id_replies = {order_with("77")};
  dao->order_replies.push_back(filled_order("77", "buy", 1, 100));
  EXPECT_TRUE(signal("enter_long"));
  EXPECT_EQ(dao->placed.size(), 1u) << "the exchange held the first: nothing is sent again";
  EXPECT_TRUE(s->order_id_list.contains("77"));
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 1);
}

TEST_F(CustomizeSwapOrdersTest, SizesInSheetsCoinsOrQuoteValueWithoutAQuoteValue) {
  // One contract is one coin, 2 places: sheets are cut, coins and USDT go to
  // the nearest step, half up; a contract order carries no quote value.
  expect_sizes(*this, {{"cont", 1.239, 1.23, std::nullopt},
                       {"coin", 0.125, 0.13, std::nullopt},
                       {"usd", 312.5, 3.13, std::nullopt},
                       {"percent", 10, std::nullopt, std::nullopt}});
}

class CustomizeSpotOrdersTest : public SpotSingleFixture {};

TEST_F(CustomizeSpotOrdersTest, SizesInSheetsCoinsOrQuoteValueWithTheConfiguredValue) {
  // 4 places: the quote value comes from the configured amount, never from the rounded sheets.
  expect_sizes(*this, {{"cont", 0.123456, 0.1234, 12.3456},
                       {"coin", 0.12345, 0.1235, 12.345},
                       {"usd", 12.345, 0.1235, 12.345},
                       {"percent", 10, std::nullopt, std::nullopt}});
}

TEST_F(CustomizeSpotOrdersTest, MarketIsPricedAtTheAskRoundedUpOrTheBidRoundedDown) {
  auto s = bare();
  // Prices of 2 places; the last price is not what a market order takes.
  const auto price = [this, &s](const char* type, const char* side) {
    return run(s->get_signal_order_price(type, side, Json("sig-1"), "enter_long", 100, 99.555, 100.445, std::nullopt));
  };
  EXPECT_EQ(price("market", "bid"), 100.45);
  EXPECT_EQ(price("market", "ask"), 99.55);
  EXPECT_EQ(price("last", "bid"), 100) << "the other types keep their rules";
}

TEST_F(CustomizeSpotOrdersTest, ASpotPairTradesTheLongSideOnlyAndChecksItsCoins) {
  auto s = bare();
  using dao_v2::strategy::customize::SignalAction;
  for (const char* key : {"enter_long", "exit_long", "cancel_all_orders"}) {
    EXPECT_TRUE(run(s->check_signal_support(SignalAction{key, false}))) << key;
  }
  for (const char* key : {"enter_short", "exit_short"}) EXPECT_FALSE(run(s->check_signal_support(SignalAction{key, false}))) << key;

  s->long_open_sheet = 0.5;
  const auto check = run(s->check_position_enough(100, "ask", 0.8, Json("sig-1")));
  EXPECT_TRUE(check.status) << "the own coins go ahead, cut to what is held";
  EXPECT_DOUBLE_EQ(check.use_sheet.value_or(0), 0.5);
  EXPECT_EQ(check.info_key, "customizeNotEnoughCoin");

  // The smallest sale is worth 5 USDT: 0.05 coins at 100, and a cut below it is refused.
  s->long_open_sheet = 0.05;
  EXPECT_TRUE(run(s->check_position_enough(100, "ask", 0.8, Json("sig-2"))).status);
  EXPECT_FALSE(s->new_signal_list.contains("sig-2"));
  s->long_open_sheet = 0.0499;
  const auto refused = run(s->check_position_enough(100, "ask", 0.8, Json("sig-3")));
  EXPECT_FALSE(refused.status);
  EXPECT_DOUBLE_EQ(refused.use_sheet.value_or(0), 0.0499);
  const Json outcome = s->new_signal_list.value("sig-3", Json::array()).at(0);
  EXPECT_EQ(outcome["status"], "4");
  EXPECT_EQ(outcome["log_key"], "customizeNotEnoughCoin");
  EXPECT_EQ(outcome["action"], "EXIT_LONG");
}

TEST_F(CustomizeSpotOrdersTest, ThePendingClosesLeaveTheCoinsToEightPlaces) {
  // A pending close can hold more places than the pair's step (a manual close
  // as the host sized it): what it leaves of the coins is never rounded up to
  // the step, or a sale would ask for coins the book no longer has.
  struct Case {
    const char* name;
    double long_sheet;
    double pending_close;
    double sheet;
    bool goes_ahead;
    double use_sheet;
    const char* open_text;  // null when the book covers the close
  };
  const Case cases[] = {
      {"on the step", 1, 0.1234, 0.8766, true, 0.8766, nullptr},
      {"a fraction of a step short", 1, 0.12344, 0.8766, true, 0.87656, "0.87656"},
      // The smallest sale is 0.05 coins at 100.
      {"just below the smallest sale", 0.1734, 0.12344, 0.1, false, 0.04996, "0.04996"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = bare();
    s->long_open_sheet = c.long_sheet;
    s->order_list["1"] = entry("1", "5", "ask", "close", c.pending_close);
    const auto check = run(s->check_position_enough(100, "ask", c.sheet, Json("sig-1")));
    EXPECT_EQ(check.status, c.goes_ahead);
    EXPECT_DOUBLE_EQ(check.use_sheet.value_or(-1), c.use_sheet);
    if (!c.open_text) {
      EXPECT_TRUE(check.info_key.is_null());
      continue;
    }
    EXPECT_EQ(check.info_key, "customizeNotEnoughCoin");
    ASSERT_TRUE(check.send_params.is_object());
    EXPECT_EQ(check.send_params["open_sheet"], c.open_text);
    EXPECT_EQ(s->new_signal_list.contains("sig-1"), !c.goes_ahead);
  }

  // The signal's sale then takes the coins that are left, cut to the step.
  auto s = bare();
  s->long_open_sheet = 1;
  s->long_position = 1;
  s->order_list["9"] = entry("9", "5", "ask", "close", 0.12344);
  SignalOrderConfig config;
  config.price = "market";
  config.amount = 0.8766;
  config.unit_symbol = "cont";
  EXPECT_TRUE(run(s->handler_signal_order(config, "exit_long", Json("sig-2"), 100, 99.9, 100.1, std::nullopt)));
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_DOUBLE_EQ(dao->placed[0].amount, 0.8765);
  ASSERT_EQ(s->order_list.size(), 2u);
  for (const auto& [id, one] : s->order_list.items()) {
    if (id != "9") EXPECT_DOUBLE_EQ(one.value("sheet", 0.0), 0.87656) << "its entry counts what it may close";
  }
}

TEST_F(CustomizeSpotOrdersTest, ASaleSellsTheBooksShareOfCoinsOrInVersionOneWhatIsFree) {
  struct Case {
    const char* name;
    const char* version;
    double free_coins;
    double sheet;
    double sold;
    // The book: by default 1 sheet bought as 0.999 coins net of the coin fee.
    double open_sheet = 1;
    double coins = 0.999;
  };
  const Case cases[] = {
      {"the whole book", "v2", 100, 1, 0.999},
      {"half the book", "v2", 100, 0.5, 0.4995},
      // 0.57 × 0.29 ÷ 0.57 comes out a hair below 0.29: its coins go to the
      // nearest of their 8 places, so the sale keeps its last step.
      {"a share a hair short", "v2", 100, 0.29, 0.29, 0.57, 0.57},
      {"v1 just short of the free coins", "v1", 0.995, 1, 0.995},
      {"v1 far short of them", "v1", 0.5, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = bare();
    s->version = c.version;
    s->long_open_sheet = c.open_sheet;
    s->long_position = c.coins;
    set_free_balance(100000, c.free_coins);
    EXPECT_DOUBLE_EQ(run(s->adjust_order_sheet(100, c.sheet, "ask")), c.sold);
    EXPECT_DOUBLE_EQ(run(s->adjust_order_sheet(100, c.sheet, "bid")), c.sheet) << "a buy stands";
  }
  auto s = bare();
  s->long_open_sheet = 1;
  s->long_position = 0.999;
  EXPECT_DOUBLE_EQ(run(s->get_close_sheet(true, 1, 90)), 0.999) << "a fired record sells the book's coins";
  // A fired record's share of the coins is cut down to their 8 places.
  s->long_open_sheet = 0.57;
  s->long_position = 0.57;
  EXPECT_DOUBLE_EQ(run(s->get_close_sheet(true, 0.29, 90)), 0.2899);
}

TEST_F(CustomizeSpotOrdersTest, AnOrderRestoredFromAPlainListIsResolvedAndNoticedOnce) {
  auto s = bare();
  s->order_id_list = dao_v2::strategy::customize::customize::order_ids_of(Json::array({"42"}));
  dao->order_replies.push_back(order_with("42", "closed"));
  for (int pass = 0; pass < 4; ++pass) run(s->send_one_order());
  const std::vector<Json> notices = channel->of_type("orderDone");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["orderId"], "42");
  EXPECT_EQ(notices[0]["status"], "5");
  EXPECT_TRUE(s->order_id_list.empty());
}

}  // namespace
