// The OKX reverse margin-to-swap hedge through the real engine binary on the
// simulated exchange's OKX dialect: an OKX margin pair on a margin key
// against its USDT swap on a swap key. The runner builds the OKX class; its
// init refuses bad figures, and an account at a level the hedge cannot run
// on is told, places nothing and ends at the runner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hedge_e2e.h"

using namespace support::hedge_e2e;

namespace {

class OkxHedgeEndToEnd : public HedgeEndToEnd {
 protected:
  // The OKX margin pair of `name` and its swap, both at `price`, the margin
  // key's account at `level`.
  HedgeLegs okx_legs(const std::string& name, double price, int level) {
    SimPair spot = support::okex_pair(name);
    spot.amount_precision = 3;
    spot.amount_min = 0.001;
    spot.base_coin_type = spot.coin;
    SimPair swap = support::okex_pair(name, "swap");
    swap.base_coin_type = swap.coin;
    HedgeLegs out{Market{spot.identifier, spot.coin, "key-okm-" + name, "okhedge-" + name},
                  Market{swap.identifier, swap.coin, "key-oks-" + name, "okhedge-" + name}};
    exchange().add_pair(spot);
    exchange().add_pair(swap);
    exchange().set_margin_balance("USDT", 10000, out.margin.key);
    exchange().set_margin_balance(spot.coin, 0, out.margin.key);
    exchange().set_borrow_limit(spot.coin, 50, out.margin.key);
    exchange().set_futures_balance("USDT", 10000, out.swap.key);
    exchange().set_leverage(out.swap.identifier, 2, out.swap.key);
    exchange().set_account_level(level, out.margin.key);
    exchange().set_account_level(level, out.swap.key);
    exchange().set_price(out.margin.identifier, price);
    exchange().set_price(out.swap.identifier, price);
    publisher_->add(out.margin.identifier);
    publisher_->add(out.swap.identifier);
    return out;
  }
};

TEST_F(OkxHedgeEndToEnd, TheRunnerRefusesFiguresOfZeroOrLessAndLegsOnOneSide) {
  struct Case {
    const char* name;
    const char* path;
    Json value;
    int code;
  };
  const std::vector<Case> cases = {
      {"okrtrade", "/trade", 0, 10016},
      {"okrtotal", "/total_trade", -1, 10016},
      {"okrside", "/primary/side", "bid", 10014},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HedgeLegs l = okx_legs(c.name, 100, 2);
    Json p = params(l);
    p[Json::json_pointer(c.path)] = c.value;
    const Json answer = send(command("strategy", l.margin.strategy_id, p));
    EXPECT_EQ(answer.value("success", Json()), false) << text(answer);
    EXPECT_EQ(answer.value("code", Json()), c.code) << text(answer);
    EXPECT_TRUE(orders_of(exchange(), l.swap).empty());
  }
}

TEST_F(OkxHedgeEndToEnd, AnAccountOnTheMultiCurrencyLevelIsToldAndPlacesNothing) {
  const HedgeLegs l = okx_legs("okrlevel", 100, 4);
  const std::size_t from = host().frame_count();
  start(l.margin, params(l));
  EXPECT_TRUE(eventually([&] {
    return strategy_frames(l.margin.strategy_id, from).find("okReverseOrmeloSupportSingle") != std::string::npos;
  })) << strategy_frames(l.margin.strategy_id, from);
  // The run ends with no verdict of its own (the failure details go with
  // it), which the runner tells the host as a pause.
  EXPECT_TRUE(eventually([&] { return reported_status(host(), l.margin.strategy_id, "processPause", from); }))
      << strategy_frames(l.margin.strategy_id, from);
  EXPECT_TRUE(orders_of(exchange(), l.swap).empty());
  EXPECT_TRUE(margin_orders(l).empty());
}

}  // namespace
