/*
 * Checks the account side of the OKX contract objects: reading the position mode and account
 * level, caching and changing leverage, switching the margin mode and working out maximum sizes.
 * Each test scripts the replies by operation name, calls a swap, future or option object, then
 * compares the result, the object's fields and the requests recorded. The set-up fills
 * position_mode and account_type, and later calls branch on them: the mode shapes a leverage
 * change, the level picks the size query. The row-driven tests use a new key for each row, so that
 * nothing kept for an earlier row can answer.
 */
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao_v2/exchange/okex/v1/contract_test_support.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/json.h"

namespace {

using contract_test_support::account_conf;
using contract_test_support::ContractDaoFixture;
using contract_test_support::raise_step;
using contract_test_support::reply_step;
using contract_test_support::OKExV1FutureDao;
using contract_test_support::OKExV1OptionDao;
using contract_test_support::OKExV1SwapDao;
using contract_test_support::Step;
using contract_test_support::text;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using lib::Json;

class ContractAccountTest : public ContractDaoFixture {
 protected:
  // Counts only waits of exactly one second, the pause the set-up makes after a try that learned
  // nothing.
  std::size_t pauses() const {
    std::size_t count = 0;
    for (auto wait : waits()) count += wait == std::chrono::milliseconds(1000) ? 1 : 0;
    return count;
  }
  // The leverage reply of a one-way account, or of a hedge account's sides.
  static Json one_way_leverage(Json leverage) {
    return Json{{"info", Json::array({Json{{"side", "both"}, {"leverage", std::move(leverage)}}})}};
  }
};

// ---- account configuration -------------------------------------------------------------

TEST_F(ContractAccountTest, ThePositionModeIsReadOnceAndSpotModeAccountsAreRefused) {
  enum class Outcome { read, format_error, spot_mode_refused };
  struct Row {
    const char* name;
    bool option;
    Json reply;
    Outcome outcome;
    std::optional<std::string> mode;  // kept afterwards
    const char* level;                // account_type afterwards
  };
  // The mode is compared without regard to case and kept in lower case, so "NET_MODE" becomes
  // "net_mode". The level is stored as text even when it arrives as a number. A mode that cannot
  // be read leaves position_mode empty, but the level is kept all the same.
  const std::vector<Row> rows = {
      {"capitals", false, account_conf("2", "NET_MODE"), Outcome::read, "net_mode", "2"},
      {"hedge, level as a number", false, account_conf(3, "long_short_mode"), Outcome::read, "long_short_mode", "3"},
      {"no mode", false, account_conf("4", nullptr), Outcome::format_error, std::nullopt, "4"},
      {"another mode", false, account_conf("2", "both"), Outcome::format_error, std::nullopt, "2"},
      {"a mode that is no text", false, account_conf("2", 1), Outcome::format_error, std::nullopt, "2"},
      // The refusal comes after the mode is kept, and wins over a mode it cannot read.
      {"spot mode", false, account_conf("1", "net_mode"), Outcome::spot_mode_refused, "net_mode", "1"},
      {"spot mode as a number, no mode", false, account_conf(1, nullptr), Outcome::spot_mode_refused, std::nullopt,
       "1"},
      {"an option trades in spot mode", true, account_conf("1", "net_mode"), Outcome::read, "net_mode", "1"},
  };
  // The key changes with each row because a configuration is kept per key; reusing one could
  // answer a row from the reply of the row before.
  int key = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    answer("account", reply_step(row.reply));
    const std::string api_key = "key-" + std::to_string(++key);
    std::shared_ptr<dao_v2::exchange::base::BaseDao> dao;
    // The mode and level are members of the concrete classes, while the call goes through the base
    // pointer. The raw pointers stay valid after the branch ends because dao shares ownership of
    // the same object.
    std::optional<std::string>* mode = nullptr;
    std::string* level = nullptr;
    if (row.option) {
      auto made = make<OKExV1OptionDao>(api_key);
      mode = &made->position_mode;
      level = &made->account_type;
      dao = made;
    } else {
      auto made = make_swap(api_key);
      mode = &made->position_mode;
      level = &made->account_type;
      dao = made;
    }
    // Recorded calls add up over the rows, so each row compares with the count just before its own
    // call.
    const std::size_t before = calls_of("account").size();
    try {
      EXPECT_TRUE(run(dao->init_account_conf()));
      // Reached only when the call returned, so a row that should have thrown fails here. The
      // handlers below check the opposite case.
      EXPECT_EQ(row.outcome, Outcome::read);
    } catch (const LogException& e) {
      EXPECT_EQ(row.outcome, Outcome::format_error);
      EXPECT_EQ(e.log_key, "accountConfFormat");
      EXPECT_EQ(e.params, Json({{"name", "ETH/USDT永续"}}));
      EXPECT_NE(e.print_str.find("账户配置解析失败， "), std::string::npos);
      EXPECT_NE(e.print_str.find("acctLv"), std::string::npos);
    } catch (const CommonException& e) {
      EXPECT_EQ(row.outcome, Outcome::spot_mode_refused);
      EXPECT_EQ(e.get_message(), "OK的账户模式不能是简单交易模式");
      EXPECT_EQ(e.log_key, "okAccountModeError");
    }
    // Every answer here ends the set-up at its first try.
    EXPECT_EQ(calls_of("account").size(), before + 1);
    EXPECT_EQ(pauses(), 0u);
    // Checked after the exceptions too: a refused account still leaves its mode and level on the
    // object.
    EXPECT_EQ(*mode, row.mode);
    EXPECT_EQ(*level, row.level);
  }
}

