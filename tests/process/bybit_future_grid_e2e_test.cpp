// The USDT-margined futures grid through the real engine binary on a Bybit
// linear perpetual of the simulated exchange: the host starts it with
// "gridOpen", the factory gives the pair the Bybit linear data-access
// object, and the grid trades one full round, buy then sell one step up,
// on a one-way and on a hedge account, then closes its position on stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "support/future_grid_e2e.h"
#include "support/sim_bybit.h"

using namespace support::future_grid_e2e;

namespace {

class BybitFutureGridEndToEnd : public FutureGridEndToEnd {
 protected:
  static void SetUpTestSuite() {
    FutureGridEndToEnd::SetUpTestSuite();
    // The engine is up: the host learns the Bybit paths as the exchange does.
    const std::vector<support::SimRoute> routes = support::sim_bybit_routes();
    exchange_->add_routes(routes);
    if (!host_) return;
    for (const support::SimRoute& route : routes) {
      support::RequestHandler handler = [](const support::Request& request) { return exchange_->answer(request); };
      if (route.by_method) {
        host_->on_method(route.key, std::move(handler));
      } else {
        host_->on_path(route.key, std::move(handler));
      }
    }
  }

  // A Bybit linear perpetual of its own at `price` (one sheet is one coin,
  // sizes in steps of 0.1) and an account of its own with 3000 USDT.
  Market bybit_contract(const std::string& name, double price, bool hedge) {
    std::string coin;
    for (char c : name) coin += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Market m{name + "_usdt_swap:bybit", coin, "key-" + name, "bgrid-" + name};
    SimPair pair;
    pair.identifier = m.identifier;
    pair.symbol = coin + "USDT";
    pair.coin = coin;
    pair.currency = "USDT";
    pair.market = "bybit";
    pair.trade_type = "swap";
    pair.amount_precision = SHEET_PLACES;
    pair.amount_min = 0.1;
    pair.contract_value = 1;
    pair.maker_fee = 0.0002;
    pair.taker_fee = 0.00055;
    exchange().add_pair(pair);
    exchange().set_futures_balance("USDT", 3000, m.key);
    exchange().set_leverage(m.identifier, LEVERAGE, m.key);
    exchange().set_hedge_mode(hedge, m.key);
    exchange().set_price(m.identifier, price);
    publisher_->add(m.identifier);
    return m;
  }

  // The long layout at 102: buys rest at 90, 95 and 100; the level at 105
  // bought at once and sells at 110.
  bool long_laid_out(const Market& m) {
    return open_prices(exchange(), m, "buy") == Prices{90, 95, 100} && open_prices(exchange(), m, "sell") == Prices{110} &&
           net_position(m) > 0;
  }

  // One round of the level at 100, and the close-out on stop.
  void trade_one_round(const Market& m, const char* position_idx_of_buy, const char* position_idx_of_sell) {
    start(m, future_params(m, "long", 102));
    ASSERT_TRUE(eventually([&] { return long_laid_out(m); })) << describe(exchange(), m);
    const double opened = net_position(m);

    // Every order went to the host as v5 takes it.
    for (const Json& request : exchange().requests("createOrder")) {
      const Json body = request.value("sign_data", Json::object()).value("body", Json::object());
      if (body.value("symbol", std::string()) != m.coin + "USDT") continue;
      EXPECT_EQ(body.value("category", Json()), "linear") << text(body);
      EXPECT_EQ(body.value("orderLinkId", std::string()).rfind("velqor", 0), 0u) << text(body);
      const std::string idx = text(body.value("positionIdx", Json()));
      EXPECT_EQ(idx, body.value("side", Json()) == "Buy" ? position_idx_of_buy : position_idx_of_sell) << text(body);
    }

    const SimOrder buy100 = open_order_at(exchange(), m, "buy", 100);
    ASSERT_GT(buy100.amount, 0) << describe(exchange(), m);
    std::size_t from = host().frame_count();
    move(m, DIP);
    ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "sell") == Prices{105, 110}; })) << describe(exchange(), m);
    EXPECT_EQ(open_order_at(exchange(), m, "sell", 105).amount, buy100.amount);

    move(m, 106);
    const Json closed = wait_record(host(), m.strategy_id, "gridOrderInfo",
                                    [](const Json& r) { return r.value("state", Json()) == "0"; }, from);
    ASSERT_FALSE(closed.is_null()) << "no record of the round";
    EXPECT_EQ(figure(closed, "bidAverage"), 100);
    EXPECT_EQ(figure(closed, "askAverage"), 105);
    // Five per coin, less the fees.
    EXPECT_GT(figure(closed, "win"), 4.9 * buy100.amount);
    EXPECT_LT(figure(closed, "win"), 5 * buy100.amount);
    ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "buy") == Prices{90, 95, 100}; }))
        << describe(exchange(), m);
    EXPECT_NEAR(net_position(m), opened, 1e-9);

    from = host().frame_count();
    stop(m, Json{{"sellWhenStopped", "1"}});
    EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
    EXPECT_NEAR(net_position(m), 0, 1e-9) << describe(exchange(), m);
    EXPECT_EQ(last_info(m).value("strategyStatus", Json()), "cancelSuccess") << text(last_info(m));
    EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
  }
};

TEST_F(BybitFutureGridEndToEnd, ALongGridTradesARoundOnAOneWayAccount) {
  trade_one_round(bybit_contract("bow", 102, false), "0", "0");
}

TEST_F(BybitFutureGridEndToEnd, ALongGridTradesARoundOnAHedgeAccount) {
  // Every order of a long grid works the long side.
  trade_one_round(bybit_contract("bhg", 102, true), "1", "1");
}

}  // namespace
