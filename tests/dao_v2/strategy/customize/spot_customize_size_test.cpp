// How much a spot order of the customized strategy buys or sells: the
// user's amount by its unit, the strategy's own free coins, the position
// check of a sell, the final quantity of a sell and the closes sized from the
// account's free coin. Precisions: 4 places for quantities, 2 for prices.
#include "dao_v2/strategy/customize/spot_customize.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/spot_customize_fixture.h"

namespace {

using dao_v2::strategy::customize::OrderSize;
using dao_v2::strategy::customize::PositionCheck;
using lib::Json;

class SpotCustomizeSizeTest : public support::spot_customize_fixture::SpotCustomizeFixture {
 protected:
  OrderSize size(const std::string& unit, double amount, double price, const std::string& side,
                 bool allow_global = false) {
    const std::string op = side == "bid" ? "open" : "close";
    return run(strategy->get_order_sheet_and_trade(unit, amount, price, side, "sig-1", "enter_long", op,
                                                   allow_global));
  }
  // The free coin reads as none until `reads` refreshes have failed, then as `coin`.
  void coin_after_failed_reads(int reads, double coin) {
    auto failed = std::make_shared<int>(0);
    dao->on_balance_update = [this, failed, reads, coin](bool) {
      dao->balance_ok = *failed >= reads;
      if (dao->balance_ok) set_free_balance(100, coin);
      ++*failed;
    };
  }
  // Pending entries of the order list: two closes of 0.3 and 0.2 (cost
  // figures 4 and 3), an opening buy and a close without its size.
  void pending_closes() {
    strategy->order_list = Json::object();
    Json first = entry("1", "11", "ask", "close", 0.3);
    first["balance"] = 4;
    Json second = entry("2", "12", "ask", "close", 0.2);
    second["balance"] = "3";
    Json opening = entry("3", "13", "bid", "open", 5);
    opening["balance"] = 100;
    Json no_size = entry("4", "14", "ask", "close", 0);
    no_size.erase("sheet");
    strategy->order_list["1"] = first;
    strategy->order_list["2"] = second;
    strategy->order_list["3"] = opening;
    strategy->order_list["4"] = no_size;
  }
  // The outcome records queued for the host under `signal_id`.
  std::vector<Json> outcomes(const std::string& signal_id) const {
    std::vector<Json> out;
    if (strategy->new_signal_list.contains(signal_id)) {
      for (const Json& record : strategy->new_signal_list[signal_id]) out.push_back(record);
    }
    return out;
  }
  std::vector<Json> order_notices() const { return channel->warnings_of("orderStatus"); }
};

TEST_F(SpotCustomizeSizeTest, TheFixedUnitsGiveTheQuantityRoundedDownAndTheirValue) {
  struct Case {
    const char* unit;
    double amount;
    double price;
    double sheet;
    double trade;
  };
  const Case cases[] = {
      // The value of the amount as given, not of the rounded quantity.
      {"cont", 0.123456, 100, 0.1234, 12.3456},
      {"coin", 0.123456, 100, 0.1234, 12.3456},
      // The value asked for, even where the rounded quantity is worth less.
      {"usd", 50, 30, 1.6666, 50},
  };
  bare_spot();
  for (const Case& c : cases) {
    const OrderSize got = size(c.unit, c.amount, c.price, "bid");
    EXPECT_TRUE(got.status) << c.unit;
    EXPECT_EQ(got.sheet, c.sheet) << c.unit;
    EXPECT_EQ(got.trade, c.trade) << c.unit;
  }
}

TEST_F(SpotCustomizeSizeTest, APercentageBuyTakesItsShareOfTheFreeQuoteAndLeavesRoomForTheFee) {
  struct Case {
    double amount;
    double sheet;
    double trade;
  };
  const Case cases[] = {{100, 9.8, 980}, {97, 9.7, 970}, {98, 9.604, 960.4}, {50, 5, 500}};
  bare_spot();
  set_free_balance(1000, 0);  // 10 coins at 100
  for (const Case& c : cases) {
    const OrderSize got = size("percent", c.amount, 100, "bid");
    EXPECT_TRUE(got.status);
    EXPECT_EQ(got.sheet, c.sheet) << c.amount;
    EXPECT_EQ(got.trade, c.trade) << c.amount;
  }
}

TEST_F(SpotCustomizeSizeTest, APercentageBuyRightAfterACloseWaitsForTheSoldQuote) {
  struct Case {
    double since_close;
    double waited;
  };
  const Case cases[] = {{2, 5}, {6, 0}};
  bare_spot();
  set_free_balance(1000, 0);
  for (const Case& c : cases) {
    strategy->last_close_time = static_cast<std::int64_t>(time.now() - c.since_close);
    const double before = time.now();
    EXPECT_EQ(size("percent", 50, 100, "bid").sheet, 5.0);
    EXPECT_DOUBLE_EQ(time.now() - before, c.waited) << c.since_close;
  }
}

TEST_F(SpotCustomizeSizeTest, APercentageSellTakesItsShareOfTheOwnOrTheAccountsFreeCoin) {
  bare_spot();
  strategy->long_open_sheet = 1.0;
  pending_closes();
  // Of the strategy's own: 1.0 less the pending 0.5, rounded down.
  OrderSize got = size("percent", 33, 100, "ask");
  EXPECT_TRUE(got.status);
  EXPECT_EQ(got.sheet, 0.165);
  EXPECT_EQ(got.trade, 16.5);
  // Pending closes beyond what was bought leave nothing, and that is no refusal.
  strategy->long_open_sheet = 0.4;
  got = size("percent", 100, 100, "ask");
  EXPECT_TRUE(got.status);
  EXPECT_EQ(got.sheet, 0.0);
  // Of the account's: to the nearest step, not down.
  set_free_balance(100, 0.0067);
  got = size("percent", 10, 100, "ask", true);
  EXPECT_TRUE(got.status);
  EXPECT_EQ(got.sheet, 0.0007);
  EXPECT_EQ(got.trade, 0.07);
}

TEST_F(SpotCustomizeSizeTest, AFreeBalanceThatNeverReadsGivesNoQuantityAfterTenReads) {
  struct Case {
    const char* side;
    bool allow_global;
    double waited;
  };
  // The buy pauses 0.5 s after each failed read; the sell reads back to back.
  const Case cases[] = {{"bid", false, 5}, {"ask", true, 0}};
  bare_spot();
  dao->balance_ok = false;
  for (const Case& c : cases) {
    dao->balance_updates.clear();
    const double before = time.now();
    const OrderSize got = size("percent", 50, 100, c.side, c.allow_global);
    EXPECT_TRUE(got.status) << c.side;
    EXPECT_FALSE(got.sheet) << c.side;
    EXPECT_FALSE(got.trade) << c.side;
    EXPECT_EQ(dao->balance_updates, std::vector<bool>(10, true)) << c.side;
    EXPECT_DOUBLE_EQ(time.now() - before, c.waited) << c.side;
  }
  // A read that comes good on the fourth try ends the rounds.
  dao->balance_updates.clear();
  coin_after_failed_reads(3, 2);
  EXPECT_EQ(size("percent", 50, 100, "ask", true).sheet, 1.0);
  EXPECT_EQ(dao->balance_updates.size(), 4u);
}

TEST_F(SpotCustomizeSizeTest, TheOwnFreePositionIsWhatWasBoughtLessThePendingCloses) {
  bare_spot();
  strategy->long_open_sheet = 1.0;
  strategy->max_cost = 5;
  pending_closes();
  const auto open = strategy->get_open_position();
  EXPECT_EQ(open.open_sheet, 0.5);
  EXPECT_EQ(open.now_long_sheet, 0.5);
  EXPECT_EQ(open.now_short_sheet, 0.0);
  // The cost figures of the counted closes, 4 and "3", when they sum higher.
  EXPECT_EQ(strategy->max_cost, 7.0);
  strategy->max_cost = 10;
  strategy->get_open_position();
  EXPECT_EQ(strategy->max_cost, 10.0);
  // An entry that is gone or no map is skipped, not a failure.
  strategy->order_list["5"] = nullptr;
  strategy->order_list["6"] = "text";
  EXPECT_EQ(strategy->get_open_position().open_sheet, 0.5);
}

TEST_F(SpotCustomizeSizeTest, ASellWithinOrBeyondTheOwnPositionGoesAheadWholeOrReduced) {
  struct Case {
    const char* name;
    double bought;
    bool allow_global;
    std::optional<double> free_coin;  // none: unreadable
    double request;
    Json info_key;
    Json send_params;
    double use_sheet;
    std::size_t balance_reads;
  };
  const Case cases[] = {
      {"covered: no read", 2.0, false, 1.0, 0.8, nullptr, nullptr, 0.8, 0},
      {"covered exactly", 0.8, true, 0.0, 0.8, nullptr, nullptr, 0.8, 0},
      {"reduced to the own free position", 0.5, false, 1.0, 0.8, "customizeNotEnoughCoin",
       Json{{"open_sheet", "0.5"}, {"close_sheet", "0.8"}}, 0.5, 0},
      {"the account covers it", 0.5, true, 0.8, 0.8, nullptr, nullptr, 0.8, 1},
      {"an unreadable account lets it through", 0.5, true, std::nullopt, 0.8, nullptr, nullptr, 0.8, 1},
      {"reduced to the account's free coin", 0.5, true, 0.30009, 0.8, "customizeNotEnoughPosition",
       Json{{"open_sheet", "0.3"}, {"close_sheet", "0.8"}}, 0.3, 1},
  };
  bare_spot();
  for (const Case& c : cases) {
    strategy->order_list = Json::object();
    strategy->long_open_sheet = c.bought;
    dao->balance_updates.clear();
    dao->balance_ok = c.free_coin.has_value();
    set_free_balance(100, c.free_coin.value_or(0));
    const PositionCheck got = run(strategy->check_position_enough(100, "ask", c.request, "sig-1", nullptr, 0,
                                                                  c.allow_global));
    EXPECT_TRUE(got.status) << c.name;
    EXPECT_EQ(got.info_key, c.info_key) << c.name;
    EXPECT_EQ(got.send_params, c.send_params) << c.name;
    EXPECT_EQ(got.use_sheet, c.use_sheet) << c.name;
    EXPECT_EQ(dao->balance_updates.size(), c.balance_reads) << c.name;
  }
  EXPECT_TRUE(channel->warnings.empty());
}

TEST_F(SpotCustomizeSizeTest, ASellWithNothingFreeIsRefusedWithStatusNine) {
  struct Case {
    const char* name;
    double bought;
    bool allow_global;
    double free_coin;
    Json info_key;
    Json send_params;
  };
  const Case cases[] = {
      {"nothing of the own position", 0.3, false, 5, "customizeNotEnoughCoin",
       Json{{"open_sheet", "0"}, {"close_sheet", "0.8"}}},
      {"less than a step on the account", 0.3, true, 0.00004, "customizeNotEnoughPosition",
       Json{{"open_sheet", "0.0"}, {"close_sheet", "0.8"}}},
  };
  bare_spot();
  for (const Case& c : cases) {
    channel->warnings.clear();
    strategy->new_signal_list = Json::object();
    // 0.5 of the bought quantity is pending already.
    strategy->order_list = Json{{"1", entry("1", "11", "ask", "close", 0.5)}};
    strategy->long_open_sheet = c.bought;
    set_free_balance(100, c.free_coin);
    const PositionCheck got =
        run(strategy->check_position_enough(100, "ask", 0.8, "sig-1", "tp-1", 2, c.allow_global));
    EXPECT_FALSE(got.status) << c.name;
    EXPECT_EQ(got.info_key, c.info_key) << c.name;
    EXPECT_EQ(got.send_params, c.send_params) << c.name;
    EXPECT_EQ(got.use_sheet, 0.0) << c.name;
    const std::vector<Json> records = outcomes("sig-1");
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].value("status", Json()), "9") << c.name;
    EXPECT_EQ(records[0].value("log_key", Json()), c.info_key) << c.name;
    EXPECT_EQ(records[0].value("log_params", Json()), c.send_params) << c.name;
    EXPECT_EQ(records[0].value("action", Json()), "EXIT_LONG") << c.name;
    EXPECT_EQ(records[0].value("type", Json()), "2") << c.name;
    EXPECT_EQ(records[0].value("tpslId", Json()), "tp-1") << c.name;
    const std::vector<Json> notices = order_notices();
    ASSERT_EQ(notices.size(), 1u) << c.name;
    EXPECT_EQ(notices[0].value("log_key", Json()), c.info_key) << c.name;
    EXPECT_EQ(notices[0].value("log_params", Json()), c.send_params) << c.name;
  }
}