TEST_F(ContractAccountTest, TheModeStringsFollowTheModeRead) {
  auto dao = make_swap();
  // Before the configuration is read there is no mode to translate. Afterwards long_short_mode
  // gives "dual" and net_mode gives "both".
  EXPECT_EQ(run(dao->get_position_mode_str()), std::nullopt);
  answer("account", reply_step(account_conf("2", "long_short_mode")));
  EXPECT_TRUE(run(dao->init_account_conf()));
  EXPECT_EQ(run(dao->get_position_mode_str()), "dual");
  // A second set-up within the object's copy sends nothing.
  EXPECT_TRUE(run(dao->init_account_conf()));
  EXPECT_EQ(calls_of("account").size(), 1u);

  auto other = make<OKExV1FutureDao>("key-2", true);
  answer("account", reply_step(account_conf("2", "net_mode")));
  EXPECT_TRUE(run(other->init_account_conf()));
  EXPECT_EQ(run(other->get_position_mode_str()), "both");
  // The object was made with its isolated flag set, and the answer is the same with arguments and
  // without.
  EXPECT_EQ(run(other->get_position_isolated(true, 5)), true);
  EXPECT_EQ(run(other->get_position_isolated()), true);
}

TEST_F(ContractAccountTest, UnusableRepliesAndFailuresAreRetriedThenTheSetUpGivesUp) {
  struct Row {
    const char* name;
    std::vector<Step> steps;
    bool learned;
    Json code;  // of the give-up
  };
  // The give-up carries the code of what went wrong: 200 when replies came but could not be used,
  // the failure's own 10001 when the request itself failed. A list with fewer than three steps
  // repeats its last one, so the single-step rows fail on each try.
  const std::vector<Row> rows = {
      {"empty info", {reply_step(Json{{"info", Json::array()}})}, false, 200},
      {"a first row that is no map", {reply_step(Json{{"info", Json::array({"x"})}})}, false, 200},
      {"a first row without its level", {reply_step(account_conf(nullptr, "net_mode"))}, false, 200},
      {"no reply", {reply_step(nullptr)}, false, 200},
      {"failures", {raise_step(10001)}, false, 10001},
      {"two failures, then an answer",
       {raise_step(10001), raise_step(10001), reply_step(account_conf("2", "net_mode"))},
       true,
       nullptr},
  };
  int key = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The waits are cleared for each row, so pauses() is the row's own figure; the calls are not
    // cleared, hence the count taken before.
    forget_waits();
    answer("account", row.steps);
    auto dao = make_swap("key-" + std::to_string(++key));
    const std::size_t before = calls_of("account").size();
    try {
      EXPECT_TRUE(run(dao->init_account_conf()));
      EXPECT_TRUE(row.learned);
      EXPECT_EQ(dao->position_mode, "net_mode");
    } catch (const LogException& e) {
      EXPECT_FALSE(row.learned);
      EXPECT_EQ(e.log_key, "initAccountRetry");
      EXPECT_EQ(e.print_str, "账户配置初始化失败，请重试");
      EXPECT_EQ(e.params, Json({{"name", "ETH/USDT永续"}}));
      EXPECT_EQ(e.request_code, row.code);
    }
    // Nothing unusable is kept: each of the three tries asks again, and a
    // try that learns nothing is followed by a second's pause.
    EXPECT_EQ(calls_of("account").size(), before + 3);
    // The pause follows each failed try, the last one included: three failures make three pauses,
    // while two failures and a success make two.
    EXPECT_EQ(pauses(), row.learned ? 2u : 3u);
  }
}

