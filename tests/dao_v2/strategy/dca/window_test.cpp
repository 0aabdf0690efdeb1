#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "support/fake_order_dao.h"
#include "support/spot_dca_fixture.h"

namespace {

using dao_v2::strategy::dca::spot_dca::SpotDCA;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::order_with;
using support::spot_dca_fixture::START;

// The window over stand-ins for what follows a fill or a mispriced order:
// a booking uses the level up, the take-profit is counted, a cancel takes
// the order off the book.
class WindowDca : public SpotDCA {
 public:
  using SpotDCA::SpotDCA;
  std::vector<std::string> booked;
  int profit_orders = 0;
  std::vector<std::string> cancelled;
  asio::awaitable<void> finish_order(std::optional<Order>, Json entry, bool) override {
    const std::string key = entry["key"].get<std::string>();
    booked.push_back(key);
    orders.erase(key);
    co_return;
  }
  asio::awaitable<void> profit_order(std::string, std::optional<double>) override {
    ++profit_orders;
    co_return;
  }
  asio::awaitable<void> handler_cancel(std::string key, bool) override {
    cancelled.push_back(key);
    if (orders.contains(key)) orders[key]["id"] = "";
    co_return;
  }
};

class DcaWindow : public support::spot_dca_fixture::SpotDcaFixture {
 protected:
  // Levels `keys` at `prices`, those of `live` with an order on the book.
  std::shared_ptr<WindowDca> ladder(const std::vector<std::pair<std::string, std::string>>& levels,
                                    const std::set<std::string>& live = {}) {
    auto strategy = bare_dca<WindowDca>();
    strategy->orders["profit"] = Json{{"type", "profit"}, {"id", "tp"}};
    for (const auto& [key, price] : levels) {
      strategy->orders[key] = ladder_entry(key, price, "0.1", live.contains(key) ? Json("o" + key) : Json(""));
    }
    // A new order gets the id of its level's price.
    dao->on_place = [](const auto& intent) { return order_with("p" + lib::value_text::str(intent.price)); };
    return strategy;
  }
  std::set<std::string> live_keys() const {
    std::set<std::string> keys;
    for (const auto& item : dca->orders.items()) {
      if (item.key() != "profit" && SpotDCA::has_live_order(item.value())) keys.insert(item.key());
    }
    return keys;
  }
};

const std::vector<std::pair<std::string, std::string>> FIVE_LEVELS = {
    {"1", "99"}, {"2", "98"}, {"3", "97"}, {"4", "96"}, {"5", "95"}};

TEST_F(DcaWindow, KeepsTheHighestLevelsOnTheBook) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> levels;
    std::set<std::string> live;
    std::int64_t min_order_number;
    std::string add_signal_type;
    std::set<std::string> live_after;
  };
  const std::vector<Case> cases = {
      {"the window is filled up to its size", FIVE_LEVELS, {"1", "2"}, 3, "", {"1", "2", "3"}},
      {"the window moves down once a level has left",
       {{"2", "98"}, {"3", "97"}, {"4", "96"}, {"5", "95"}}, {"2", "3"}, 3, "", {"2", "3", "4"}},
      {"a placed level outside the window stays", FIVE_LEVELS, {"4"}, 2, "", {"1", "2", "4"}},
      {"equal prices: the larger key as text first", {{"10", "99"}, {"9", "99"}}, {}, 1, "", {"9"}},
      {"signal-driven: nothing without a signal", FIVE_LEVELS, {}, 3, "rsi", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto strategy = ladder(c.levels, c.live);
    strategy->min_order_number = c.min_order_number;
    strategy->add_signal_type = c.add_signal_type;
    run(strategy->check_dca_orders());
    EXPECT_EQ(live_keys(), c.live_after);
  }
}

