// The spot spread's reports: the status record, the synchronisation record
// as text, the key warning, and the take-profit watch's guards.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/spread/spot_spread.h"
#include "support/arbitrage_fixture.h"
#include "support/spot_spread_fixture.h"

namespace {

using dao_v2::strategy::spread::spot_spread::SpotSpread;
using lib::Json;
using support::arbitrage_fixture::SPOT_ID;

Json report_params() {
  Json params = support::spot_spread_fixture::spread_params();
  // The status test expects maxNumber back as the number 2, while the ratios and the win figure
  // come back as text.
  params["maxNumber"] = 2;
  return params;
}

class SpotSpreadReport : public support::spot_spread_fixture::SpreadFixture<> {
 protected:
  Json params() const override { return report_params(); }
};

TEST_F(SpotSpreadReport, TheStatusRecordHoldsExactlyItsKeys) {
  spread->win = 3.456;
  spread->all_trade = 144;
  const Json info = run(spread->get_info());
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  std::vector<std::string> expected = {"primary", "secondary", "openRatio",     "closeRatio",  "initCurrency",
                                       "openTrade", "openSheet", "win",         "maxNumber",   "profitOrderId",
                                       "profitRatio", "openTime", "closeInterval", "AllTrade", "updateTime",
                                       "strategyStatus"};
  // Sorting both lists takes key order out of the comparison; a missing, additional or misspelled
  // key still fails it.
  std::sort(keys.begin(), keys.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(info["openRatio"], "0.02");
  EXPECT_EQ(info["initCurrency"], "100.0");
  EXPECT_EQ(info["win"], "3.456");
  EXPECT_EQ(info["maxNumber"], 2);
  EXPECT_TRUE(info["profitOrderId"].is_null());
  EXPECT_EQ(info["AllTrade"], 144);
  // The clock is read again after the record was made, so this holds as long as the clock has not
  // moved on in between.
  EXPECT_EQ(info["updateTime"], std::to_string(spread->core.clocks.wall_seconds()));
  EXPECT_EQ(info["secondary"]["identifier"], SPOT_ID);
}

// The figures go out as text under "spotSpreadSync"; 0.00001 reads 1e-05.
TEST_F(SpotSpreadReport, TheSyncRecordCarriesTheFiguresAsText) {
  struct Case {
    Json win;
    const char* win_text;
    const char* ratio_text;
  };
  // The ratio is the win over the investment of 100: 3.456 gives 0.03456. A win of 0.00001 would
  // give 1e-07 and reads 0.0, so the ratio is rounded before it becomes text. The integer win 0
  // stays "0", while its ratio is still a float's text.
  for (const Case& c : {Case{3.456, "3.456", "0.03456"}, Case{0.00001, "1e-05", "0.0"}, Case{0, "0", "0.0"}}) {
    SCOPED_TRACE(c.win_text);
    // The cases share one channel, so the count of one record below needs the logs emptied first.
    channel->logs.clear();
    spread->win = c.win;
    run(spread->send_sync_info());
    // Logs are counted after the drain, so that a record handed off during the call has arrived
    // too.
    drain();
    ASSERT_EQ(channel->logs.size(), 1u);
    EXPECT_EQ(channel->logs[0].type, "spotSpreadSync");
    EXPECT_EQ(channel->logs[0].data["win"], c.win_text);
    EXPECT_EQ(channel->logs[0].data["winRatio"], c.ratio_text);
  }
}

TEST_F(SpotSpreadReport, TheKeyWarningNamesTheTradedPair) {
  run(spread->send_api_key_error_warn());
  ASSERT_EQ(channel->warnings.size(), 1u);
  EXPECT_EQ(channel->warnings[0].type, "spotSpreadWarning");
  EXPECT_EQ(channel->warnings[0].data["warningKey"], "spotSpreadapiKeyError");
  EXPECT_EQ(channel->warnings[0].data["warningStatus"], "fail");
  EXPECT_EQ(channel->warnings[0].data["params"]["dbKey"], SPOT_ID);
  // The investment is a number here, unlike the status record's initCurrency, which is the text
  // "100.0".
  EXPECT_EQ(channel->warnings[0].data["params"]["investment"], 100.0);
  // Without the traded leg's order object nothing is sent and nothing raised.
  spread->secondary_order = nullptr;
  EXPECT_NO_THROW(run(spread->send_api_key_error_warn()));
  // The count is still the one warning of the first call.
  EXPECT_EQ(channel->warnings.size(), 1u);
}

// The watch leaves the lock as it found it while a cycle holds it, and asks
// nothing without a take-profit order.
TEST_F(SpotSpreadReport, TheWatchKeepsOutOfACycle) {
  spread->order_state = true;
  spread->profit_order_id = "tp-1";
  // The lock belongs to the cycle here; a watch that cleared it on its way out would let another
  // cycle start beside the running one.
  run(spread->check_finish());
  EXPECT_TRUE(spread->order_state);
  EXPECT_EQ(spread->profit_order_id, "tp-1");
  spread->order_state = false;
  spread->profit_order_id = nullptr;
  // With the lock free and no order id, the watch must not return with the lock taken, or later
  // cycles would find it held.
  run(spread->check_finish());
  EXPECT_FALSE(spread->order_state);
}

}  // namespace