TEST_F(ContractAccountTest, AClosedObjectOrNoTriesSendNothing) {
  auto dao = make_swap();
  dao->close();
  // A closed object reports success without asking, so that closing does not turn into a set-up
  // error.
  EXPECT_TRUE(run(dao->init_account_conf()));
  // The object has to be opened again, or the next call would return early and never reach the
  // check on the number of tries.
  dao->restart();
  // With no tries allowed, no request is made and there is no reply or failure to take a code
  // from; the give-up then carries 304.
  conf::process_config::get().init_account_conf_retry_max_number = 0;
  try {
    run(dao->init_account_conf());
    // Without this line a call that simply returned would pass the test unnoticed.
    ADD_FAILURE() << "no give-up";
  } catch (const LogException& e) {
    EXPECT_EQ(e.log_key, "initAccountRetry");
    EXPECT_EQ(e.request_code, 304);
  }
  EXPECT_TRUE(calls_of("account").empty());
}

// ---- leverage and margin mode ------------------------------------------------------------------

TEST_F(ContractAccountTest, LeverageRepliesFillTheHourLongCacheOfTheMarginMode) {
  struct Row {
    const char* name;
    Json reply;
    const char* side;
    Json answer;
    Json entry;  // the cross entry afterwards, without its time
  };
  // A row with side "both" fills long and short alike; otherwise each side fills only its own.
  // Text is turned into a number, "10" into 10.0. Where the asked side is absent the answer is
  // null, but the other side is still kept.
  const std::vector<Row> rows = {
      {"one-way: both sides", one_way_leverage("10"), "short", 10.0, {{"long", 10.0}, {"short", 10.0}}},
      {"hedge: each side its own",
       {{"info", Json::array({Json{{"side", "long"}, {"leverage", 5}}, Json{{"side", "short"}, {"leverage", "3"}}})}},
       "short",
       3.0,
       {{"long", 5.0}, {"short", 3.0}}},
      {"hedge: the asked side missing", {{"info", Json::array({Json{{"side", "long"}, {"leverage", 5}}})}}, "short",
       nullptr, {{"long", 5.0}}},
      // No leverage is no leverage: neither answered as 0 nor kept.
      {"one-way: leverage missing", {{"info", Json::array({Json{{"side", "both"}}})}}, "long", nullptr,
       Json::object()},
      {"one-way: leverage 0", one_way_leverage("0"), "long", nullptr, Json::object()},
      {"one-way: unreadable", one_way_leverage("abc"), "long", nullptr, Json::object()},
      {"hedge: side 0", {{"info", Json::array({Json{{"side", "long"}, {"leverage", 0}}})}}, "long", nullptr,
       Json::object()},
  };
  int key = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    answer("leverage", reply_step(row.reply));
    auto dao = make_swap("key-" + std::to_string(++key));
    EXPECT_EQ(run(dao->get_leverage_detail(row.side)), row.answer);
    // This is a copy, so removing the time leaves the cache untouched. The time depends on the
    // clock and would spoil the comparison. An empty object here means that the reply was read but
    // gave no usable leverage.
    Json entry = dao->cache_leverage["cross"];
    entry.erase("time");
    EXPECT_EQ(entry, row.entry);
    EXPECT_EQ(calls_of("leverage").back()["sign_data"]["params"],
              Json({{"instId", contract_test_support::SWAP_SYMBOL}, {"mgnMode", "cross"}}));
  }
  // Replies with nothing to read create no entry.
  for (const Json& reply : {Json(nullptr), Json{{"info", Json::array()}}, Json{{"info", "x"}}}) {
    answer("leverage", reply_step(reply));
    auto dao = make_swap("key-" + std::to_string(++key));
    EXPECT_EQ(run(dao->get_leverage_detail("long")), nullptr);
    EXPECT_FALSE(dao->cache_leverage.contains("cross"));
  }
}