TEST_F(SpotCustomizeSizeTest, AnUnknownUnitIsRefusedOnceWithOneFailedNotice) {
  bare_spot();
  const OrderSize got = size("lots", 2, 100, "bid");
  EXPECT_FALSE(got.status);
  EXPECT_FALSE(got.sheet);
  EXPECT_FALSE(got.trade);
  const std::vector<Json> records = outcomes("sig-1");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].value("status", Json()), "4");
  EXPECT_EQ(records[0].value("log_key", Json()), "customizeNotSupportUnitType");
  EXPECT_EQ(records[0].value("action", Json()), "ENTER_LONG");
  EXPECT_EQ(records[0].value("type", Json()), "0");
  const std::vector<Json> notices = order_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].value("log_key", Json()), "customizeNotSupportUnitType");
}

TEST_F(SpotCustomizeSizeTest, TheFinalSellFollowsTheCoinHeldOrSnapsToTheFreeCoinInTheFirstVersion) {
  struct Case {
    const char* name;
    const char* version;
    const char* side;
    double sheet;
    std::optional<double> free_coin;
    double long_position;
    double long_open_sheet;
    double expected;
  };
  const Case cases[] = {
      {"v1: a little short of the sell", "v1", "ask", 1.0, 0.995, 0, 0, 0.995},
      {"v1: 99 % does not shrink it", "v1", "ask", 1.0, 0.99, 0, 0, 1.0},
      {"v1: covered exactly", "v1", "ask", 1.0, 1.0, 0, 0, 1.0},
      {"v1: more than covered", "v1", "ask", 1.0, 1.2, 0, 0, 1.0},
      {"v1: unreadable", "v1", "ask", 1.0, std::nullopt, 0, 0, 1.0},
      {"v1: a sell of nothing", "v1", "ask", 0.0, 0.5, 0, 0, 0.0},
      {"v2: the share of the coin held", "v2", "ask", 0.5, 5, 0.998, 1.0, 0.499},
      {"v4: the same", "v4", "ask", 0.5, 5, 0.998, 1.0, 0.499},
      {"v2: nothing bought", "v2", "ask", 0.5, 5, 0.998, 0, 0.5},
      {"a buy stands", "v2", "bid", 0.5, 5, 0.998, 1.0, 0.5},
  };
  bare_spot();
  for (const Case& c : cases) {
    strategy->version = c.version;
    strategy->long_position = c.long_position;
    strategy->long_open_sheet = c.long_open_sheet;
    dao->balance_ok = c.free_coin.has_value();
    set_free_balance(100, c.free_coin.value_or(0));
    EXPECT_EQ(run(strategy->adjust_order_sheet(100, c.sheet, c.side)), c.expected) << c.name;
  }
}

