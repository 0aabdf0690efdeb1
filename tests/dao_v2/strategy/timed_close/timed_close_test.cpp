// The timed close's order price by price type, from the last price: rounded
// away from the market for "over", the limit price for "limit", the last
// price itself for the others without a book, and no price at all without a
// last price (an offset from nothing is no price).

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/timed_close/timed_close_dao.h"
#include "lib/json.h"
#include "support/test_strategy.h"

using lib::Json;
namespace tc = dao_v2::strategy::timed_close::timed_close_dao;

TEST(TimedClosePrice, EachPriceTypeFromTheLastPrice) {
  struct Case {
    const char* price_type;
    const char* side;
    double last;
    double expected;
  };
  const std::vector<Case> cases = {
      {"market", "bid", 2000, 2000},      {"over", "bid", 2000, 2001},        {"over", "ask", 2000, 1999},
      {"over", "bid", 1999.99, 2000.989995}, {"limit", "ask", 2000, 1950},    {"queue", "bid", 2000, 2000},
      {"rival", "ask", 2000, 2000},        {"over", "bid", 0, 0},             {"limit", "bid", 0, 0},
  };
  auto master = std::make_shared<support::test_strategy::RecordingMaster>();
  for (const Case& c : cases) {
    auto task = std::make_shared<tc::TimedCloseDao>(Json::object(), master, "t1");
    task->price_type = c.price_type;
    task->order_side = c.side;
    task->limit_price = 1950;
    EXPECT_DOUBLE_EQ(task->get_price(c.last), c.expected) << c.price_type << " " << c.side << " " << c.last;
  }
}