TEST_F(ContractAccountTest, AnEntryIsServedForLessThanAnHourAndOnlyWhereItHasTheSide) {
  auto dao = make_swap();
  answer("leverage", reply_step(
      Json{{"info", Json::array({Json{{"side", "long"}, {"leverage", 5}}})}}));
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 5.0);
  // The short side is missing: asked again, although the entry is fresh.
  EXPECT_EQ(run(dao->get_leverage_detail("short")), nullptr);
  // The side that is missing costs a request of its own, since a fresh entry says nothing about a
  // side it does not hold. This reply also renews the entry's time, at the same clock reading.
  EXPECT_EQ(calls_of("leverage").size(), 2u);
  later(3599);
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 5.0);
  EXPECT_EQ(calls_of("leverage").size(), 2u);
  // The clock is now 3600 s past the reply. The limit is exclusive here: 3599 s is still served, a
  // full hour is not.
  later(1);
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 5.0);
  EXPECT_EQ(calls_of("leverage").size(), 3u);
}

TEST_F(ContractAccountTest, LeverageChangesAreSentByPositionModeAndKeptUnconfirmed) {
  struct Row {
    std::optional<std::string> mode;
    std::optional<std::string> side;
    const char* body;
    Json entry;
  };
  // With net_mode one leverage holds for both sides, so posSide is left out and both are recorded.
  // In the other cases the side is sent if there is one, and only that side is recorded. With no
  // side given in long_short_mode the request still goes out, but nothing can be noted. The number
  // 20 is sent as the text "20".
  const std::vector<Row> rows = {
      {"net_mode", "long", R"({"instId": "ETH-USDT-SWAP", "lever": "20", "mgnMode": "cross"})",
       {{"long", 20.0}, {"short", 20.0}}},
      {"long_short_mode", "short", R"({"instId": "ETH-USDT-SWAP", "lever": "20", "mgnMode": "cross", "posSide": "short"})",
       {{"short", 20.0}}},
      // Before the mode is read, the side goes with it.
      {std::nullopt, "long", R"({"instId": "ETH-USDT-SWAP", "lever": "20", "mgnMode": "cross", "posSide": "long"})",
       {{"long", 20.0}}},
      {"long_short_mode", std::nullopt, R"({"instId": "ETH-USDT-SWAP", "lever": "20", "mgnMode": "cross"})",
       Json::object()},
  };
  int key = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    auto dao = make_swap("key-" + std::to_string(++key));
    // Setting the mode directly avoids a configuration request and makes it possible to test the
    // case where it has not been read yet.
    dao->position_mode = row.mode;
    EXPECT_TRUE(run(dao->adjust_leverage_detail(20, row.side)));
    // The body is compared as text, so the order of its keys and the spacing count as well as the
    // values.
    EXPECT_EQ(text(calls_of("adjustLeverage").back()["sign_data"]["body"]), row.body);
    // The comparison is exact, so the entry has no time yet. That is what keeps a changed value
    // from being served before a reply confirms it.
    EXPECT_EQ(dao->cache_leverage["cross"], row.entry);
  }
  // Unconfirmed, the value is not served: the next read asks OKX.
  auto dao = make_swap("key-9");
  dao->position_mode = "net_mode";
  run(dao->adjust_leverage_detail(20, "long"));
  // OKX answers 7 although 20 was set, which shows that the value read replaces the one noted.
  answer("leverage", reply_step(one_way_leverage(7)));
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 7.0);
  // Once confirmed, a change is served as made.
  run(dao->adjust_leverage_detail("15", "long"));
  // The read before gave the entry its time, so the change to "15" is served at once without a
  // request. It was made for the long side, but in net_mode the short side has it too.
  EXPECT_EQ(run(dao->get_leverage_detail("short")), 15.0);
  EXPECT_EQ(calls_of("leverage").size(), 1u);
  // A refused change keeps the cache as it was.
  answer("adjustLeverage", raise_step(10003));
  EXPECT_THROW(run(dao->adjust_leverage_detail(30, "long")), CommonException);
  // The cache is written only after the change succeeds, so the 15 stays in place when 30 is
  // refused.
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 15.0);
  // The same refusal that the detail call throws comes out of this outer call as false.
  EXPECT_FALSE(run(dao->adjust_leverage(30)));
}

