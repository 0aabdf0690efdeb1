/*
 * Runs the DCA strategy's balance check and its open-order pass against a fake exchange and a
 * recording channel. A test writes the round's figures straight into the strategy, sets the free
 * balance, runs one coroutine, then reads back what reached the channel's logs and warnings or
 * which calls the exchange object noted. The recordings add up over successive runs, so tests that
 * loop over cases clear them first.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "support/fake_order_dao.h"
#include "support/spot_dca_fixture.h"

namespace {

using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::order_with;

// A round that has bought 0.1 BTC for 10 USDT of its 80 and has no
// take-profit on the book: 70 USDT and the 0.1 BTC should be free. The
// pair's smallest order is 5 USDT, 0.05 BTC at the last price of 100.
class DcaBalance : public support::spot_dca_fixture::SpotDcaFixture {
 protected:
  void round_under_way() {
    bare_dca();
    push_ticker(100);
    dca->total_trade = 10;
    dca->total_amount = 0.1;
    dca->total_sheet = 0.1;
  }
  // Looks for the quoted key in the serialised message, so it matches at any depth, as a member
  // name or as a string value. The quotes keep longer names that merely contain the key from
  // matching.
  std::vector<Json> logs_of(const std::string& key) const {
    std::vector<Json> out;
    for (const auto& sent : channel->logs) {
      if (sent.data.dump().find("\"" + key + "\"") != std::string::npos) out.push_back(sent.data);
    }
    return out;
  }
  // Keeps the order of sending, so comparing the result also checks that the coin warning precedes
  // the currency one.
  std::vector<std::string> warned_lack_types() const {
    std::vector<std::string> out;
    for (const auto& sent : channel->warnings) {
      if (sent.data.value("warningKey", "") == "notEnoughBalance") out.push_back(sent.data["params"]["lackType"]);
    }
    return out;
  }
};

TEST_F(DcaBalance, WarnsOfWhatTheRoundStillNeeds) {
  struct Case {
    const char* name;
    double free_usdt, free_btc;
    bool live_level;  // a ladder order of 0.1 at 99 on the book
    std::string log_key;  // "" for none
    Json log_params;
    std::vector<std::string> warned;
  };
  // The two limits differ at equality: 0.1 needed minus 0.05 free is exactly the minimum amount
  // and passes, while 70 needed minus 65 free is exactly the minimum value and warns. In the last
  // case the level ties up 0.1 * 99 = 9.9 USDT, and 60.1 + 9.9 makes the 70.
  const std::vector<Case> cases = {
      {"both enough", 70, 0.1, false, "dcaCoinEnough", nullptr, {}},
      {"coins short by more than one minimum order", 70, 0.04, false, "dcaCoinNotEnough",
       Json{{"diffBalance", 0.06}, {"coin", "BTC"}}, {"coin"}},
      {"coins short by exactly one minimum order: tolerated", 70, 0.05, false, "dcaCoinEnough", nullptr, {}},
      {"quote short by exactly one minimum order value: warned", 65, 0.1, false, "dcaCoinNotEnough",
       Json{{"diffBalance", 5.0}, {"currency", "USDT"}}, {"currency"}},
      {"quote short by less than one minimum order value", 66, 0.1, false, "dcaCoinEnough", nullptr, {}},
      {"both short: two warnings, the coin's log line", 10, 0, false, "dcaCoinNotEnough",
       Json{{"diffBalance", 0.1}, {"coin", "BTC"}}, {"coin", "currency"}},
      {"a live level counts at its full size", 60.1, 0.1, true, "dcaCoinEnough", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel->logs.clear();
    channel->warnings.clear();
    // Each case needs a new round: two of them expect a coin warning with no clock step between,
    // which the warning interval would otherwise suppress.
    round_under_way();
    set_free_balance(c.free_usdt, c.free_btc);
    if (c.live_level) dca->orders["1"] = ladder_entry("1", "99", "0.1", "o1");
    run(dca->sync_balance());
    ASSERT_EQ(channel->logs.size(), 1u);
    const Json& log = channel->logs.front().data;
    EXPECT_NE(log.dump().find(c.log_key), std::string::npos) << log.dump();
    // The dump includes the braces, so an additional member in the logged parameters would fail
    // the match too.
    if (!c.log_params.is_null()) {
      EXPECT_NE(log.dump().find(c.log_params.dump()), std::string::npos) << log.dump();
    }
    EXPECT_EQ(warned_lack_types(), c.warned);
  }
}

TEST_F(DcaBalance, AShortageWarnsOncePerInterval) {
  round_under_way();
  set_free_balance(70, 0);
  run(dca->sync_balance());
  run(dca->sync_balance());
  EXPECT_EQ(warned_lack_types().size(), 1u);
  EXPECT_EQ(logs_of("dcaCoinNotEnough").size(), 2u);  // the log line goes out every run

  // Enough coins again clears the alert flag, but not the time of the last warning, as the next
  // shortage shows.
  set_free_balance(70, 0.1);
  run(dca->sync_balance());
  EXPECT_FALSE(dca->coin_balance_alter);

  set_free_balance(70, 0);
  run(dca->sync_balance());
  EXPECT_EQ(warned_lack_types().size(), 1u);  // resolved, but the last warning is too recent
  // One second past the default alert interval of 3600.
  advance(3601);
  push_ticker(100);
  run(dca->sync_balance());
  EXPECT_EQ(warned_lack_types(), (std::vector<std::string>{"coin", "coin"}));
}

TEST_F(DcaBalance, TheWarningRoundsTheShortfallUp) {
  struct Case {
    double diff;
    Json sent;
  };
  // 12.341 becomes 12.35 although 12.34 is nearer; 0.0005 needs no rounding and must stay
  // unchanged.
  const std::vector<Case> cases = {{12.341, 12.35}, {0.12341, 0.1235}, {0.0005, 0.0005}};
  // One strategy serves all the cases, and each call still warns: the interval is not applied in
  // this method but before it is called.
  bare_dca();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diff);
    channel->warnings.clear();
    run(dca->send_balance_not_enough_warn(c.diff, "USDT", "currency"));
    ASSERT_EQ(channel->warnings.size(), 1u);
    const Json expected{{"dbKey", dca->identifier}, {"diffBalance", c.sent}, {"currency", "USDT"},
                        {"lackType", "currency"}};
    EXPECT_EQ(channel->warnings.front().data["params"], expected);
    EXPECT_EQ(channel->warnings.front().data["warningStatus"], "fail");
  }
}

// Ladder orders no longer open are looked at; none is changed, and the
// balance check follows.
TEST_F(DcaBalance, TheOpenOrderListQueriesOnlyLevelsThatLeftIt) {
  round_under_way();
  set_free_balance(70, 0.1);
  dca->orders["profit"] = Json{{"type", "profit"}, {"id", "tp"}};
  // The stored id is text while the open list below carries the number 123; the two must still
  // count as the same order.
  dca->orders["1"] = ladder_entry("1", "99", "0.1", "123");
  dca->orders["2"] = ladder_entry("2", "98", "0.1", "o2");
  // Without an order id there is nothing to look up, so level 2 is the only one queried.
  dca->orders["3"] = ladder_entry("3", "97", "0.1");
  dao->open_orders_replies.push_back(std::vector<Order>{order_with(123)});
  dao->order_replies.push_back(order_with("o2", "canceled"));
  const Json before = dca->orders;
  run(dca->check_order_list());
  EXPECT_EQ(dao->count("get_order"), 1u);
  ASSERT_EQ(dao->calls.back().what, "get_order");
  EXPECT_EQ(dao->calls.back().arg, "o2");
  EXPECT_EQ(dca->orders, before);
  EXPECT_EQ(logs_of("dcaCoinEnough").size(), 1u);
  EXPECT_FALSE(dca->check_order_status);

  // A pass under way keeps a second one from starting.
  dao->calls.clear();
  dca->check_order_status = true;
  run(dca->check_order_list());
  EXPECT_TRUE(dao->calls.empty());
}

TEST_F(DcaBalance, AnErrorOfTheOpenOrderPassIsReported) {
  round_under_way();
  dca->orders["1"] = Json{{"id", "o1"}};  // no type
  dao->open_orders_replies.push_back(std::vector<Order>{order_with("x")});
  run(dca->check_order_list());
  EXPECT_EQ(logs_of("processError").size(), 1u);
  EXPECT_TRUE(logs_of("dcaCoinEnough").empty());  // the balance check of that pass is skipped
  // The flag must be released after a failure as well, or every later pass would return at once.
  EXPECT_FALSE(dca->check_order_status);
}

}  // namespace
