#include "dao_v2/common/handler_order.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <chrono>
#include "conf/loop_config.h"
#include "exceptions/common_exception.h"
#include "lib/time_util.h"
#include "support/manual_clock.h"
#include "support/order_chain_dao.h"

namespace {

using namespace std::chrono_literals;

using dao_v2::common::handler_order::HandlerOrder;
using dao_v2::common::handler_order::OrderTime;
using exceptions::common_exception::CommonException;
using lib::Json;
using model::order_model::Order;
using model::order_trade::OrderTradeModel;

constexpr double START = 1700000000.0;
const std::vector<Json> KEY_CODES = {10000, "10004", 10004};

std::optional<std::string> base_conf_upper(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  return dao_v2::common::base_conf::upper_text(*key);
}

class HandlerOrderTest : public ::testing::Test {
 protected:
  // The exchange clock's offset state goes with the test.
  ~HandlerOrderTest() override { lib::time_util::reset_for_tests(); }

  void SetUp() override {
    order->dao = dao;
    order->coin_key = "btc";
    order->currency_key = "usdt";
    order->coin_name = "BTC";
    order->currency_name = "USDT";
    order->balance_key = "usdt";
    order->trade_type = "spot";
  }
  void TearDown() override { clock.advance(*loop, 1s); }

  template <class T>
  T run(asio::awaitable<T> work) {
    return clock.drive(loop, std::move(work));
  }
  // Steps between the times of successive requests.
  static std::vector<double> gaps(const std::vector<double>& times) {
    std::vector<double> out;
    for (std::size_t i = 1; i < times.size(); ++i) out.push_back(times[i] - times[i - 1]);
    return out;
  }