TEST_F(ContractAccountTest, TheMarginModeSwitchesLocallyAndSelectsItsOwnLeverageEntry) {
  auto dao = make_swap();
  answer("leverage", reply_step(one_way_leverage(10)));
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 10.0);
  EXPECT_TRUE(run(dao->adjust_margin_mode_detail("isolated")));
  EXPECT_TRUE(dao->isolated);
  // The flag on the object and the margin type on its client must change together, as leverage
  // requests name the mode they ask about.
  EXPECT_EQ(dao->client->margin_type, "isolated");
  answer("leverage", reply_step(one_way_leverage(4)));
  // The entry for cross is only seconds or less old, yet it must not answer for isolated. Each
  // mode has its own entry, so switching back would find the 10 still there.
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 4.0);
  EXPECT_EQ(calls_of("leverage").back()["sign_data"]["params"]["mgnMode"], "isolated");
  EXPECT_EQ(dao->cache_leverage["cross"]["long"], 10.0);
  // Only the exact word selects isolated; an empty mode changes nothing.
  EXPECT_TRUE(run(dao->adjust_margin_mode_detail("ISOLATED")));
  EXPECT_FALSE(dao->isolated);
  EXPECT_EQ(dao->client->margin_type, "cross");
  EXPECT_FALSE(run(dao->adjust_margin_mode_detail("")));
  // The switches above changed only local state; none of them sent a request to OKX.
  EXPECT_EQ(calls_of("adjustMarginMode").size(), 0u);
}

TEST_F(ContractAccountTest, OptionsHaveNoLeverageOrModes) {
  auto dao = make<OKExV1OptionDao>();
  // The option object answers these calls itself: no leverage to read, a refusal to change it, and
  // a margin mode change that reports success but leaves the flag as it was.
  EXPECT_EQ(run(dao->get_leverage("long")), nullptr);
  EXPECT_FALSE(run(dao->adjust_leverage(10)));
  EXPECT_TRUE(run(dao->adjust_margin_mode("isolated")));
  EXPECT_FALSE(dao->isolated);
  EXPECT_TRUE(calls_of("leverage").empty());
  EXPECT_TRUE(calls_of("adjustLeverage").empty());
}

// ---- maximum sizes ---------------------------------------------------------------------------

