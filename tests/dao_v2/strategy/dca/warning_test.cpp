#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "support/spot_dca_fixture.h"

namespace {

using lib::Json;
using support::spot_dca_fixture::HookedDca;
using support::spot_dca_fixture::IDENTIFIER;

class DcaWarnings : public support::spot_dca_fixture::SpotDcaFixture {
 protected:
  std::shared_ptr<HookedDca> warned() {
    auto s = hooked_dca();
    s->init_currency = 1000.456;
    s->total_profit = 25.5;
    s->side_type = "long";
    s->price_ratio = 0.01;
    s->profit_ratio = 0.02;
    s->dca_number = 3;
    return s;
  }
  // The warnings sent, as {key, status, params}.
  std::vector<Json> sent() const {
    std::vector<Json> out;
    for (const auto& w : channel->warnings) out.push_back(w.data);
    return out;
  }
};

// Each warning's key, status and parameters in the host's order; the
// investment goes as text except in the key and trigger warnings.
TEST_F(DcaWarnings, EachWarningHasItsKeysInOrder) {
  auto s = warned();
  run(s->send_api_key_error_warn());
  run(s->send_trigger_warn());
  s->strategy_status = "exitByCancelOrder";
  run(s->send_close_warn());
  const std::string db = IDENTIFIER;
  const std::vector<std::string> expected{
      R"({"warningKey":"apiKeyError","warningStatus":"fail","params":{"dbKey":")" + db +
          R"(","investment":1000.46,"currency":"USDT","dcaType":"long"}})",
      R"({"warningKey":"trigger","warningStatus":"success","params":{"dbKey":")" + db +
          R"(","investment":1000.46,"currency":"USDT","dcaType":"long","priceRatio":0.01,"profitRatio":0.02,"dcaNumber":3}})",
      R"({"warningKey":"cancelOrder","warningStatus":"fail","params":{"dbKey":")" + db +
          R"(","investment":"1000.46","win":"25.5","currency":"USDT"}})",
  };
  const auto got = sent();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].dump(), expected[i]);
  for (const auto& w : channel->warnings) EXPECT_EQ(w.type, "dcaWarning");
}

// The stop-loss warning's percentages: the yearly one cut to its whole part
// only above 1000; any status but the two ends sends nothing.
TEST_F(DcaWarnings, TheCloseWarningByStatus) {
  struct Case {
    std::string status;
    double year_ratio;
    std::optional<std::string> key;
    std::string win_percent;
    std::string year_percent;
  };
  const std::vector<Case> cases{
      {"lossSuccess", 12.3456, "loss", "2.55", "1234"},
      {"lossSuccess", 10, "loss", "2.55", "1000.0"},
      {"lossSuccess", 0.123, "loss", "2.55", "12.3"},
      {"profitSuccess", 1, std::nullopt, "", ""},
      {"finished", 1, std::nullopt, "", ""},
      {"cancelSuccess", 1, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + " " + std::to_string(c.year_ratio));
    channel->warnings.clear();
    auto s = warned();
    s->strategy_status = c.status;
    s->total_year_profit_ratio = c.year_ratio;
    run(s->send_close_warn());
    if (!c.key) {
      EXPECT_TRUE(channel->warnings.empty());
      continue;
    }
    ASSERT_EQ(channel->warnings.size(), 1u);
    const Json& w = channel->warnings[0].data;
    EXPECT_EQ(w["warningKey"], *c.key);
    EXPECT_EQ(w["params"]["winPercent"], c.win_percent);
    EXPECT_EQ(w["params"]["yearWinPercent"], c.year_percent);
    EXPECT_EQ(w["params"]["win"], "25.5");
  }
}

// The failure report: the warning carries {"error": text} and so do the stop
// parameters; without a text neither has the key; without an order object no
// warning goes out, and the strategy stops all the same.
TEST_F(DcaWarnings, SendFailStopsTheStrategyInEveryCase) {
  struct Case {
    const char* name;
    Json message;
    bool has_order;
    Json warning_params;  // null: no warning
    Json stop_params;
  };
  const std::string db = IDENTIFIER;
  const std::vector<Case> cases{
      {"with a text", "boom", true,
       Json{{"dbKey", db}, {"investment", "1000.46"}, {"currency", "USDT"}, {"error", "boom"}}, {{"error", "boom"}}},
      {"without a text", nullptr, true, Json{{"dbKey", db}, {"investment", "1000.46"}, {"currency", "USDT"}},
       Json::object()},
      {"without an order object", "boom", false, nullptr, {{"error", "boom"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel->warnings.clear();
    auto s = warned();
    if (!c.has_order) s->one_order = nullptr;
    run(s->send_fail("processError", c.message, "程序内部错误 boom"));
    EXPECT_FALSE(s->core.run_state);
    EXPECT_TRUE(s->is_exit);
    EXPECT_TRUE(s->stop_by_self);
    EXPECT_EQ(s->strategy_status, "processError");
    EXPECT_EQ(s->fail_message, "程序内部错误 boom");
    EXPECT_EQ(s->stop_msg_key, "processError");
    EXPECT_EQ(s->stop_params, c.stop_params);
    if (c.warning_params.is_null()) {
      EXPECT_TRUE(channel->warnings.empty());
      continue;
    }
    ASSERT_EQ(channel->warnings.size(), 1u);
    EXPECT_EQ(channel->warnings[0].data["warningKey"], "processError");
    EXPECT_EQ(channel->warnings[0].data["params"].dump(), c.warning_params.dump());
  }
}

// A failed order placement pauses the strategy before its warning, which goes
// out afterwards on the loop.
TEST_F(DcaWarnings, TheCreateErrorWarningPausesFirst) {
  auto s = warned();
  s->strategy_status = "running";
  run(s->send_create_error_warn("余额不足"));
  EXPECT_EQ(s->strategy_status, "createOrderError");
  EXPECT_FALSE(s->core.run_state);
  EXPECT_TRUE(order->is_stopping);
  ASSERT_EQ(channel->warnings.size(), 1u);
  EXPECT_EQ(channel->warnings[0].data["warningKey"], "createOrderError");
  EXPECT_EQ(channel->warnings[0].data["params"].dump(),
            Json({{"dbKey", IDENTIFIER}, {"investment", "1000.46"}, {"currency", "USDT"}, {"message", "余额不足"}})
                .dump());
}

}  // namespace