TEST_F(SpotCustomizeSizeTest, ATriggeredCloseSellsTheSameShareOfTheCoinHeld) {
  struct Case {
    double long_position;
    double long_open_sheet;
    double check_sheet;
    double expected;
  };
  const Case cases[] = {
      {0.9985, 1.0, 0.3, 0.2995},   // 0.29955 rounded down twice
      {1.5, 1.5, 0.12345, 0.1234},  // the same share: the checked quantity, rounded down
      {0.5, 0, 0.12345, 0.1234},    // nothing bought to scale by: as checked
  };
  bare_spot();
  set_free_balance(100, 0);  // no balance plays a part
  dao->balance_updates.clear();
  for (const Case& c : cases) {
    strategy->long_position = c.long_position;
    strategy->long_open_sheet = c.long_open_sheet;
    EXPECT_EQ(run(strategy->get_close_sheet(true, c.check_sheet, 100)), c.expected) << c.long_position;
  }
  EXPECT_TRUE(dao->balance_updates.empty());
}

TEST_F(SpotCustomizeSizeTest, AWholeCloseSellsTheAccountsFreeCoinReadTwiceAtMost) {
  bare_spot();
  strategy->long_open_sheet = 0.5;
  strategy->long_position = 0.5;
  coin_after_failed_reads(1, 1.5);
  auto got = run(strategy->get_close_all_sheet("sig-1", 100, "ask", "close", "long"));
  EXPECT_TRUE(got.status);
  EXPECT_EQ(got.sheet, 1.5);  // more than the strategy's own: the whole free coin
  EXPECT_EQ(dao->balance_updates.size(), 2u);
  EXPECT_TRUE(channel->warnings.empty());
  EXPECT_TRUE(strategy->new_signal_list.empty());

  // The left quantity: the free coin rounded down, 0 included; none unread, in one read.
  dao->on_balance_update = nullptr;
  dao->balance_ok = true;
  set_free_balance(100, 0.123456);
  EXPECT_EQ(run(strategy->get_left_sheet("sig-1", 100, "ask", "close", "long")), 0.1234);
  set_free_balance(100, 0);
  EXPECT_EQ(run(strategy->get_left_sheet("sig-1", 100, "ask", "close", "long")), 0.0);
  dao->balance_ok = false;
  dao->balance_updates.clear();
  EXPECT_EQ(run(strategy->get_left_sheet("sig-1", 100, "ask", "close", "long")), std::nullopt);
  EXPECT_EQ(dao->balance_updates.size(), 1u);
  EXPECT_TRUE(channel->warnings.empty());
}

