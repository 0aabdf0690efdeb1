// The coin-margined futures grid through the real engine binary on the
// simulated exchange: the host starts it with "gridOpen" on the COIN-M
// perpetual "ethswapusd:binance" (whole sheets of 10 USD, prices to 2
// places), the grid runner picks the coin grid, and its investment, margin
// and profit are in ETH. Here: the start refusals, before any order.
//
// The cases wait for the coin grid class to be registered with the grid
// runner; until then the runner refuses it as a class it does not know, so
// they are disabled.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/future_grid_e2e.h"

using namespace support::future_grid_e2e;

namespace {

constexpr const char* COIN_SWAP = "ethswapusd:binance";

class FutureCoinGridEndToEnd : public FutureGridEndToEnd {
 protected:
  // The perpetual at `price` and an account `key` of its own with `eth` in
  // its futures wallet, one-way. The pair is listed once for the suite;
  // each case keeps to its own key.
  Market eth_swap(const std::string& key, double price, double eth) {
    Market m{COIN_SWAP, "ETH", key, "cgrid-" + key};
    if (!exchange().pair(COIN_SWAP)) {
      exchange().add_pair(coin_contract_pair(COIN_SWAP, "ETH"));
      publisher_->add(COIN_SWAP);
    }
    exchange().set_futures_balance("ETH", eth, key);
    exchange().set_leverage(COIN_SWAP, LEVERAGE, key);
    exchange().set_hedge_mode(false, key);
    exchange().set_price(COIN_SWAP, price);
    return m;
  }
};

// The grid of these cases: 4 arithmetic levels from 2000 to 2400, a long
// grid valued at its buy prices 2300, 2200, 2100 and 2000, one sheet of 10
// USD each at the least: 10/2300 + 10/2200 + 10/2100 + 10/2000 = 0.01865518
// ETH for the layout, which an investment of 0.00373104 ETH at leverage 5
// carries.
Json coin_params(const Market& m, Json extra = Json::object()) {
  Json params{{"identifier", m.identifier},
              {"api_key_id", m.key},
              {"maxPrice", 2400},
              {"minPrice", 2000},
              {"gridNumber", 4},
              {"gridType", "1"},
              {"initCurrency", 0.05},
              {"leverage", LEVERAGE},
              {"lastPrice", 2150},
              {"orderType", "long"},
              {"triggerType", ""}};
  for (const auto& [key, value] : extra.items()) {
    if (value.is_null()) {
      params.erase(key);
    } else {
      params[key] = value;
    }
  }
  return params;
}

TEST_F(FutureCoinGridEndToEnd, DISABLED_AGridItCannotRunIsRefusedBeforeAnyOrder) {
  struct Case {
    const char* key;
    Json extra;  // a null value drops the parameter
    const char* msg_key;
    double eth = 1;  // the futures wallet
  };
  const std::vector<Case> cases = {
      {"cgequal", Json{{"maxPrice", 2000}}, "gridPriceLimitError"},
      {"cginverted", Json{{"maxPrice", 1900}}, "gridPriceLimitError"},
      {"cgnotrigger", Json{{"triggerType", nullptr}}, "params_error"},
      {"cgnocurrency", Json{{"initCurrency", 0}}, "params_error"},
      {"cgnoleverage", Json{{"leverage", 0}}, "params_error"},
      {"cgnomulti", Json{{"multiTrade", 0}}, "params_error"},
      {"cgsmall", Json{{"initCurrency", 0.003}}, "gridBalanceError"},
      {"cgpoor", Json{{"initCurrency", 0.5}}, "insufficientAssets", 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Market m = eth_swap(c.key, 2150, c.eth);
    const std::size_t from = host().frame_count();
    send(command("strategy", m.strategy_id, coin_params(m, c.extra)));
    const Json end = support::strategy_e2e::end_report(host(), m.strategy_id, from);
    ASSERT_FALSE(end.is_null()) << "no end report";
    EXPECT_EQ(end.value("status", Json()), "processError") << text(end);
    EXPECT_EQ(end.value("msg_key", Json()), c.msg_key) << text(end);
    if (std::string(c.msg_key) == "gridBalanceError") {
      // The layout's need shown per unit of leverage: 0.01865518 / 5.
      const Json params = end.value("params", Json::object());
      EXPECT_NEAR(figure(params, "balance"), 0.01865518 / LEVERAGE, 1e-7) << text(end);
    }
    EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);
  }
}

}  // namespace
