/*
 * Checks how a spot DCA lays out its buy levels below the opening price, readies one level for
 * placing, and sends it as a limit buy. The tests share state through the fixture: `figures` holds
 * the pair's precisions and minimums, `dca->orders` holds the ladder by key, and the fake `dao`
 * records placements and scripts the replies. Each case sets its figures first, then calls
 * `bare_dca()`, then sets fields on the strategy. The ladder has to exist in `orders` before a
 * level can be prepared or placed by its key.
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
using support::fake_order_dao::order_with;
using support::fake_order_dao::order_with_client_id;
using support::spot_dca_fixture::START;

class DcaLadder : public support::spot_dca_fixture::SpotDcaFixture {};

// ---- building the ladder ----------------------------------------------------

struct Level {
  // Values are text because the ladder entries store them so. The ratio is the level's whole
  // distance from the opening price, not the step from the level before.
  std::string key, price, sheet, price_ratio;
};
struct LadderCase {
  const char* name;
  double price_ratio, price_ratio_mul, dca_trade, dca_trade_mul;
  std::int64_t dca_number;
  double win, reinvest_ratio, init_total;
  std::optional<double> min_cost;
  // Just the levels that must exist; a level left out by a limit is missing here and keeps its
  // number free, so a ladder may start at "2".
  std::vector<Level> levels;
};

// Steps add up: 0.02, then 0.02 * 1.5 = 0.03, gives a distance of 0.05 and a price of 95. The
// value doubles to 20, and 20 / 95 = 0.2105 is cut to 0.21. With reinvestment, 5 * 0.5 = 2.5 is
// shared by value over `init_total`: level 1 gets 2.5 * 10 / 200 = 0.125, so 10.125 / 98 is cut to
// 0.103.
TEST_F(DcaLadder, BuildsTheLevelsBelowTheOpeningPrice) {
  const std::vector<LadderCase> cases = {
      {"steps and values grow by their factors",
       0.02, 1.5, 10, 2, 4, 0, 0, 200, std::nullopt,
       {{"1", "98", "0.102", "0.02"}, {"2", "95", "0.21", "0.05"}, {"3", "90.5", "0.441", "0.095"},
        {"4", "83.75", "0.955", "0.1625"}}},
      {"the reinvested profit is spread by each level's share of the plan",
       0.02, 1.5, 10, 2, 2, 5, 0.5, 200, std::nullopt,
       {{"1", "98", "0.103", "0.02"}, {"2", "95", "0.213", "0.05"}}},
      {"no profit, nothing reinvested", 0.02, 1.5, 10, 2, 1, -5, 0.5, 200, std::nullopt,
       {{"1", "98", "0.102", "0.02"}}},
      {"equal steps", 0.02, 1, 10, 1, 3, 0, 0, 200, std::nullopt,
       {{"1", "98", "0.102", "0.02"}, {"2", "96", "0.104", "0.04"}, {"3", "94", "0.106", "0.06"}}},
      {"a factor of 0 keeps every level at the first step", 0.02, 0, 10, 1, 2, 0, 0, 200, std::nullopt,
       {{"1", "98", "0.102", "0.02"}, {"2", "98", "0.102", "0.02"}}},
      {"a level below the pair's minimum value is left out, larger ones stay",
       0.02, 1.5, 10, 2, 3, 0, 0, 200, 15.0,
       {{"2", "95", "0.21", "0.05"}, {"3", "90.5", "0.441", "0.095"}}},
      {"levels priced 0 or less get no entry, even on a pair without minimums",
       0.5, 1, 10, 1, 3, 0, 0, 200, std::nullopt,
       {{"1", "50", "0.2", "0.5"}}},
  };
  for (const LadderCase& c : cases) {
    SCOPED_TRACE(c.name);
    figures.price_precision = 2;
    figures.amount_precision = 3;
    figures.min_cost = c.min_cost;
    // Both minimums are set or unset together, so the last case proves that a price of 0 or less
    // is refused without help from the pair's limits. There the second level lies at 100 * (1 -
    // 1.0) = 0.
    figures.min_amount = c.min_cost ? std::optional<double>(0.001) : std::nullopt;
    bare_dca();
    dca->open_price = 100;
    dca->price_ratio = c.price_ratio;
    dca->price_ratio_mul = c.price_ratio_mul;
    dca->dca_trade = c.dca_trade;
    dca->dca_trade_mul = c.dca_trade_mul;
    dca->dca_number = c.dca_number;
    dca->win = c.win;
    dca->reinvest_ratio = c.reinvest_ratio;
    dca->init_total = c.init_total;
    run(dca->dca_orders());
    // The equal size, together with the key lookups below, rules out extra levels as well as
    // missing ones.
    ASSERT_EQ(dca->orders.size(), c.levels.size()) << dca->orders.dump();
    for (const Level& level : c.levels) {
      ASSERT_TRUE(dca->orders.contains(level.key)) << level.key;
      const Json& entry = dca->orders[level.key];
      EXPECT_EQ(entry["price"], level.price) << level.key;
      EXPECT_EQ(entry["sheet"], level.sheet) << level.key;
      EXPECT_EQ(entry["priceRatio"], level.price_ratio) << level.key;
    }
  }
}

TEST_F(DcaLadder, AnEntryHasItsFieldsInTheHostsOrder) {
  figures.price_precision = 2;
  figures.amount_precision = 3;
  bare_dca();
  dca->open_price = 100;
  dca->price_ratio = 0.02;
  dca->dca_number = 1;
  run(dca->dca_orders());
  // Comparing the dumped text pins the field order and the value types: amounts and state are
  // text, while the counters and times are numbers.
  EXPECT_EQ(dca->orders["1"].dump(),
            R"({"type":"dca","key":"1","id":"","price":"98","orderPrice":"","sheet":"0.102","sheetUnit":"BTC",)"
            R"("priceRatio":"0.02","finishAmount":"0","finishTrade":"0","finishFee":"0","state":"0",)"
            R"("checkNumber":0,"createTime":0,"check_interval":1})");
}

// More than one entry counts as a ladder and blocks building. A single entry does not, so with
// only "1" present the building starts and ends at that key without adding "2".
TEST_F(DcaLadder, IsBuiltOncePerRound) {
  struct Case {
    const char* name;
    Json orders;
    std::vector<std::string> keys_after;
  };
  const std::vector<Case> cases = {
      {"the take-profit alone is no ladder", Json{{"profit", Json{{"type", "profit"}}}}, {"profit", "1", "2", "3"}},
      {"two entries are a ladder", Json{{"profit", Json::object()}, {"2", Json::object()}}, {"profit", "2"}},
      {"building stops at the first existing key", Json{{"1", Json::object()}}, {"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_dca();
    dca->open_price = 100;
    dca->orders = c.orders;
    run(dca->dca_orders());
    std::vector<std::string> keys;
    // Keys are collected in stored order, so the check also shows that new levels are appended
    // after "profit".
    for (const auto& item : dca->orders.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, c.keys_after);
  }
}

// ---- preparing an entry --------------------------------------------------------

TEST_F(DcaLadder, PreparesThePriceAndTheUnfilledRest) {
  figures.price_precision = 4;
  figures.amount_precision = 1;
  figures.min_amount = 0.1;
  figures.min_cost = std::nullopt;
  bare_dca();
  // 10.5 less the 0.25 already filled leaves 10.25 to buy.
  Json entry = ladder_entry("1", "0.123456", "10.5");
  entry["finishAmount"] = "0.25";
  dca->orders["1"] = entry;
  const auto prepared = dca->check_and_prepare_order(dca->orders["1"]);
  EXPECT_TRUE(prepared.valid);
  // The price goes to the nearest step, unlike the amount: cutting 0.123456 at four decimals would
  // give 0.1234.
  EXPECT_EQ(prepared.price, 0.1235);
  EXPECT_EQ(prepared.sheet, 10.2);  // 10.25 cut down, never rounded up
  EXPECT_TRUE(dca->orders.contains("1"));

  // A null entry yields an invalid result with no price instead of an error.
  const auto none = dca->check_and_prepare_order(Json());
  EXPECT_FALSE(none.valid);
  EXPECT_FALSE(none.price);
}

// A rest of 0.21 - 0.21 = 0 is under the minimum of 0.001, so preparing has side effects: the
// entry is erased by its key, `dca_index` goes up by one and a status record is asked for.
TEST_F(DcaLadder, AnEntryWhoseRestBreaksTheLimitsIsUsedUp) {
  figures.min_amount = 0.001;
  bare_dca();
  Json filled = ladder_entry("2", "95", "0.21");
  filled["finishAmount"] = "0.21";
  dca->orders["2"] = filled;
  dca->orders["3"] = ladder_entry("3", "90", "0.4");
  // The argument refers to an element inside `orders` that this call erases, so the test continues
  // with its own copy, `filled`.
  const auto used_up = dca->check_and_prepare_order(dca->orders["2"]);
  EXPECT_FALSE(used_up.valid);
  EXPECT_FALSE(dca->orders.contains("2"));
  EXPECT_TRUE(dca->orders.contains("3"));
  EXPECT_EQ(dca->dca_index, 1);
  EXPECT_TRUE(dca->must_send_info);

  // Without a key only the count moves.
  filled.erase("key");
  dca->check_and_prepare_order(filled);
  EXPECT_EQ(dca->dca_index, 2);
  EXPECT_TRUE(dca->orders.contains("3"));
}

// ---- placing an entry -------------------------------------------------------------

TEST_F(DcaLadder, PlacesTheRestAsALimitBuyAndRecordsIt) {
  bare_dca();
  push_ticker(100);
  dca->orders["1"] = ladder_entry("1", "99", "0.1");
  dao->on_place = [](const auto&) { return order_with("41"); };
  run(dca->add_dca_order("1"));
  ASSERT_EQ(dao->placed.size(), 1u);
  const Json& entry = dca->orders["1"];
  EXPECT_EQ(entry["id"], "41");
  // `orderPrice` is empty in a newly built entry and takes the price actually sent.
  EXPECT_EQ(entry["orderPrice"], "99");
  EXPECT_EQ(entry["createTime"], static_cast<std::int64_t>(START));
  EXPECT_TRUE(dca->must_send_info);
}

TEST_F(DcaLadder, PlacesNothingWithoutTheQuoteForTheWholeRest) {
  bare_dca();
  // The rest costs 99 * 0.1 = 9.9, more than the free balance, and no smaller order is sent in its
  // place.
  set_free_balance(4, 0);
  dca->orders["1"] = ladder_entry("1", "99", "0.1");
  run(dca->add_dca_order("1"));
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_EQ(dca->orders["1"]["id"], "");
}

TEST_F(DcaLadder, GivesUpAfterTheLastAttempt) {
  bare_dca();
  dca->orders["1"] = ladder_entry("1", "99", "0.1");
  // An empty reply means no order came back at all, so the placement is tried again at once, up to
  // 20 times in one call.
  dao->on_place = [](const auto&) { return std::nullopt; };
  run(dca->add_dca_order("1"));
  EXPECT_EQ(dao->placed.size(), 20u);
  EXPECT_EQ(dca->orders["1"]["id"], "");
  EXPECT_FALSE(dca->must_send_info);
}

// A placement whose answer was lost may still stand on the exchange: placing
// again at once would buy the level twice.
TEST_F(DcaLadder, ALostAnswerIsSettledByItsClientIdBeforeAnotherBuy) {
  struct Case {
    const char* name;
    // Three outcomes differ here: an order with an id was found, an order without one means the
    // exchange has none, and no value means the lookup itself gave no answer.
    std::optional<model::order_model::Order> exchange_shows;  // at the next pass
    std::size_t placements_after;
    Json id_after;
  };
  model::order_model::Order unknown;  // the exchange has no order of that client id
  const std::vector<Case> cases = {
      {"the order stands: it is taken, nothing more is sent", order_with("77"), 1, "77"},
      {"the exchange has no such order: the level is placed anew", unknown, 2, "5"},
      {"still unknown: the level waits", std::nullopt, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_dca();
    dca->orders["1"] = ladder_entry("1", "99", "0.1");
    int placements = 0;
    dao->on_place = [&placements](const auto&) -> std::optional<model::order_model::Order> {
      ++placements;
      // The first reply carries a client id but no order id, which is how a lost answer looks to
      // the strategy.
      if (placements == 1) return order_with_client_id("dca-c1");
      return order_with("5");
    };
    run(dca->add_dca_order("1"));
    // One placement, not 20: a known client id stops the retries until the order's fate is
    // settled.
    EXPECT_EQ(dao->placed.size(), 1u);
    EXPECT_EQ(dca->orders["1"]["id"], "");

    dao->client_id_replies.push_back(c.exchange_shows);
    run(dca->add_dca_order("1"));
    EXPECT_EQ(dao->placed.size(), c.placements_after);
    EXPECT_EQ(dca->orders["1"]["id"], c.id_after);
    // Leftover placements or an unused reply would distort the next case's counts.
    dao->placed.clear();
    dao->client_id_replies.clear();
  }
}

}  // namespace