  conf::loop_config::Loop loop = conf::loop_config::get_event_loop();
  support::ManualClock clock{START, START};
  std::shared_ptr<support::OrderChainDao> dao = std::make_shared<support::OrderChainDao>();
  std::shared_ptr<HandlerOrder> order =
      std::make_shared<HandlerOrder>(std::weak_ptr<void>(), HandlerOrder::Channel(), "BTC_USDT");
};

TEST_F(HandlerOrderTest, ConstructedWithTheLoopSettings) {
  auto fresh = std::make_shared<HandlerOrder>(std::weak_ptr<void>(), HandlerOrder::Channel(), "BTC_USDT");
  EXPECT_EQ(fresh->trade_type, "base");
  EXPECT_EQ(fresh->cancel_sleep_time, 1);
  EXPECT_EQ(fresh->retry_max_number, 5);
  EXPECT_EQ(fresh->retry_sleep_time, 1);
  EXPECT_FALSE(fresh->book_timeout);
  EXPECT_FALSE(fresh->unit);
  EXPECT_FALSE(fresh->open_taker_fee_ratio);
}

// ---- get_order_id ---------------------------------------------------------------

TEST_F(HandlerOrderTest, AnOrderIdNeedsNoRequest) {
  EXPECT_TRUE(run(order->get_order_id(std::nullopt)).is_null());
  EXPECT_EQ(run(order->get_order_id(Order{.order_id = 77, .client_id = "c1"})), 77);
  EXPECT_TRUE(run(order->get_order_id(Order{})).is_null());
  EXPECT_TRUE(dao->client_lookups.empty());
  EXPECT_EQ(dao->open_orders_requests, 0);
}

TEST_F(HandlerOrderTest, TheClientIdFindsTheOrder) {
  dao->by_client = [](const std::string& client_id) {
    return std::optional<Order>(Order{.order_id = "9", .client_id = client_id});
  };
  EXPECT_EQ(run(order->get_order_id(Order{.client_id = "c1"})), "9");
  EXPECT_EQ(dao->client_lookups, std::vector<std::string>{"c1"});
}

TEST_F(HandlerOrderTest, AnUnknownClientIdIsLookedForAmongOpenOrdersThenTheHistory) {
  // The exchange does not know the client id yet: a placeholder without an order id.
  dao->by_client = [](const std::string& client_id) {
    return std::optional<Order>(Order{.client_id = client_id, .state = "canceled", .is_empty = true});
  };
  dao->open_orders = [] {
    return support::OrderChainDao::OrderList(
        std::vector<Order>{Order{.client_id = "c1"}, Order{.order_id = "5", .client_id = "c2"}});
  };
  dao->history = [] {
    return support::OrderChainDao::OrderList(std::vector<Order>{Order{.order_id = "8", .client_id = "c1"}});
  };
  EXPECT_EQ(run(order->get_order_id(Order{.client_id = "c2"})), "5");
  EXPECT_EQ(dao->client_lookups.size(), 1u);  // the default retry number leaves the second lookup out
  EXPECT_EQ(dao->history_requests, 0);
  // An entry without an order id is passed over; the history has it.
  EXPECT_EQ(run(order->get_order_id(Order{.client_id = "c1"})), "8");
  EXPECT_EQ(run(order->get_order_id(Order{.client_id = "c3"})), nullptr);
}

TEST_F(HandlerOrderTest, AShortRetryNumberLooksUpTheClientIdAgainAfterAWait) {
  dao->by_client = [](const std::string& client_id) {
    return std::optional<Order>(Order{.client_id = client_id, .state = "canceled", .is_empty = true});
  };
  for (const std::optional<std::int64_t> retries : {std::optional<std::int64_t>(2), std::optional<std::int64_t>(0),
                                                    std::optional<std::int64_t>()}) {
    dao->client_lookups.clear();
    const double before = clock.steady();
    run(order->get_order_id(Order{.client_id = "c1"}, 1, false, true, retries));
    EXPECT_EQ(dao->client_lookups.size(), 2u);
    EXPECT_GE(clock.steady() - before, 1);
  }
  dao->client_lookups.clear();
  run(order->get_order_id(Order{.client_id = "c1"}, std::nullopt, false, true, 2));
  EXPECT_EQ(dao->client_lookups.size(), 1u);
}

// ---- polling by status code ------------------------------------------------------------

TEST_F(HandlerOrderTest, DetailsAreReadAgainAfterOneSecondFiveTimesThenEveryFive) {
  int reads = 0;
  dao->detail = [&](const Json& id) {
    return ++reads < 9 ? std::optional<Order>() : std::optional<Order>(Order{.order_id = id, .state = "open"});
  };
  const auto got = run(order->get_order_details_by_check_code("42", true, KEY_CODES));
  EXPECT_EQ(got.code, 200);
  ASSERT_TRUE(got.result);
  EXPECT_EQ(got.result->state, "open");  // found whatever its state
  EXPECT_EQ(gaps(dao->detail_times), (std::vector<double>{1, 1, 1, 1, 1, 5, 5, 5}));
}

TEST_F(HandlerOrderTest, AListedCodeEndsThePollingAtOnce) {
  dao->detail = [](const Json&) -> std::optional<Order> { throw CommonException({.message = "login", .code = 10000}); };
  const auto got = run(order->get_order_details_by_check_code("42", true, KEY_CODES));
  EXPECT_EQ(got.code, 10000);
  EXPECT_FALSE(got.result);
  EXPECT_EQ(dao->detail_times.size(), 1u);
  // Without a list nothing is asked.
  EXPECT_EQ(run(order->get_order_details_by_check_code("42")).code, 304);
  EXPECT_EQ(run(order->cancel_one_order_by_check_code("42")).code, 304);
  EXPECT_EQ(dao->detail_times.size(), 1u);
  EXPECT_TRUE(dao->cancel_times.empty());
}

TEST_F(HandlerOrderTest, TheDetailLoopEndsAfterAWaitOnceStopping) {
  order->is_stopping = true;
  const auto got = run(order->get_order_details_by_check_code("42", true, KEY_CODES));
  EXPECT_EQ(got.code, 304);
  EXPECT_EQ(dao->detail_times.size(), 1u);
}

TEST_F(HandlerOrderTest, CancelEndsWhenTheOrderIsSeenFinished) {
  // The cancel is refused (the order is gone) and the order shows closed: finished in the first cycle.
  dao->cancel = [](const Json&) -> Order { throw CommonException({.message = "gone", .code = 10002}); };
  dao->detail = [](const Json& id) { return std::optional<Order>(Order{.order_id = id, .state = "closed"}); };
  const auto got = run(order->cancel_one_order_by_check_code("42", true, KEY_CODES));
  EXPECT_EQ(got.code, 200);
  EXPECT_EQ(got.result->state, "closed");
  EXPECT_EQ(dao->cancel_times.size(), 1u);
}

TEST_F(HandlerOrderTest, AListedCancelCodeEndsWithoutADetailRead) {
  dao->cancel = [](const Json&) -> Order { throw CommonException({.message = "banned", .code = "10004"}); };
  const auto got = run(order->cancel_one_order_by_check_code("42", true, KEY_CODES));
  EXPECT_EQ(got.code, 10004);  // the relay's code, read as a number
  EXPECT_TRUE(dao->detail_times.empty());
}

TEST_F(HandlerOrderTest, APlaceholderCountsAsFinishedThreeHundredSecondsAfterCreation) {
  dao->detail = [](const Json& id) {
    return std::optional<Order>(Order{.order_id = id, .state = "canceled", .is_empty = true});
  };
  const auto created = static_cast<std::int64_t>(START) - 100;
  const auto got = run(order->cancel_one_order_by_check_code("42", true, KEY_CODES, created));
  EXPECT_EQ(got.code, 200);
  EXPECT_TRUE(got.result->is_empty);
  EXPECT_EQ(clock.steady() - START, 200);
  // Without a creation time the placeholder is taken at once.
  dao->cancel_times.clear();
  EXPECT_EQ(run(order->cancel_one_order_by_check_code("42", true, KEY_CODES)).code, 200);
  EXPECT_EQ(dao->cancel_times.size(), 1u);
}

TEST_F(HandlerOrderTest, APlaceholderOfAnOrderThisRunPlacedAgesOnTheSteadyClockWhateverTheWallClockDoes) {
  dao->detail = [](const Json& id) {
    return std::optional<Order>(Order{.order_id = id, .state = "canceled", .is_empty = true});
  };
  const OrderTime placed = OrderTime::now();
  // Set an hour ahead just after the placement: the order is still fresh.
  clock.shift_wall(3600);
  const auto got = run(order->cancel_one_order_by_check_code("42", true, KEY_CODES, placed));
  EXPECT_EQ(got.code, 200);
  EXPECT_EQ(clock.steady() - START, 300);
}

TEST_F(HandlerOrderTest, TheCancelLoopGivesUpByTimeOrByTheStopFlag) {
  dao->detail = [](const Json& id) { return std::optional<Order>(Order{.order_id = id, .state = "open"}); };
  struct Case {
    std::optional<double> mot;
    bool stopping;
    std::size_t cancels;
  };
  for (const Case& c : std::vector<Case>{{0, false, 2}, {3, true, 5}, {std::nullopt, true, 1}}) {
    dao->cancel_times.clear();
    order->is_stopping = c.stopping;
    const auto got = run(order->cancel_one_order_by_check_code("42", true, KEY_CODES, nullptr, c.mot));
    EXPECT_EQ(got.code, 304);
    EXPECT_FALSE(got.result);
    EXPECT_EQ(dao->cancel_times.size(), c.cancels) << c.mot.value_or(-1);
  }
  order->is_stopping = false;
}

// ---- fills ------------------------------------------------------------------------

struct FillCase {
  const char* what;
  std::string trade_type;
  std::optional<Order> order;
  std::vector<std::vector<OrderTradeModel>> fills;
  Json expected;  // the entries checked
  int fill_requests;
  bool cal_by_fee = false;
  std::optional<std::string> unit = std::nullopt;
  Json price = 100;
};

OrderTradeModel fill(Json amount, Json price, Json fee, Json fee_type, std::optional<std::string> role = std::nullopt) {
  return OrderTradeModel{.price = price, .amount = amount, .fee = fee, .fee_type = fee_type, .role = role};
}

std::vector<FillCase> fill_cases() {
  const Json zero_fees = {{"fee", 0}, {"rebate", 0}, {"other", 0}, {"coin", 0}, {"currency", 0}};
  return {
      {"no order", "spot", std::nullopt, {}, {{"price", 100}, {"sheet", 0}, {"amount", 0}, {"use", 0}, {"fee", 0},
                                             {"cal_coin", 0}, {"cal_currency", 0}}, 0},
      {"nothing filled", "swap", Order{.order_id = 1, .filled = 0}, {}, {{"sheet", 0}, {"use", 0}}, 0},
      {"the caller's price", "spot", Order{.order_id = 1, .side = "buy", .price = 0, .average_price = 0, .filled = 2},
       {}, {{"price", 10}, {"amount", 2.0}, {"use", 20.0}, {"fee", 0}, {"cal_coin", 0}}, 5, false, std::nullopt, 10},
      {"the average price first", "spot", Order{.order_id = 1, .side = "buy", .price = 11, .average_price = 10.5,
                                                .filled = 2, .fee = 0, .fee_type = 2},
       {}, {{"price", 10.5}, {"use", 21.0}}, 0},
      {"a buy's coin fee", "spot", Order{.order_id = 1, .side = "BUY", .average_price = 20000, .filled = 1,
                                         .fee = -0.001, .fee_type = 2},
       {}, {{"fee", -0.001}, {"rebate", 0}, {"coin", -0.001}, {"cal_coin", -0.001}, {"currency", 0.0},
            {"cal_currency", -20.0}}, 0},
      {"a sell's quote fee", "margin", Order{.order_id = 1, .side = "ask", .average_price = 20000, .filled = 1,
                                             .fee = -0.5, .fee_type = 1},
       {}, {{"fee", -0.5}, {"rebate", 0}, {"currency", -0.5}, {"cal_currency", -0.5}, {"cal_coin", -0.000025},
            {"coin", 0.0}}, 0},
      {"a contract's fee in the wrong asset", "swap", Order{.order_id = 1, .average_price = 100, .filled = 1,
                                                            .fee = -0.1, .fee_type = 2},
       {}, {{"fee", 0}, {"rebate", 0}, {"coin", 0.0}, {"currency", 0.0}, {"cal_coin", 0.0}}, 0, false, "btc"},
      {"a coin-counted contract's fee and rebate", "future",
       Order{.order_id = 1, .average_price = 100, .filled = 1, .fee = -0.1, .rebate = 0.02, .fee_type = 1,
             .rebate_type = 1},
       {}, {{"fee", -0.1}, {"rebate", 0.02}, {"currency", -0.08}, {"cal_currency", -0.08}, {"cal_coin", -0.0008}},
       0, false, "btc"},
      {"a third-asset order fee fetches the fills", "spot",
       Order{.order_id = 1, .side = "buy", .average_price = 100, .filled = 1, .fee = -1, .fee_type = 3},
       {{}, {fill(1, 100, -1, 2), fill(1, 100, -2, 2)}},
       {{"currency", -3.0}, {"cal_currency", -3.0}, {"rebate", -3.0}, {"fee", 0}, {"cal_coin", -0.03}}, 2},
      {"five empty lists", "spot", Order{.order_id = 1, .side = "buy", .average_price = 100, .filled = 2}, {},
       zero_fees, 5},
      {"the taker estimate", "spot", Order{.order_id = 1, .side = "buy", .average_price = 100, .filled = 2}, {},
       {{"fee", -0.002}, {"cal_coin", -0.002}, {"cal_currency", -0.2}, {"coin", 0}, {"currency", 0}, {"rebate", 0}},
       5, true},
      {"the taker estimate of a sell", "spot", Order{.order_id = 1, .side = "sell", .average_price = 100, .filled = 2},
       {}, {{"fee", -0.2}}, 5, true},
      {"a maker fill in a third asset", "spot", Order{.order_id = 1, .side = "buy", .average_price = 100, .filled = 2},
       {{fill(2, 100, 0.01, 3)}}, {{"other", 0.01}, {"cal_coin", -0.0002}, {"cal_currency", -0.02}, {"fee", 0},
                                   {"coin", 0}}, 1},
      {"a taker by its role", "spot", Order{.order_id = 1, .side = "buy", .average_price = 100, .filled = 2},
       {{fill(2, 100, 0.01, 3, "0")}}, {{"other", 0.01}, {"cal_coin", -0.002}, {"cal_currency", -0.2}}, 1},
      {"a fill without a fee type", "spot", Order{.order_id = 1, .side = "buy", .average_price = 100, .filled = 2},
       {{fill(2, 100, -5, nullptr)}}, zero_fees, 1},
      {"a contract's coin fill fee", "swap", Order{.order_id = 1, .average_price = 100, .filled = 2},
       {{fill(2, 100, -0.01, 1)}}, {{"fee", -0.01}, {"coin", -0.01}, {"cal_coin", -0.01}, {"cal_currency", -1.0}},
       1, false, "btc"},
      {"an option from its record", "option", Order{.order_id = 1, .average_price = 100, .filled = 1, .fee = -1,
                                                    .fee_type = 1},
       {}, {{"fee", 0}, {"rebate", 0}, {"currency", 0.0}}, 0},
      {"an option from its fills", "option", Order{.order_id = 1, .average_price = 100, .filled = 1},
       {{fill(1, 100, -1, 2)}}, {{"fee", 0}, {"rebate", 0}, {"currency", -1.0}, {"cal_currency", -1.0}}, 1},
  };
}

TEST_F(HandlerOrderTest, FillAccountingTable) {
  for (const FillCase& c : fill_cases()) {
    dao->fills.assign(c.fills.begin(), c.fills.end());
    dao->fill_requests = 0;
    order->trade_type = c.trade_type;
    order->unit = c.unit;
    order->open_taker_fee_ratio = 0.001;
    order->open_maker_fee_ratio = 0.0001;
    if (std::string(c.what) == "five empty lists") order->open_taker_fee_ratio.reset();
    const Json details = run(order->cal_order_by_trade(c.order, c.price, c.cal_by_fee));
    for (const auto& [key, value] : c.expected.items()) {
      ASSERT_TRUE(details.contains(key)) << c.what << " " << key;
      EXPECT_EQ(details[key], value) << c.what << " " << key << " got " << details[key];
      EXPECT_EQ(details[key].is_number_float(), value.is_number_float()) << c.what << " " << key;
    }
    EXPECT_EQ(dao->fill_requests, c.fill_requests) << c.what;
  }
}

TEST_F(HandlerOrderTest, TheDetailsKeepTheirOrderAndSpotRefreshesTheFillStore) {
  const Json details = run(order->cal_order_by_trade(std::nullopt, 5));
  std::vector<std::string> keys;
  for (const auto& [key, value] : details.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"price", "sheet", "amount", "use", "fee", "rebate", "other", "cal_coin",
                                            "cal_currency", "coin", "currency"}));
  clock.advance(*loop, 1s);
  EXPECT_EQ(dao->fill_cache_refreshes, 1);
  order->trade_type = "swap";
  run(order->cal_order_by_trade(std::nullopt, 5));
  clock.advance(*loop, 60s);
  EXPECT_EQ(dao->fill_cache_refreshes, 1);
}

