/*
 * Covers transfers, margin type, leverage, position mode and the smaller account queries, mainly
 * their neutral results and their failure bookkeeping. Each test scripts replies, calls the
 * setting and compares the return value with the requests sent, the logs, the flags and the
 * optional record that the caller passes in. Flags and error_time persist on the object between
 * calls, so the later steps of a test often rely on the failure before them.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/first_gen.h"
#include "dao_v2/exchange/first_gen_fixture.h"

namespace {

using namespace first_gen_fixture;

class FirstGenSettingsTest : public first_gen_fixture::FirstGenFixture<SwapDao> {
 protected:
  // Returns ownership to the test, which must keep it alive: the transfer cases hold raw pointers
  // to the object.
  std::shared_ptr<SwapDao> other() {
    auto made = new_dao("key-1", std::string(OTHER));
    return made;
  }
};

TEST_F(FirstGenSettingsTest, TransferEndsAreWorkedOutOrRefusedWithoutARequest) {
  // A null reply still counts as a completed transfer, so true depends on the request not being
  // refused.
  answer("transfer", reply_step(nullptr));
  auto to = other();
  struct Case {
    const char* name;
    const SwapDao* to_dao;
    std::optional<std::string> to_identifier;
    const SwapDao* from_dao;
    std::optional<std::string> from_identifier;
    Json from;  // null: no request
    Json to;
  };
  // One end is given and the other is this object's own identifier. Naming both is rejected even
  // when one of them is this pair, and so is a transfer whose two ends are equal.
  const std::vector<Case> cases{
      {"only to_dao", to.get(), std::nullopt, nullptr, std::nullopt, IDENTIFIER, OTHER},
      {"only from_dao", nullptr, std::nullopt, to.get(), std::nullopt, OTHER, IDENTIFIER},
      {"to_identifier wins over to_dao", dao.get(), std::string(OTHER), nullptr, std::nullopt, IDENTIFIER, OTHER},
      {"no end at all", nullptr, std::nullopt, nullptr, std::nullopt, nullptr, nullptr},
      {"both ends", to.get(), std::nullopt, nullptr, std::string(IDENTIFIER), nullptr, nullptr},
      {"this pair to itself", dao.get(), std::nullopt, nullptr, std::nullopt, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Cleared for each case so that the counts below, 0 or 1, belong to that case alone.
    channel->calls.clear();
    const bool moved = run(dao->transfer("usdt", 1, c.to_dao, c.to_identifier, c.from_dao, c.from_identifier));
    EXPECT_EQ(moved, !c.from.is_null()) << c.name;
    if (c.from.is_null()) {
      EXPECT_TRUE(channel->calls.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(channel->calls.size(), 1u) << c.name;
    EXPECT_EQ(channel->calls[0].data["from_db_key"], c.from) << c.name;
    EXPECT_EQ(channel->calls[0].data["to_db_key"], c.to) << c.name;
  }
  // Ends refused locally are not failures of the call: no log is sent and the flag stays up.
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_TRUE(dao->transfer_state);
}

TEST_F(FirstGenSettingsTest, TransferFailuresFillTheCallersRecordAndTheServerNetworkErrorIsRaised) {
  // The codes part ways: 10001 is raised to the caller, while 304 ends in false.
  answer("transfer", {raise_step(10001), raise_step(304)});
  Json fail_data{{"keep", 1}};
  EXPECT_THROW(run(dao->transfer("usdt", 1, nullptr, std::string(OTHER), nullptr, std::nullopt, &fail_data)),
               CommonException);
  // Raised only after its line, the record and the stamp.
  EXPECT_EQ(log_keys(), (std::vector<std::string>{"transferFail"}));
  // The failure is merged into the caller's map, so the existing "keep" entry survives beside the
  // three log fields.
  EXPECT_EQ(fail_data,
            (Json{{"keep", 1}, {"log_key", "transferFail"}, {"log_type", "error"}, {"params", {{"msg", "refused"}}}}));
  EXPECT_FALSE(dao->transfer_state);
  EXPECT_TRUE(dao->error_time.has_value());
  // Any other code is a plain false.
  EXPECT_FALSE(run(dao->transfer("usdt", 1, nullptr, std::string(OTHER), nullptr, std::nullopt, &fail_data)));
  // An error is a process error in the record as in the log.
  dao->market.reset();
  EXPECT_FALSE(run(dao->transfer("usdt", 1, nullptr, std::string(OTHER), nullptr, std::nullopt, &fail_data)));
  EXPECT_EQ(fail_data["log_key"], "transferError");
  EXPECT_EQ(fail_data["log_type"], "processError");
  EXPECT_EQ(fail_data["params"], channel->logs.back()["params"]);
  // A refused transfer while the flag is down dates it again.
  later(5);
  // No end is named, so this is refused locally. The flag is still down from the failures above,
  // and the 5 second step shows that the date is renewed.
  EXPECT_FALSE(run(dao->transfer("usdt", 1)));
  EXPECT_EQ(dao->error_time, lib::time_util::steady_whole_seconds());
}

TEST_F(FirstGenSettingsTest, MarginTypeRecordsAnErrorAsAnErrorAndSharesOneFlag) {
  dao->market.reset();
  Json fail_data = Json::object();
  // A record that is not a map must be left alone; the call still returns false and the array
  // stays empty.
  Json not_a_map = Json::array();
  EXPECT_EQ(run(dao->adjust_margin_type_to_crossed(true, &fail_data)), Json(false));
  EXPECT_EQ(run(dao->adjust_margin_type_to_crossed(true, &not_a_map)), Json(false));
  EXPECT_EQ(fail_data["log_key"], "adjustMarginTypeError");
  // The record says "error" where the sent log says "processError"; a transfer, by contrast,
  // records "processError" in both.
  EXPECT_EQ(fail_data["log_type"], "error");
  EXPECT_EQ(channel->logs.back()["log_type"], "processError");
  EXPECT_TRUE(not_a_map.empty());
  EXPECT_FALSE(dao->adjust_margin_type_state);
  // The other margin type's success ends the streak.
  dao = new_dao();
  channel->logs.clear();
  // The failure comes from the isolated call and the success from the crossed one; the recovery
  // log proves that both use the same flag.
  answer("margin_type", {raise_step(3001), reply_step(Json::object())});
  run(dao->adjust_margin_type_to_isolated());
  EXPECT_EQ(run(dao->adjust_margin_type_to_crossed()), Json::object());
  EXPECT_EQ(log_keys(), (std::vector<std::string>{"adjustMarginTypeFail", "adjustMarginTypeSuccess"}));
  // A relay failure records what its log carried: a network failure's key and empty params.
  answer("margin_type", raise_step(20504));
  // A network failure replaces the usual "adjustMarginTypeFail" key, and the record follows it
  // while keeping the caller's own entry.
  Json recorded{{"keep", true}};
  EXPECT_EQ(run(dao->adjust_margin_type_to_crossed(true, &recorded)), Json(false));
  EXPECT_EQ(recorded, (Json{{"keep", true}, {"log_key", "networkError"}, {"log_type", "error"}, {"params", Json::object()}}));
}

TEST_F(FirstGenSettingsTest, NeutralResultsAndThePositionModeReadThatIsNeverDated) {
  // Without a leverage there is nothing to set, so the answer is false and no request goes out.
  EXPECT_EQ(run(dao->adjust_leverage()), Json(false));
  EXPECT_TRUE(channel->calls.empty());
  // The same empty map is read twice: the plain call turns it into true, and the call with both
  // arguments set returns the map itself. A refusal gives false even then.
  answer("get_position_mode", {reply_step(Json::object()), reply_step(Json::object()), raise_step(3001)});
  EXPECT_EQ(run(dao->get_position_mode()), Json(true));
  EXPECT_EQ(run(dao->get_position_mode(true, true)), Json::object());
  EXPECT_EQ(run(dao->get_position_mode(true, true)), Json(false));
  EXPECT_FALSE(dao->get_position_type_state);
  // This failure lowers its flag but sets no error_time, and check_api_state still reports true.
  EXPECT_FALSE(dao->error_time.has_value());
  EXPECT_TRUE(dao->check_api_state());
  answer("get_max_withdraw", raise_step(3001));
  answer("fund_history", raise_step(3001));
  answer("leverage", raise_step(3001));
  EXPECT_TRUE(run(dao->get_max_withdraw("usdt")).is_null());
  EXPECT_TRUE(run(dao->get_fund_history()).is_null());
  EXPECT_EQ(run(dao->adjust_leverage(3)), Json(false));
  EXPECT_EQ(log_keys(), (std::vector<std::string>{"getPositionModeFail", "getMaxWithdrawFail", "fundHistoryFail",
                                                  "adjustLeverageFail"}));
  // After the three further refusals the check does turn false, in contrast to the position mode
  // failure on its own.
  EXPECT_FALSE(dao->check_api_state());
  // Trade fees never log and never fail.
  answer("trade_fee", raise_step(3001));
  EXPECT_TRUE(run(dao->get_trade_fee()).is_null());
  // Still the four logs from before: the refused fee request returned null and added none.
  EXPECT_EQ(channel->logs.size(), 4u);
}

}  // namespace
