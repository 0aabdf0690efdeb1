/*
 * Checks how partner codes are fetched, kept and built into client order ids for OKX. Each test
 * scripts the getBrokerInfo answer, asks an object for ids under a controlled clock, and compares
 * the ids, the codes held and the number of requests. The codes and their expiry are read through
 * the engine, so objects of different keys share them. The index at the end of an id comes from
 * one counter for the process, so the expected ids depend on the order in which calls finish.
 */
#include "dao_v2/exchange/okex/v1/base.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao_v2/exchange/binance/v1/base_cache_test_support.h"
#include "dao_v2/exchange/okex/v1/okex_dao_test_support.h"
#include "lib/json.h"
#include "lib/number_util.h"

namespace {

using base_cache_test_support::together;
using dao_v2::exchange::okex::v1::base::OkexV1BaseDao;
using lib::Json;
using okex_dao_test_support::OkexDaoFixture;
using okex_dao_test_support::raise_step;
using okex_dao_test_support::reply_file;
using okex_dao_test_support::reply_step;
using okex_dao_test_support::slow;
using okex_dao_test_support::Step;
using Product = OkexV1BaseDao::Product;

// The code in force while no answer has supplied another. Its 16 characters matter to the length
// sums in the tests below.
const std::string DEFAULT_CODE = "c1f7e3KV70a5d29b";

class OkexBaseTest : public OkexDaoFixture {
 protected:
  // Reads the code in force for each product without sending a request. The order is spot, future,
  // swap, option, and the rows below list their codes in that order.
  std::vector<std::optional<std::string>> codes() const {
    std::vector<std::optional<std::string>> found;
    for (Product product : {Product::spot, Product::future, Product::swap, Product::option}) {
      found.push_back(OkexV1BaseDao::broker_id(engine, product));
    }
    return found;
  }
  std::int64_t expire() const { return OkexV1BaseDao::broker_id_expire(engine); }
  // A missing id becomes a JSON null, so that tests can compare the result with text or with
  // nullptr alike.
  asio::awaitable<Json> id_of(std::shared_ptr<okex_dao_test_support::OKExV1SpotDao> dao) {
    std::optional<std::string> id = co_await dao->get_broker_id();
    co_return id ? Json(*id) : Json(nullptr);
  }
  static std::int64_t start() { return static_cast<std::int64_t>(okex_dao_test_support::START); }
};

TEST_F(OkexBaseTest, PartnerCodesComeFromEachProductsMemberElseTheGeneralOne) {
  struct Row {
    const char* name;
    Step reply;
    bool answered;
    std::vector<std::optional<std::string>> codes;
    std::int64_t expire_after;  // seconds from now
  };
  const std::optional<std::string> d = DEFAULT_CODE;
  // In the recorded reply spot and swap have codes of their own, while future and option fall back
  // to the general one ending in ALLP. Where there is no general code either, the default stays in
  // force, as for three products in the "OPT" row.
  const std::vector<Row> rows = {
      {"the general code only", reply_step(Json{{"brokerid", "GEN"}}), true, {"GEN", "GEN", "GEN", "GEN"}, 300},
      {"own codes first, a null own code takes the general one", reply_step(reply_file("relay_broker_info.json")),
       true, {"a1b2c3d4e5f6SPOT", "a1b2c3d4e5f6ALLP", "a1b2c3d4e5f6SWAP", "a1b2c3d4e5f6ALLP"}, 300},
      {"an option code without a general one", reply_step(Json{{"optionBrokerid", "OPT"}, {"brokerid", nullptr}}),
       true, {d, d, d, "OPT"}, 300},
      {"a map without codes: tried again in 30 s", reply_step(Json::object()), true, {d, d, d, d}, 30},
      {"no map", reply_step(Json::array({"GEN"})), false, {d, d, d, d}, 30},
      {"none", Step{}, false, {d, d, d, d}, 30},
      {"a refusal", raise_step(3001), false, {d, d, d, d}, 30},
  };
  for (const Row& row : rows) {
    new_process();
    auto dao = spot();
    answer("getBrokerInfo", row.reply);
    // The result tells whether a map came back, not whether it held codes. The empty map therefore
    // gives true, yet is due again after 30 s like a failure.
    EXPECT_EQ(run(dao->init_broker_id()), row.answered) << row.name;
    EXPECT_EQ(codes(), row.codes) << row.name;
    EXPECT_EQ(expire(), start() + row.expire_after) << row.name;
  }
}

TEST_F(OkexBaseTest, ClientOrderIdsCarryTheSpotCodeThePrefixTheClockAndTheIndex) {
  auto dao = spot();
  answer("getBrokerInfo", reply_step(reply_file("relay_broker_info.json")));
  // The id is the code, the letter s, the last eight digits of the clock in milliseconds
  // (00000125) and the three-digit index 101. An origin of "quant" puts QANT between the code and
  // the s.
  EXPECT_EQ(run(id_of(dao)), "a1b2c3d4e5f6SPOTs00000125101");
  dao->request_origin = "quant";
  EXPECT_EQ(run(id_of(dao)), "a1b2c3d4e5f6SPOTQANTs00000125102");
  // One counter for the process: after 999 it starts again at 100.
  while (lib::number_util::get_index() != 998) {
  }
  // The loop stopped once it had used up 998, so this id takes 999 and the next one wraps to 100.
  // The index thus keeps three digits and the id its length.
  EXPECT_EQ(run(id_of(dao)), "a1b2c3d4e5f6SPOTQANTs00000125999");
  EXPECT_EQ(run(id_of(dao)), "a1b2c3d4e5f6SPOTQANTs00000125100");
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 1u);
}