// ---- balance and fee use ------------------------------------------------------------

TEST_F(HandlerOrderTest, BalanceAndFeeUseByMarketAndUnit) {
  const Json details = {{"use", 200.0}, {"amount", 2.0}, {"coin", -0.002}, {"currency", -0.2}};
  struct Case {
    std::string trade_type;
    std::optional<std::string> unit;
    std::optional<std::string> coin_key, currency_key, balance_key;
    Json use;
    Json fee;
    std::string fee_name;
  };
  const std::vector<Case> cases = {
      {"spot", std::nullopt, "btc", "usdt", "usdt", 200.0, 0, "USDT"},
      {"margin", std::nullopt, "btc", "usdt", "usdt", 200.0, 0, "USDT"},
      {"option", std::nullopt, "btc", "usdt", "usdt", 200.0, 0, "USDT"},
      {"base", std::nullopt, "btc", "usdt", std::nullopt, 200.0, 0, ""},
      {"swap", "btc", "btc", "usdt", "usdt", 200.0, -0.2, "USDT"},
      {"future", "usd", "btc", "usd", "btc", 2.0, -0.002, "BTC"},
      {"swap", "eth", "btc", "usdt", "eth", 200.0, -0.2, "ETH"},
  };
  for (const Case& c : cases) {
    order->trade_type = c.trade_type;
    order->unit = c.unit;
    order->coin_key = c.coin_key;
    order->currency_key = c.currency_key;
    order->balance_key = c.balance_key;
    order->coin_name = base_conf_upper(c.coin_key);
    order->currency_name = base_conf_upper(c.currency_key);
    EXPECT_EQ(run(order->get_balance_use(details)), c.use) << c.trade_type << " " << c.unit.value_or("");
    const auto [fee, name] = run(order->get_fee_use(details));
    EXPECT_EQ(fee, c.fee) << c.trade_type << " " << c.unit.value_or("");
    EXPECT_EQ(name, c.fee_name) << c.trade_type << " " << c.unit.value_or("");
  }
  // An unparsed contract: no coin key and no unit compare equal.
  order->trade_type = "swap";
  order->unit.reset();
  order->coin_key.reset();
  order->currency_name.reset();
  EXPECT_EQ(run(order->get_fee_use(details)), (std::pair<Json, std::string>{-0.2, ""}));
  EXPECT_THROW(run(order->get_balance_use(Json{{"amount", 1}})), Json::out_of_range);
}