TEST_F(ContractAccountTest, SizesAtLevelFourComeFromTheAvailableAmountElseFromOkx) {
  struct Row {
    const char* name;
    const char* level;
    const char* which;  // "max_buy" or "max_sell"
    Json price;
    Json leverage;
    std::optional<double> contract_value;
    std::string unit;
    std::int64_t precision;
    Json reply;  // of the query the level asks
    Json answer;
    bool asks;
  };
  const Json avail = {{"info", Json::array({Json{{"symbol", contract_test_support::SWAP_SYMBOL},
                                                 {"availBuy", "100"}, {"availSell", "0.01"}}})}};
  const Json avail_55 = {{"info", Json::array({Json{{"symbol", contract_test_support::SWAP_SYMBOL},
                                                    {"availBuy", 55}, {"availSell", 0}}})}};
  const Json sizes = {{"info", Json::array({Json{{"symbol", contract_test_support::SWAP_SYMBOL},
                                                 {"maxBuy", "12.5"}, {"maxSell", "7"}}})}};
  // At level 4 the price and contract value are checked first, and without them no request is
  // sent. A missing unit or a missing side in the reply shows only afterwards, so those rows do
  // ask. Without a leverage argument the factor is 3. The "cut down" row gives 55 x 3 / 2000 / 0.1
  // = 0.825, which two places cut to 0.82.
  const std::vector<Row> rows = {
      {"no price", "4", "max_buy", nullptr, nullptr, 0.01, "eth", 0, avail, nullptr, false},
      {"price 0", "4", "max_buy", 0, nullptr, 0.01, "eth", 0, avail, nullptr, false},
      {"negative price", "4", "max_buy", -5, nullptr, 0.01, "eth", 0, avail, nullptr, false},
      {"price no number", "4", "max_buy", "abc", nullptr, 0.01, "eth", 0, avail, nullptr, false},
      {"no contract value", "4", "max_buy", 20000, nullptr, std::nullopt, "eth", 0, avail, nullptr, false},
      // (100 x 3) / 20000 / 0.01 = 1.5 contracts.
      {"coin unit", "4", "max_buy", 20000, nullptr, 0.01, "eth", 0, avail, 1.0, true},
      {"coin unit, two places", "4", "max_buy", "20000", nullptr, 0.01, "eth", 2, avail, 1.5, true},
      // (0.01 x 5) x 20000 / 100 = 10 contracts.
      {"quote unit", "4", "max_sell", 20000, 5, 100, "usdt", 0, avail, 10.0, true},
      {"cut down", "4", "max_buy", 2000, nullptr, 0.1, "eth", 2, avail_55, 0.82, true},
      {"nothing available", "4", "max_sell", 2000, nullptr, 0.1, "eth", 2, avail_55, 0.0, true},
      {"no unit", "4", "max_buy", 20000, nullptr, 0.01, "", 0, avail, nullptr, true},
      {"no entry", "4", "max_buy", 20000, nullptr, 0.01, "eth", 0,
       {{"info", Json::array({Json{{"symbol", contract_test_support::SWAP_SYMBOL}, {"availSell", "1"}}})}}, nullptr,
       true},
      // Any other level: OKX's own size as it comes.
      {"level 2", "2", "max_buy", nullptr, nullptr, 0.01, "eth", 0, sizes, 12.5, true},
      {"level 3 sells", "3", "max_sell", 2000, 10, std::nullopt, "", 0, sizes, 7.0, true},
  };
  int key = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The level alone decides which query is scripted and counted; an answer set for the other
    // operation would never be used.
    const bool free_path = std::string(row.level) == "4";
    const char* operation = free_path ? "getMaxFreeSize" : "getMaxSize";
    answer(operation, reply_step(row.reply));
    auto dao = make_swap("key-" + std::to_string(++key));
    // These fields are set by hand, so the test needs neither the set-up nor a product lookup, and
    // each row can leave one of them out.
    dao->account_type = row.level;
    dao->contract_value = row.contract_value;
    dao->unit = row.unit;
    dao->amount_precision = row.precision;
    const std::size_t before = calls_of(operation).size();
    const Json answer = std::string(row.which) == "max_buy"
                            ? run(dao->max_buy(row.price, false, row.leverage, false))
                            : run(dao->max_sell(row.price, false, row.leverage));
    EXPECT_EQ(answer, row.answer);
    EXPECT_EQ(calls_of(operation).size(), before + (row.asks ? 1 : 0));
    if (row.asks && !free_path) {
      // The price goes along only when there is one: the level 2 row without a price must leave px
      // out, while the level 3 row must send it.
      EXPECT_EQ(calls_of(operation).back()["sign_data"]["params"].contains("px"), !row.price.is_null());
    }
  }
}

TEST_F(ContractAccountTest, SizesAreKeptFiveSecondsUnlessAFreshOneIsAsked) {
  answer("getMaxSize", reply_step(Json{{"info", Json::array({Json{
      {"symbol", contract_test_support::SWAP_SYMBOL}, {"maxBuy", "3"}, {"maxSell", "4"}}})}}));
  auto dao = make_swap("key-1", true);
  EXPECT_EQ(run(dao->max_buy(2000)), 3.0);
  // One reply holds both directions, so the sell size comes from the request made for the buy. The
  // price differs, 2100 instead of 2000, and still does not lead to a new query.
  EXPECT_EQ(run(dao->max_sell(2100)), 4.0);
  EXPECT_EQ(calls_of("getMaxSize").size(), 1u);
  EXPECT_EQ(calls_of("getMaxSize").back()["sign_data"]["params"]["tdMode"], "isolated");
  // The true asks for a fresh size, which passes over the kept reply even though it is still young
  // enough to serve.
  EXPECT_EQ(run(dao->max_sell(2100, true)), 4.0);
  EXPECT_EQ(calls_of("getMaxSize").size(), 2u);
}

}  // namespace
