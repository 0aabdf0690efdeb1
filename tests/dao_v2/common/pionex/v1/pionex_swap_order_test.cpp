// The Pionex contract order object: the key type it keeps and the first
// opening, which also needs the account's margin mode to be the one asked for.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/common/pionex/v1/pionex_swap_order.h"
#include "exceptions/log_exception.h"
#include "support/venue_order_dao.h"

namespace {

using dao_v2::common::pionex::v1::pionex_swap_order::PionexSwapOrder;
using exceptions::log_exception::LogException;
using lib::Json;

class PionexSwapOrderTest : public support::venue_order_dao::VenueFixture {
 protected:
  std::shared_ptr<PionexSwapOrder> make(Json isolated, std::optional<std::string> key_type = std::nullopt) {
    return adopt(std::make_shared<PionexSwapOrder>(std::weak_ptr<void>(), channel, "ethusdt:pionex",
                                                   std::string("key-1"), std::string("grid"), std::move(isolated),
                                                   std::string("USDT"), std::move(key_type)));
  }
};

TEST_F(PionexSwapOrderTest, TheConstructorKeepsTheKeyTypeAfterTheSwapBase) {
  auto order = make(true, std::string("normal"));
  EXPECT_EQ(order->key_type, "normal");
  EXPECT_EQ(order->trade_type, "swap");
  EXPECT_EQ(order->isolated, true);
  EXPECT_EQ(order->margin_coin, "USDT");
  EXPECT_TRUE(order->op_state);
  EXPECT_FALSE(make(nullptr)->key_type);
}

TEST_F(PionexSwapOrderTest, TheFirstOpeningNeedsTheMarginModeAskedFor) {
  struct Case {
    Json isolated;  // what the strategy asked for
    Json account;   // the account's mode: true isolated, false cross, null unknown
    bool allowed;
  };
  const std::vector<Case> cases = {
      {true, true, true},     {true, false, false},   {false, true, false},    {false, false, true},
      {true, nullptr, true},  {false, nullptr, true}, {nullptr, true, true},   {nullptr, false, true},
      {"yes", true, false},   {"yes", false, false},  {"yes", nullptr, true},
  };
  for (const Case& c : cases) {
    auto order = make(c.isolated);
    venue_dao->account_conf_replies = {[] { return true; }};
    venue_dao->margin_mode = [&] { return c.account; };
    Json stop_params = Json::object();
    EXPECT_EQ(run(order->check_for_first_open(&stop_params)), c.allowed)
        << c.isolated.dump() << " on " << c.account.dump();
    // A mismatch shows only in the answer.
    EXPECT_EQ(stop_params, Json::object());
  }
  EXPECT_EQ(venue_dao->margin_mode_reads, static_cast<int>(cases.size()));
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(PionexSwapOrderTest, AFailedAccountConfigurationEndsTheCheckBeforeTheMarginMode) {
  auto order = make(true);
  // A business error: its reason in stop_params and a log line.
  venue_dao->account_conf_replies = {[]() -> bool {
    throw LogException({.log_key = "initAccountRetry", .params = Json{{"n", 1}}, .print_str = "账户配置初始化失败，请重试"});
  }};
  Json stop_params = Json::object();
  EXPECT_FALSE(run(order->check_for_first_open(&stop_params)));
  EXPECT_EQ(stop_params, (Json{{"log_key", "initAccountRetry"}, {"log_type", "error"}, {"params", {{"n", 1}}}}));
  EXPECT_EQ(channel->logs.size(), 1u);

  // A plain false: stop_params untouched.
  venue_dao->account_conf_replies = {[] { return false; }};
  Json untouched = Json::object();
  EXPECT_FALSE(run(order->check_for_first_open(&untouched)));
  EXPECT_EQ(untouched, Json::object());
  EXPECT_EQ(venue_dao->margin_mode_reads, 0);
}

TEST_F(PionexSwapOrderTest, AnErrorOfTheMarginModeReadPassesThrough) {
  auto order = make(true);
  venue_dao->account_conf_replies = {[] { return true; }};
  venue_dao->margin_mode = []() -> Json { throw LogException({.log_key = "initAccountRetry"}); };
  EXPECT_THROW(run(order->check_for_first_open()), LogException);
}

}  // namespace