// ---- book prices ------------------------------------------------------------------

TEST_F(HandlerOrderTest, BookPricesFallBackWhenTheBookIsMissingOrOld) {
  EXPECT_EQ(run(order->get_book_price(true, 100)), 100);
  EXPECT_EQ(run(order->get_book_price(false)), std::nullopt);
  EXPECT_EQ(run(order->get_mid_price(std::nullopt)), 0);
  EXPECT_EQ(run(order->get_mid_price(250)), 250);

  const auto now_ms = static_cast<std::int64_t>(START * 1000);
  dao->set_book({100}, {101}, now_ms - 500);
  EXPECT_EQ(run(order->get_mid_price(7)), 100.5);
  order->book_timeout = 500;
  EXPECT_EQ(run(order->get_book_price(true, 1)), 100);
  order->book_timeout = 499;
  EXPECT_EQ(run(order->get_book_price(true, 1)), 1);
  EXPECT_EQ(run(order->get_mid_price(7)), 100.5);  // no age limit here

  order->book_timeout.reset();
  dao->set_book({}, {101});
  EXPECT_EQ(run(order->get_book_price(true, 3)), 3);
  EXPECT_EQ(run(order->get_book_price(false, 3)), 101);
  EXPECT_EQ(run(order->get_mid_price(7)), 101);
  dao->set_book({99}, {});
  EXPECT_EQ(run(order->get_mid_price(7)), 99);
}

}  // namespace
