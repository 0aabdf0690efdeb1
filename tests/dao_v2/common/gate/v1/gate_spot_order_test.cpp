// The Gate spot order object: the spot rules, carrying the key type.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "dao_v2/common/gate/v1/gate_spot_order.h"
#include "lib/pyformat.h"
#include "support/venue_order_dao.h"

namespace {

using dao_v2::common::gate::v1::gate_spot_order::GateSpotOrder;
using lib::Json;

class GateSpotOrderTest : public support::venue_order_dao::VenueFixture {};

TEST_F(GateSpotOrderTest, KeepsTheKeyTypeAndTradesByTheSpotRules) {
  auto order = adopt(std::make_shared<GateSpotOrder>(std::weak_ptr<void>(), channel, "ethusdt:gate",
                                                     std::string("key-1"), std::string("grid"), Json(nullptr),
                                                     std::nullopt, std::string("unified")));
  EXPECT_EQ(order->key_type, "unified");
  EXPECT_EQ(order->trade_type, "spot");
  EXPECT_EQ(order->request_origin, "grid");
  EXPECT_FALSE(order->margin_coin);
  // One sheet is one coin.
  order->amount_precision = 4;
  EXPECT_EQ(lib::pyformat("%s", order->cal_sheet(2000, 0.12345, nullptr, true)), "0.1234");

  GateSpotOrder without(std::weak_ptr<void>(), channel, "ethusdt:gate", std::nullopt, std::string(), Json(true),
                        std::string("USDT"));
  EXPECT_FALSE(without.key_type);
}

}  // namespace