TEST_F(DcaWindow, ASignalPlacesAtMostOneLevelBelowTheMarket) {
  struct Case {
    const char* name;
    std::set<std::string> live;
    double last_price;
    std::set<std::string> live_after;
  };
  const std::vector<Case> cases = {
      {"the market has come down below the level", {}, 98.5, {"1"}},
      {"the market is not yet down to the level", {}, 99, {}},
      {"the nearest level is already on the book", {"1"}, 90, {"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto strategy = ladder(FIVE_LEVELS, c.live);
    strategy->add_signal_type = "rsi";
    push_ticker(c.last_price);
    run(strategy->check_dca_orders(true));
    EXPECT_EQ(live_keys(), c.live_after);
  }
}

TEST_F(DcaWindow, AsksTheExchangeOnlyWhenTheOrderCanHaveFilled) {
  struct Case {
    const char* name;
    std::string level_price;
    double last_price;
    std::int64_t last_asked_ago;
    std::size_t queries;
  };
  const std::vector<Case> cases = {
      {"market above, asked 60 s ago", "99", 100, 60, 0},
      {"market above, asked 130 s ago", "99", 100, 130, 1},
      {"market at the order", "99", 99, 60, 1},
      // A resumed level without a usable price, and a quote of 0: neither is
      // a price, so neither may keep the order from being looked at.
      {"a quote of 0 is no price", "-5", 0, 60, 1},
      {"a level priced 0 or less is never above the market", "0", 100, 60, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto strategy = ladder({{"1", c.level_price}}, {"1"});
    // Set as the last refresh left them (no ticker is cached, so the pass keeps them).
    strategy->last_ticker_price = c.last_price;
    strategy->last_ticker_time = static_cast<std::int64_t>(START);
    strategy->last_check_time = static_cast<std::int64_t>(START) - c.last_asked_ago;
    dao->calls.clear();
    run(strategy->check_dca_orders());
    EXPECT_EQ(dao->count("get_order"), c.queries);
  }
}

TEST_F(DcaWindow, BooksEveryLevelThatFilledInOneFall) {
  auto strategy = ladder(FIVE_LEVELS, {"1", "2", "3"});
  push_ticker(100);  // above all: only the first query is throttled, and it is due
  dao->order_replies = {order_with("o1", "closed"), order_with("o2", "closed"), order_with("o3", "open")};
  run(strategy->check_dca_orders());
  EXPECT_EQ(strategy->booked, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(strategy->profit_orders, 2);
  EXPECT_EQ(dao->count("get_order"), 3u);
  EXPECT_EQ(strategy->last_check_time, static_cast<std::int64_t>(START));
}

TEST_F(DcaWindow, ReplacesAMispricedOrderWithAGrowingWait) {
  struct Case {
    const char* name;
    std::string order_price;
    std::int64_t placed_ago;
    std::int64_t check_interval;
    bool replaced;
    std::int64_t interval_after;
  };
  const std::vector<Case> cases = {
      {"due: cancelled, placed again, the wait doubles", "99.5", 1, 1, true, 2},
      {"the wait is at most 300 s", "99.5", 256, 256, true, 300},
      {"not yet due", "99.5", 3, 4, false, 4},
      {"at its price: the wait goes back to 1 s", "100", 1000, 64, false, 1},
      {"no price sent yet: never re-placed", "", 1000, 8, false, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto strategy = ladder({{"1", "100"}}, {"1"});
    Json& entry = strategy->orders["1"];
    entry["orderPrice"] = c.order_price;
    entry["createTime"] = static_cast<std::int64_t>(START) - c.placed_ago;
    entry["check_interval"] = c.check_interval;
    strategy->last_check_time = static_cast<std::int64_t>(START) - 1000;
    dao->order_replies = {order_with("o1", "open")};
    run(strategy->check_dca_orders());
    EXPECT_EQ(strategy->cancelled.size(), c.replaced ? 1u : 0u);
    EXPECT_EQ(strategy->orders["1"]["id"], c.replaced ? Json("p100.0") : Json("o1"));
    EXPECT_EQ(strategy->orders["1"]["check_interval"], c.interval_after);
  }
}

TEST_F(DcaWindow, ANoLadderPassAsksNothing) {
  auto strategy = bare_dca<WindowDca>();
  strategy->orders["profit"] = Json{{"type", "profit"}, {"id", "tp"}};
  run(strategy->check_dca_orders());
  EXPECT_TRUE(dao->calls.empty());
  EXPECT_TRUE(dao->placed.empty());
}

}  // namespace