TEST_F(OkexBaseTest, ClientOrderIdsStayWithinOkxsThirtyTwoCharacters) {
  struct Row {
    const char* name;
    std::string code;
    std::string prefix;
    std::optional<std::string> id;
  };
  // Clock and index are handed in separately because only the clock may be shortened; the index
  // has to stay whole to tell ids of the same millisecond apart.
  const OkexV1BaseDao::ClientIdStamp stamp{"70000125", 123};
  // Code, prefix, the s and the index are fixed, and the clock gets what is left of 32. With 16
  // characters of code that is 32 - 16 - 4 - 1 - 3 = 8 digits, with 20 it is 4, and with 24 it is
  // 0. A code of 26 already needs 34, so no id is given.
  const std::vector<Row> rows = {
      {"the default code and a prefix fill it exactly", DEFAULT_CODE, "QANT", DEFAULT_CODE + "QANTs70000125123"},
      {"a longer code drops the leading clock digits", "ABCDEFGHIJKLMNOPQRST", "QANT",
       "ABCDEFGHIJKLMNOPQRSTQANTs0125123"},
      {"no room for the clock", "ABCDEFGHIJKLMNOPQRSTUVWX", "QANT", "ABCDEFGHIJKLMNOPQRSTUVWXQANTs123"},
      {"a code that leaves no room at all", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "QANT", std::nullopt},
  };
  for (const Row& row : rows) {
    const std::optional<std::string> id = OkexV1BaseDao::client_order_id(row.code, row.prefix, stamp);
    EXPECT_EQ(id, row.id) << row.name;
    if (id) EXPECT_LE(id->size(), OkexV1BaseDao::CLIENT_ID_MAX) << row.name;
  }
}

TEST_F(OkexBaseTest, OptionIdsKeepTenClockDigitsWhereTheyFit) {
  auto dao = spot();
  answer("getBrokerInfo", reply_step(Json{{"optionBrokerid", "OPTION"}}));
  auto option_id = [&] {
    return run(OkexV1BaseDao::get_broker_id(*dao, dao->client, Product::option)).value_or("none");
  };
  // 6 + 1 + 10 + 3 is only 20 characters, so all ten clock digits fit. The spot ids above have
  // eight even where more would fit.
  EXPECT_EQ(option_id(), "OPTIONs0000000125101");
  dao->request_origin = "quant";
  conf::process_config::get().okex_broker_id.set(DEFAULT_CODE);
  answer("getBrokerInfo", reply_step(Json{{"optionBrokerid", DEFAULT_CODE}}));
  // The first answer is in force for 300 s, so the second one is fetched only past that. The ten
  // clock digits are then 0000301125.
  later(301);
  // 16 + 4 + 1 + 10 + 3 would be 34: two leading clock digits go.
  EXPECT_EQ(option_id(), DEFAULT_CODE + "QANTs00301125102");
}

TEST_F(OkexBaseTest, CodesAreAskedAgainOnlyOnceTheyAreDue) {
  auto dao = spot();
  answer("getBrokerInfo", reply_step(Json{{"brokerid", "GEN"}}));
  run(id_of(dao));
  ASSERT_EQ(calls_of("getBrokerInfo").size(), 1u);
  later(300);  // the expiry itself: still in force
  run(id_of(dao));
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 1u);
  // The steps add up to 301 s since the first answer, one second past its expiry.
  later(1);
  run(id_of(dao));
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 2u);
}

TEST_F(OkexBaseTest, AFailingHostIsAskedEveryThirtySecondsWhileOrdersGoOnWithTheCodesHeld) {
  auto dao = spot();
  answer("getBrokerInfo", raise_step(3001));
  // The refusal does not reach the caller: the order still gets an id, built from the code held.
  EXPECT_EQ(run(id_of(dao)), DEFAULT_CODE + "s00000125101");
  later(30);
  // The retry is due after 30 s and the limit is inclusive, so at exactly 30 s nothing is sent.
  // One second later the next call asks, and its own id already carries the new code.
  EXPECT_EQ(run(id_of(dao)), DEFAULT_CODE + "s00030125102");
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 1u);
  later(1);
  answer("getBrokerInfo", reply_step(Json{{"spotBrokerid", "SPOT"}}));
  EXPECT_EQ(run(id_of(dao)), "SPOTs00031125103");
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 2u);
}

TEST_F(OkexBaseTest, OneRefreshAtATimeAndOrdersDoNotWaitForAnothersRefresh) {
  auto first = spot();
  // A second key shows that the guard against parallel refreshes spans keys.
  auto second = spot("key-2");
  answer("getBrokerInfo", slow(reply_step(Json{{"spotBrokerid", "SPOT"}})));
  auto [a, b] = run(together(id_of(first), id_of(second)));
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 1u);
  // The first waited for its own refresh, whose answer took 1 ms: its id
  // carries that millisecond. The second went on at once with the code held.
  EXPECT_EQ(a, "SPOTs00000126102");
  // The second id was finished first and so took index 101; the first drew 102 only after its
  // refresh had ended.
  EXPECT_EQ(b, DEFAULT_CODE + "s00000125101");
}

TEST_F(OkexBaseTest, AnEmptyCodeSettingGivesNoIdAndNoTag) {
  conf::process_config::get().okex_broker_id.set("");
  auto dao = spot();
  answer("getBrokerInfo", raise_step(3001));
  EXPECT_EQ(run(id_of(dao)), nullptr);
  EXPECT_EQ(OkexV1BaseDao::broker_id(engine, Product::spot), std::nullopt);
}

}  // namespace
