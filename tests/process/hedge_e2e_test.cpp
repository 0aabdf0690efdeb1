// The Binance reverse margin-to-swap hedge of the engine binary against the
// simulated exchange: a margin pair on a margin key, its USD-M perpetual on
// a futures key. The runner refuses what the hedge cannot run, a run reports
// its "info" record, a spread above the opening threshold borrows the coin,
// sells it on the margin pair and buys the perpetual for the same coin, and
// the stop pays back what was borrowed and not sold.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/strategy_e2e.h"

namespace {

using lib::Json;
using namespace support::strategy_e2e;
using support::SimPair;

struct HedgeLegs {
  Market margin;
  Market swap;
};

class HedgeEndToEnd : public StrategyEndToEnd {
 protected:
  HedgeEndToEnd() : StrategyEndToEnd("3step") {}

  // The margin pair of `name` (USDT on the key's cross margin account) and
  // its perpetual (sheets of 0.1 coin) on a futures key, both at `price`.
  HedgeLegs legs(const std::string& name, double price) {
    std::string coin;
    for (char c : name) coin += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    HedgeLegs out{Market{name + "_usdt:binance", coin, "key-m-" + name, "hedge-" + name},
                  Market{name + "_usdt_swap:binance", coin, "key-f-" + name, "hedge-" + name}};
    SimPair spot;
    spot.identifier = out.margin.identifier;
    spot.symbol = coin + "USDT";
    spot.coin = coin;
    spot.currency = "USDT";
    spot.amount_precision = 3;
    spot.amount_min = 0.001;
    spot.base_coin_type = coin;
    exchange().add_pair(spot);
    SimPair swap = spot;
    swap.identifier = out.swap.identifier;
    swap.trade_type = "swap";
    swap.amount_precision = 1;
    swap.amount_min = 0.1;
    swap.contract_value = 0.1;
    exchange().add_pair(swap);
    exchange().set_margin_balance("USDT", 10000, out.margin.key);
    // The account knows the coin, holding and owing none of it.
    exchange().set_margin_balance(coin, 0, out.margin.key);
    exchange().set_borrow_limit(coin, 50, out.margin.key);
    exchange().set_futures_balance("USDT", 10000, out.swap.key);
    exchange().set_leverage(out.swap.identifier, 2, out.swap.key);
    exchange().set_price(out.margin.identifier, price);
    exchange().set_price(out.swap.identifier, price);
    publisher_->add(out.margin.identifier);
    publisher_->add(out.swap.identifier);
    return out;
  }

  // Opening in the high direction: the margin pair sells as the primary,
  // one round of 100 USDT above a 1 % spread.
  static Json params(const HedgeLegs& l) {
    return Json{{"op", "open"},
                {"open_ratio", 0.01},
                {"close_ratio", 0.002},
                {"number", 1},
                {"trade", 100},
                {"total_trade", 200},
                {"primary",
                 Json{{"identifier", l.margin.identifier},
                      {"api_key_id", l.margin.key},
                      {"side", "ask"},
                      {"trade_type", "margin"},
                      {"price_type", "market"},
                      {"leverage", 1},
                      {"total_trade", 100}}},
                {"secondary",
                 Json{{"identifier", l.swap.identifier},
                      {"api_key_id", l.swap.key},
                      {"side", "bid"},
                      {"price_type", "market"},
                      {"leverage", 2},
                      {"total_trade", 100}}}};
  }

  // Every frame of the strategy from `from` on, for a failure's message.
  std::string strategy_frames(const std::string& strategy_id, std::size_t from) {
    std::string out;
    const auto frames = host().frames();
    for (std::size_t i = from; i < frames.size(); ++i) {
      if (frames[i].payload.is_object() && frames[i].payload.value("strategy_id", Json(nullptr)) == strategy_id) {
        out += frames[i].type() + " " + text(frames[i].payload) + "\n";
      }
    }
    return out;
  }
};

TEST_F(HedgeEndToEnd, TheRunnerRefusesWhatTheHedgeCannotRun) {
  struct Case {
    const char* name;
    const char* path;
    Json value;
    int code;
  };
  const std::vector<Case> cases = {
      {"hrefbudget", "/secondary/total_trade", 0, 10024},
      {"hrefside", "/primary/side", "bid", 10014},
      {"hrefnumber", "/number", 0, 10016},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HedgeLegs l = legs(c.name, 100);
    Json p = params(l);
    p[Json::json_pointer(c.path)] = c.value;
    const Json answer = send(command("strategy", l.margin.strategy_id, p));
    EXPECT_EQ(answer.value("success", Json()), false) << text(answer);
    EXPECT_EQ(answer.value("code", Json()), c.code) << text(answer);
    EXPECT_TRUE(orders_of(exchange(), l.margin).empty());
  }
}

// The margin sale borrows the coin the account lacks, the perpetual buys
// the same coin, and the stop pays back what was borrowed and not sold.
TEST_F(HedgeEndToEnd, AnOpeningBorrowsSellsOnMarginAndBuysThePerpetual) {
  const HedgeLegs l = legs("hopen", 100);
  exchange().set_price(l.margin.identifier, 102);
  const std::size_t from = host().frame_count();
  start(l.margin, params(l));
  const Json info = wait_record(host(), l.margin.strategy_id, "info", [](const Json&) { return true; }, from);
  ASSERT_FALSE(info.is_null());
  const auto sold = [&] {
    for (const SimOrder& o : exchange().orders()) {
      if (o.identifier == l.margin.identifier && o.side == "sell" && o.filled > 0) return o.filled;
    }
    return 0.0;
  };
  const auto long_size = [&] { return exchange().position(l.swap.identifier, "both", l.swap.key).size; };
  ASSERT_TRUE(eventually([&] { return sold() > 0 && long_size() > 0; }, 60000ms))
      << "sold " << sold() << " long " << long_size() << " frames " << strategy_frames(l.margin.strategy_id, from);
  // 100 USDT at 102 is 0.98 coin at the margin pair's 3 places, 9.8 sheets.
  EXPECT_DOUBLE_EQ(sold(), 0.98);
  EXPECT_DOUBLE_EQ(long_size(), 9.8);
  // The loan is the short: borrowed before the sale, which sold all of it.
  EXPECT_DOUBLE_EQ(exchange().margin_asset(l.margin.coin, l.margin.key).borrowed, 0.98);
  const Json borrowed = wait_user_log(host(), l.margin.strategy_id, "borrowCoin", from);
  EXPECT_FALSE(borrowed.is_null());
  EXPECT_EQ(orders_of(exchange(), l.swap).size(), 1u);
  stop(l.margin);
}

}  // namespace