TEST_F(SpotCustomizeSizeTest, AWholeCloseWithoutASellableFreeCoinIsRefused) {
  struct Case {
    const char* name;
    bool readable;
    double free_coin;
    const char* info_key;
  };
  const Case cases[] = {
      {"two failed reads", false, 0, "customizeCoinAmountError"},
      {"less than one step", true, 0.00004, "customizeMarketCoinNotEnough"},
  };
  bare_spot();
  for (const Case& c : cases) {
    channel->warnings.clear();
    strategy->new_signal_list = Json::object();
    dao->balance_updates.clear();
    dao->balance_ok = c.readable;
    set_free_balance(100, c.free_coin);
    auto got = run(strategy->get_close_all_sheet("sig-1", 100, "ask", "close", "long"));
    EXPECT_FALSE(got.status) << c.name;
    EXPECT_FALSE(got.sheet) << c.name;
    EXPECT_EQ(dao->balance_updates.size(), c.readable ? 1u : 2u) << c.name;
    const std::vector<Json> records = outcomes("sig-1");
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].value("status", Json()), "4") << c.name;
    EXPECT_EQ(records[0].value("log_key", Json()), c.info_key) << c.name;
    EXPECT_EQ(records[0].value("action", Json()), "EXIT_LONG") << c.name;
    EXPECT_EQ(records[0].value("type", Json()), "1") << c.name;
    const std::vector<Json> notices = order_notices();
    ASSERT_EQ(notices.size(), 1u) << c.name;
    EXPECT_EQ(notices[0].value("log_key", Json()), c.info_key) << c.name;
    EXPECT_EQ(notices[0].value("amount", Json()), "0") << c.name;
  }
}

}  // namespace
