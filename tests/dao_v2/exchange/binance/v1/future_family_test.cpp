#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/binance/v1/binance_dao_test_support.h"
#include "dao_v2/exchange/binance/v1/future_family.h"
#include "dao_v2/exchange/order_intent.h"
#include "exceptions/log_exception.h"
#include "lib/json.h"

namespace {

using binance_dao_test_support::text;
using dao_v2::exchange::binance::v1::base::read_flag;
using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::verb_shape;
using exceptions::log_exception::LogException;
using lib::Json;

OrderIntent intent(const char* verb, Json price, Json amount, Json trade = nullptr, Json extra = Json::object()) {
  return OrderIntent::of(verb_shape(verb), std::move(price), std::move(amount), std::move(trade), false, false,
                         std::move(extra));
}

TEST(BinanceFutureModeFlags, TrueAndFalseInEitherFormElseAFormatErrorOfTheirKey) {
  struct Row {
    Json reply;
    std::optional<bool> flag;
    bool raises;
  };
  const std::vector<Row> rows = {
      {{{"dualSidePosition", true}}, true, false},     {{{"dualSidePosition", "true"}}, true, false},
      {{{"dualSidePosition", false}}, false, false},   {{{"dualSidePosition", "false"}}, false, false},
      {{{"dualSidePosition", nullptr}}, std::nullopt, false}, {Json::object(), std::nullopt, false},
      {Json(nullptr), std::nullopt, false},            {Json::array({1}), std::nullopt, false},
      {{{"dualSidePosition", "TRUE"}}, std::nullopt, true},   {{{"dualSidePosition", 1}}, std::nullopt, true},
      {{{"dualSidePosition", "yes"}}, std::nullopt, true},
  };
  for (const Row& row : rows) {
    try {
      EXPECT_EQ(read_flag(row.reply, "dualSidePosition", "positionModeFormat", "text", "ETH/USDT永续"), row.flag)
          << row.reply;
      EXPECT_FALSE(row.raises) << row.reply;
    } catch (const LogException& e) {
      EXPECT_TRUE(row.raises) << row.reply;
      EXPECT_EQ(e.log_key, "positionModeFormat");
      EXPECT_EQ(e.print_str, "text");
      EXPECT_EQ(e.params, Json({{"name", "ETH/USDT永续"}}));
    }
  }
}

}  // namespace
