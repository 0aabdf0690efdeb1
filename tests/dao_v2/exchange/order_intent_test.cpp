#include "dao_v2/exchange/order_intent.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/init_base.h"
#include "lib/json.h"
#include "support/loop_runner.h"

namespace {

using dao_v2::exchange::init_base::InitBaseDao;
using dao_v2::exchange::order_intent::Kind;
using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::PositionSide;
using dao_v2::exchange::order_intent::Side;
using lib::Json;
using model::order_model::Order;

// An exchange class in its smallest form: it only keeps the intents it is handed.
class RecordingDao : public InitBaseDao {
 public:
  RecordingDao() : InitBaseDao("eth_usdt:test") {}
  asio::awaitable<std::optional<Order>> place_order_detail(OrderIntent intent) override {
    intent.extra["written"] = true;  // a builder may add to its own copy
    intents.push_back(std::move(intent));
    co_return Order{};
  }
  std::vector<OrderIntent> intents;
};

TEST(OrderIntent, EachVerbHandsItsOwnIntentWithTheCallersValuesAsGiven) {
  using Call = std::function<asio::awaitable<std::optional<Order>>(RecordingDao&, const Json& extra)>;
  struct Row {
    const char* verb;
    Call call;
    Kind kind;
    Side side;
    PositionSide position_side;
    bool reduce_only;
  };
  const auto L = PositionSide::long_side;
  const auto S = PositionSide::short_side;
  const std::vector<Row> rows = {
      {"maker_open_long", [](RecordingDao& d, const Json& e) { return d.maker_open_long_detail("1.50", 2, true, false, e); },
       Kind::maker, Side::buy, L, false},
      {"taker_open_long", [](RecordingDao& d, const Json& e) { return d.taker_open_long_detail("1.50", 2, true, false, e); },
       Kind::limit, Side::buy, L, false},
      {"market_open_long",
       [](RecordingDao& d, const Json& e) { return d.market_open_long_detail("1.50", 2, 3.0, true, false, e); },
       Kind::market, Side::buy, L, false},
      {"maker_close_long", [](RecordingDao& d, const Json& e) { return d.maker_close_long_detail("1.50", 2, true, false, e); },
       Kind::maker, Side::sell, L, true},
      {"taker_close_long", [](RecordingDao& d, const Json& e) { return d.taker_close_long_detail("1.50", 2, true, false, e); },
       Kind::limit, Side::sell, L, true},
      {"market_close_long",
       [](RecordingDao& d, const Json& e) { return d.market_close_long_detail("1.50", 2, 3.0, true, false, e); },
       Kind::market, Side::sell, L, true},
      {"maker_open_short", [](RecordingDao& d, const Json& e) { return d.maker_open_short_detail("1.50", 2, true, false, e); },
       Kind::maker, Side::sell, S, false},
      {"taker_open_short", [](RecordingDao& d, const Json& e) { return d.taker_open_short_detail("1.50", 2, true, false, e); },
       Kind::limit, Side::sell, S, false},
      {"market_open_short",
       [](RecordingDao& d, const Json& e) { return d.market_open_short_detail("1.50", 2, 3.0, true, false, e); },
       Kind::market, Side::sell, S, false},
      {"maker_close_short",
       [](RecordingDao& d, const Json& e) { return d.maker_close_short_detail("1.50", 2, true, false, e); }, Kind::maker,
       Side::buy, S, true},
      {"taker_close_short",
       [](RecordingDao& d, const Json& e) { return d.taker_close_short_detail("1.50", 2, true, false, e); }, Kind::limit,
       Side::buy, S, true},
      {"market_close_short",
       [](RecordingDao& d, const Json& e) { return d.market_close_short_detail("1.50", 2, 3.0, true, false, e); },
       Kind::market, Side::buy, S, true},
  };
  auto loop = std::make_shared<asio::io_context>();
  const Json extra = {{"orders", {{"tag", 1}}}};
  for (const Row& row : rows) {
    RecordingDao dao;
    Json given = extra;
    ASSERT_TRUE(support::run_on(loop, row.call(dao, given)).has_value()) << row.verb;
    ASSERT_EQ(dao.intents.size(), 1u) << row.verb;
    const OrderIntent& got = dao.intents[0];
    EXPECT_EQ(got.kind, row.kind) << row.verb;
    EXPECT_EQ(got.side, row.side) << row.verb;
    EXPECT_EQ(got.position_side, row.position_side) << row.verb;
    EXPECT_EQ(got.reduce_only, row.reduce_only) << row.verb;
    // The kinds the caller gave: their text goes on the wire.
    EXPECT_EQ(got.price, "1.50") << row.verb;
    EXPECT_TRUE(got.amount.is_number_integer()) << row.verb;
    EXPECT_EQ(got.trade, row.kind == Kind::market ? Json(3.0) : Json(nullptr)) << row.verb;
    EXPECT_TRUE(got.auto_repay && !got.auto_borrow) << row.verb;
    EXPECT_EQ(got.extra, Json({{"orders", {{"tag", 1}}}, {"written", true}})) << row.verb;
    EXPECT_EQ(given, extra) << row.verb;
  }
}

TEST(OrderIntent, WireDecimalsArePlainTextAndNullStaysNull) {
  using dao_v2::exchange::order_intent::wire_decimal;
  EXPECT_EQ(wire_decimal(1e-05), "0.00001");
  EXPECT_EQ(wire_decimal(100.0), "100");
  EXPECT_EQ(wire_decimal("2.50"), "2.5");
  EXPECT_EQ(wire_decimal(3), "3");
  EXPECT_TRUE(wire_decimal(nullptr).is_null());
}

}  // namespace
