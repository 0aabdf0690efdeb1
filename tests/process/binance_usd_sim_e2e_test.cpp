// The Binance USD-M data-access object of the engine binary against the
// simulated exchange behind the test host: the factory's choice for the key,
// the account configuration, orders by position mode, and the position and
// futures wallet read back as the object caches them, while the test moves
// the price. Each case trades on an account of its own, as the position and
// balance replies are shared per API key across the process.
//
// Beside it, the spot pair and the perpetual side by side, as a spread
// between the two markets reads them: the top, age and source of each book
// on the host's data server, the perpetual's funding, and resting orders
// filled in part and then whole on command; and the three pairs of a
// triangle in one strategy, a spot pair quoted in BTC on one key and two
// perpetuals on another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/json_util.h"
#include "support/probe_script.h"
#include "support/sim_exchange.h"
#include "support/test_host.h"

using lib::Json;
using support::SimExchange;
using support::SimPair;
using support::TestHost;
using namespace std::chrono_literals;

namespace {

constexpr const char* SWAP = "eth_usdt_swap:binance";
constexpr const char* BTC_SWAP = "btc_usdt_swap:binance";
constexpr const char* ETH_BTC = "eth_btc:binance";

std::string text(const Json& value) { return lib::json_util::encode(value, "?"); }

Json step(const char* op, Json fields = Json::object()) { return support::probe_step(op, std::move(fields)); }

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 15000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

double number(const Json& value) { return value.is_number() ? value.get<double>() : -1e300; }

class BinanceUsdSimEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    exchange_ = std::make_unique<SimExchange>();
    // The probe strategy's own pair.
    SimPair spot;
    spot.identifier = "btc_usdt:binance";
    spot.symbol = "BTCUSDT";
    spot.coin = "BTC";
    spot.currency = "USDT";
    exchange_->add_pair(spot);
    SimPair swap;
    swap.identifier = SWAP;
    swap.symbol = "ETHUSDT";
    swap.coin = "ETH";
    swap.currency = "USDT";
    swap.trade_type = "swap";
    swap.amount_precision = 0;
    swap.amount_min = 1;
    swap.contract_value = 0.1;
    swap.maker_fee = 0.0002;
    swap.taker_fee = 0.0005;
    exchange_->add_pair(swap);
    exchange_->set_price(SWAP, 2000);
    // A perpetual of the spot pair's own symbol, as the two legs of a spread are.
    SimPair btc_swap = swap;
    btc_swap.identifier = BTC_SWAP;
    btc_swap.symbol = "BTCUSDT";
    btc_swap.coin = "BTC";
    btc_swap.contract_value = 0.01;
    exchange_->add_pair(btc_swap);
    exchange_->set_price(BTC_SWAP, 30000);
    // A spot pair quoted in BTC, whose coins the two perpetuals settle.
    exchange_->add_pair(support::coin_quoted_pair("eth", "btc"));
    exchange_->set_price(ETH_BTC, 0.05);
    host_ = support::launch_probe_engine(*exchange_, "e2e-binance-usd-sim");
  }
  static void TearDownTestSuite() {
    host_.reset();
    exchange_.reset();
  }

  void SetUp() override { ASSERT_TRUE(host_ && host_->connected()) << "the engine did not come up"; }

  SimExchange& exchange() { return *exchange_; }
  TestHost& host() { return *host_; }

  // A futures account of its own: 1000 USDT at leverage 10.
  void fund(const char* key, bool hedge) {
    exchange().set_futures_balance("USDT", 1000, key);
    exchange().set_leverage(SWAP, 10, key);
    exchange().set_hedge_mode(hedge, key);
  }

  Json run_script(const Json& strategy_id, const Json& script) {
    return support::run_probe_script(*host_, strategy_id, script, "btc_usdt:binance", 30000ms);
  }

 private:
  static inline std::unique_ptr<SimExchange> exchange_;
  static inline std::unique_ptr<TestHost> host_;
};

Json usd_steps(const char* key) {
  return Json::array({step("account_dao", {{"identifier", SWAP}, {"api_key_id", key}, {"as", "usd"}}),
                      step("init_account_conf", {{"dao", "usd"}})});
}

void add(Json& script, Json more) {
  for (Json& one : more) script.push_back(std::move(one));
}

Json place(const char* verb, double price, int amount, const char* as) {
  return step("place", {{"dao", "usd"}, {"verb", verb}, {"price", price}, {"amount", amount}, {"as", as}});
}

TEST_F(BinanceUsdSimEndToEnd, AOneWayPositionAndWalletFollowTheFillsTheObjectReads) {
  fund("key-usd", false);
  Json script = usd_steps("key-usd");
  add(script, Json::array({place("taker_open_long", 2000, 10, "open"), place("maker_close_long", 2050, 4, "close"),
                           step("futures_account", {{"dao", "usd"}}),
                           step("wait_finished", {{"dao", "usd"}, {"order", "close"}, {"tries", 300}, {"every_ms", 20}}),
                           step("futures_account", {{"dao", "usd"}})}));
  // The closing order fills once the engine has looked at it resting.
  std::atomic<bool> moved{false};
  std::thread mover([&] {
    // After the wallet was read twice (the cache, then the free margin).
    if (eventually([&] { return exchange().asked("balance") >= 2 && exchange().asked("getOrder") >= 1; })) {
      exchange().set_price(SWAP, 2050);
      moved = true;
    }
  });
  const Json results = run_script("usd-one-way", script);
  mover.join();
  ASSERT_TRUE(moved);
  ASSERT_EQ(results.size(), script.size());

  EXPECT_EQ(text(results[0]), R"({"account_type": "normal", "class": "BinanceV1UsdDao", "extra": {}})");
  EXPECT_EQ(text(results[1]), R"({"result": true, "position_mode": "both"})");
  EXPECT_EQ(results[2].value("code", Json()), 200) << text(results[2]);
  EXPECT_EQ(results[3].value("code", Json()), 200) << text(results[3]);
  // 10 sheets long at 2000, 4 of them held by the reduce-only close; wallet
  // 1000 less the taker fee, margin 10 x 0.1 x 2000 / 10.
  const Json& before = results[4];
  EXPECT_EQ(text(before["position"]), R"({"long": {"total": 10.0, "free": 6.0, "averagePrice": 2000.0}, )"
                                      R"("short": {"total": 0, "free": 0, "averagePrice": 0}})");
  EXPECT_EQ(text(before["balance"]), R"({"usdt": {"total": 999.0, "free": 799.0, "unrealisedPnl": 0.0}})");
  EXPECT_EQ(before.value("margin_free", Json()), 799.0);

  EXPECT_EQ(results[5].value("state", Json()), "closed") << text(results[5]);
  EXPECT_EQ(results[5].value("filled", Json()), 4.0) << text(results[5]);
  // 4 closed 50 up, less the maker fee; the 6 left 50 up at 2050.
  const Json& after = results[6];
  EXPECT_TRUE(after.value("position_read", false) && after.value("balance_read", false)) << text(after);
  EXPECT_EQ(text(after["position"]["long"]), R"({"total": 6.0, "free": 6.0, "averagePrice": 2000.0})");
  EXPECT_NEAR(number(after["balance"]["usdt"]["total"]), 1000 - 1 + 20 - 0.164, 1e-9) << text(after);
  EXPECT_NEAR(number(after["balance"]["usdt"]["unrealisedPnl"]), 30, 1e-9) << text(after);
  EXPECT_NEAR(number(after["margin_free"]), 1018.836 + 30 - 120, 1e-9) << text(after);
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

TEST_F(BinanceUsdSimEndToEnd, AHedgeAccountsSidesComeBackApart) {
  fund("key-hedge", true);
  exchange().set_price(SWAP, 2000);
  Json script = usd_steps("key-hedge");
  add(script, Json::array({place("taker_open_long", 2010, 3, "long"), place("taker_open_short", 1990, 2, "short"),
                           step("futures_account", {{"dao", "usd"}})}));
  const Json results = run_script("usd-hedge", script);
  ASSERT_EQ(results.size(), script.size());
  EXPECT_EQ(text(results[1]), R"({"result": true, "position_mode": "dual"})");
  EXPECT_EQ(results[2].value("code", Json()), 200) << text(results[2]);
  EXPECT_EQ(results[3].value("code", Json()), 200) << text(results[3]);
  EXPECT_EQ(text(results[4]["position"]), R"({"long": {"total": 3.0, "free": 3.0, "averagePrice": 2000.0}, )"
                                          R"("short": {"total": 2.0, "free": 2.0, "averagePrice": 2000.0}})");
  const auto orders = exchange().orders();
  ASSERT_GE(orders.size(), 2u);
  EXPECT_EQ(orders[orders.size() - 2].position_side, "long");
  EXPECT_EQ(orders.back().position_side, "short");
  EXPECT_FALSE(orders.back().reduce_only);
}

// ---- the two markets side by side

constexpr const char* SPOT = "btc_usdt:binance";

// The steps that build the object of `identifier` under `key` as "d": the
// spot one through the factory, the perpetual's with its account set up.
Json object_steps(const char* identifier, const char* key) {
  if (std::string(identifier) == SPOT) {
    return Json::array(
        {step("get_dao", {{"identifier", identifier}, {"api_key_id", key}, {"binding", true}, {"as", "d"}})});
  }
  return Json::array({step("account_dao", {{"identifier", identifier}, {"api_key_id", key}, {"as", "d"}}),
                      step("init_account_conf", {{"dao", "d"}})});
}

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(BinanceUsdSimEndToEnd, EachBooksSetTopSourceAndAgeAndTheFundingReachTheObjects) {
  support::SimPriceFeed feed(exchange());
  const auto pointed = host().send_command(Json{{"method", "data_server"}, {"port", feed.port()}});
  ASSERT_TRUE(pointed && pointed->value("success", Json()) == true) << (pointed ? text(*pointed) : "no answer");
  fund("key-book", false);
  exchange().set_balance("USDT", 1000, "key-book");
  const std::int64_t stale_time = wall_ms() - 60000;
  const std::int64_t next_funding = wall_ms() / 1000 * 1000 + 3600000;
  exchange().set_funding(BTC_SWAP, -0.00035, next_funding);

  struct Case {
    const char* identifier;
    double bid;
    double ask;
    const char* source;  // "": none
    bool frozen;         // a minute old
    double bid_after;    // the top once unfrozen
    double ask_after;
  };
  const std::vector<Case> cases = {
      {SPOT, 30000.5, 30001.25, "market", false, 30002, 30002.5},
      {BTC_SWAP, 29990.5, 30010.25, "", true, 29995, 30005},
  };
  for (const Case& c : cases) {
    exchange().set_book(c.identifier, c.bid, c.ask);
    exchange().set_book_source(c.identifier, c.source);
    if (c.frozen) exchange().freeze_book(c.identifier, stale_time);
  }
  std::atomic<bool> done{false};
  std::thread publisher([&] {
    while (!done) {
      feed.publish();
      std::this_thread::sleep_for(20ms);
    }
  });
  // One script per pair: its object, its book (fresh within 5 s?), and the perpetual's funding.
  auto read = [&](const Case& c, std::int64_t since, const char* id) {
    Json script = object_steps(c.identifier, "key-book");
    script.push_back(step("book", {{"dao", "d"}, {"since", since}, {"timeout", 5000}, {"tries", 400}, {"every_ms", 20}}));
    if (std::string(c.identifier) == BTC_SWAP) script.push_back(step("fund_ratio", {{"dao", "d"}}));
    const Json results = run_script(id, script);
    EXPECT_EQ(results.size(), script.size());
    return results;
  };
  const std::int64_t before = wall_ms();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    const Json results = read(c, 0, c.frozen ? "book-frozen" : "book-live");
    if (results.empty()) continue;
    const Json& book = results[c.identifier == std::string(SPOT) ? 1 : 2];
    ASSERT_TRUE(book.is_object()) << text(book);
    EXPECT_EQ(book["bids"][0][0], c.bid) << text(book);
    EXPECT_EQ(book["asks"][0][0], c.ask) << text(book);
    EXPECT_EQ(book["source"], *c.source ? Json(c.source) : Json(nullptr)) << text(book);
    if (c.frozen) {
      EXPECT_EQ(book["time"], stale_time) << text(book);
    } else {
      EXPECT_GE(book["time"].get<std::int64_t>(), before - 1000) << text(book);
    }
    EXPECT_EQ(book["fresh"], !c.frozen) << text(book);
    if (std::string(c.identifier) == BTC_SWAP) {
      EXPECT_EQ(text(results.back()), text(Json{{"fund_ratio", -0.00035}, {"fund_time", next_funding}}));
    }
  }

  // Unfrozen and moved: both books are current again, the funding as set anew.
  exchange().set_funding(BTC_SWAP, 0.0002, next_funding + 28800000);
  const std::int64_t thawed = wall_ms();
  for (const Case& c : cases) {
    exchange().unfreeze_book(c.identifier);
    exchange().set_book(c.identifier, c.bid_after, c.ask_after);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.identifier) + " unfrozen");
    const Json results = read(c, thawed, c.frozen ? "book-thawed" : "book-moved");
    if (results.empty()) continue;
    const Json& book = results[c.identifier == std::string(SPOT) ? 1 : 2];
    ASSERT_TRUE(book.is_object()) << text(book);
    EXPECT_EQ(book["bids"][0][0], c.bid_after) << text(book);
    EXPECT_EQ(book["asks"][0][0], c.ask_after) << text(book);
    EXPECT_GE(book["time"].get<std::int64_t>(), thawed) << text(book);
    EXPECT_EQ(book["fresh"], true) << text(book);
    if (std::string(c.identifier) == BTC_SWAP) {
      EXPECT_EQ(text(results.back()), text(Json{{"fund_ratio", 0.0002}, {"fund_time", next_funding + 28800000}}));
    }
  }
  done = true;
  publisher.join();
  for (const Case& c : cases) exchange().clear_book(c.identifier);
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

TEST_F(BinanceUsdSimEndToEnd, ARestingOrderFilledOnCommandReadsPartThenWholeOnEitherMarket) {
  exchange().set_price(SPOT, 100);
  exchange().set_price(BTC_SWAP, 30000);
  exchange().set_balance("USDT", 1000, "key-spot-fill");
  fund("key-usd-fill", false);
  struct Case {
    const char* identifier;
    const char* key;
    double price;
    Json amount;
    double part;
    double part_at;  // a better price than the limit for the part
  };
  const std::vector<Case> cases = {
      {SPOT, "key-spot-fill", 95, "0.01", 0.004, 94.5},
      {BTC_SWAP, "key-usd-fill", 29900, 10, 4, 29850},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    const bool spot = std::string(c.identifier) == SPOT;
    const std::size_t at = spot ? 1 : 2;  // the first result after the object's
    Json script = object_steps(c.identifier, c.key);
    script.push_back(step("place", {{"dao", "d"}, {"verb", "maker_open_long"}, {"price", c.price}, {"amount", c.amount}}));
    const Json placed = run_script(std::string("fill-place-") + c.key, script);
    ASSERT_EQ(placed.size(), script.size());
    ASSERT_EQ(placed[at].value("code", Json()), 200) << text(placed[at]);
    const Json order_id = placed[at]["order"]["order_id"];
    ASSERT_TRUE(order_id.is_number_integer()) << text(placed[at]);
    const std::int64_t id = order_id.get<std::int64_t>();
    // Both legs share the symbol: each placement lands on its own market.
    ASSERT_TRUE(exchange().order(id));
    EXPECT_EQ(exchange().order(id)->identifier, c.identifier);

    auto read = [&](const char* name) {
      Json steps = object_steps(c.identifier, c.key);
      steps.push_back(step("get_order", {{"dao", "d"}, {"order_id", order_id}}));
      steps.push_back(spot ? step("balance", {{"dao", "d"}}) : step("futures_account", {{"dao", "d"}}));
      Json results = run_script(std::string(name) + c.key, steps);
      EXPECT_EQ(results.size(), steps.size());
      return results;
    };
    ASSERT_TRUE(exchange().fill_order(id, c.part, c.part_at));
    const Json part = read("fill-part-");
    ASSERT_GT(part.size(), at + 1);
    EXPECT_EQ(part[at].value("state", Json()), "partial_filled") << text(part[at]);
    EXPECT_NEAR(number(part[at]["filled"]), c.part, 1e-12) << text(part[at]);
    EXPECT_NEAR(number(part[at]["average_price"]), c.part_at, 1e-9) << text(part[at]);

    // More than remains: the rest fills at the limit and the order ends.
    ASSERT_TRUE(exchange().fill_order(id, c.part * 10));
    const Json whole = read("fill-whole-");
    ASSERT_GT(whole.size(), at + 1);
    const double amount = spot ? 0.01 : 10;
    EXPECT_EQ(whole[at].value("state", Json()), "closed") << text(whole[at]);
    EXPECT_NEAR(number(whole[at]["filled"]), amount, 1e-12) << text(whole[at]);
    const double average = (c.part * c.part_at + (amount - c.part) * c.price) / amount;
    EXPECT_NEAR(number(whole[at]["average_price"]), average, 1e-9) << text(whole[at]);
    EXPECT_EQ(exchange().fills(id).size(), 2u);
    if (spot) {
      // 0.01 less the maker fee; 1000 less the value paid.
      const Json& balance = whole[at + 1];
      EXPECT_NEAR(number(balance["coin"]["total"]), 0.00999, 1e-12) << text(balance);
      EXPECT_NEAR(number(balance["currency"]["total"]), 1000 - (0.004 * 94.5 + 0.006 * 95), 1e-9) << text(balance);
    } else {
      const Json& account = whole[at + 1];
      EXPECT_NEAR(number(account["position"]["long"]["total"]), 10, 1e-9) << text(account);
      EXPECT_NEAR(number(account["position"]["long"]["averagePrice"]), average, 1e-9) << text(account);
    }
  }
}

// ---- a triangle's pairs in one strategy

// ETH/BTC on a spot key settles in BTC; the ETH and BTC perpetuals on one
// futures key keep a position each, read apart by their own objects, and
// share the key's wallet.
TEST_F(BinanceUsdSimEndToEnd, ASpotPairQuotedInBtcAndTwoPerpetualsOnOneKeyServeOneStrategy) {
  for (const char* identifier : {ETH_BTC, SWAP, BTC_SWAP}) exchange().clear_book(identifier);
  exchange().set_price(ETH_BTC, 0.05);
  exchange().set_price(SWAP, 2000);
  exchange().set_price(BTC_SWAP, 30000);
  exchange().set_balance("BTC", 1, "key-tri-spot");
  exchange().set_balance("ETH", 0.3, "key-tri-spot");
  exchange().set_futures_balance("USDT", 1000, "key-tri-usd");
  exchange().set_leverage(SWAP, 10, "key-tri-usd");
  exchange().set_leverage(BTC_SWAP, 10, "key-tri-usd");
  auto on = [](const char* dao, Json fields) {
    fields["dao"] = dao;
    return fields;
  };
  Json script = Json::array(
      {step("get_dao", {{"identifier", ETH_BTC}, {"api_key_id", "key-tri-spot"}, {"binding", true}, {"as", "spot"}}),
       step("account_dao", {{"identifier", SWAP}, {"api_key_id", "key-tri-usd"}, {"as", "eth"}}),
       step("init_account_conf", {{"dao", "eth"}}),
       step("account_dao", {{"identifier", BTC_SWAP}, {"api_key_id", "key-tri-usd"}, {"as", "btc"}}),
       step("init_account_conf", {{"dao", "btc"}}),
       // 5: a limit buy the price crosses, then a market sell.
       step("place", on("spot", {{"verb", "taker_open_long"}, {"price", 0.0502}, {"amount", "0.5"}, {"as", "buy"}})),
       step("place", on("spot", {{"verb", "market_close_long"}, {"amount", "0.2"}, {"as", "sell"}})),
       step("wait_finished", on("spot", {{"order", "buy"}, {"tries", 300}, {"every_ms", 20}})),
       step("wait_finished", on("spot", {{"order", "sell"}, {"tries", 300}, {"every_ms", 20}})),
       step("balance", {{"dao", "spot"}}),
       // 10: a short on one perpetual, a long on the other.
       step("place", on("eth", {{"verb", "taker_open_short"}, {"price", 1990}, {"amount", 10}, {"as", "short"}})),
       step("place", on("btc", {{"verb", "taker_open_long"}, {"price", 30100}, {"amount", 3}, {"as", "long"}})),
       step("futures_account", {{"dao", "eth"}}),
       step("futures_account", {{"dao", "btc"}})});
  const Json results = run_script("tri-pairs", script);
  ASSERT_EQ(results.size(), script.size());

  EXPECT_EQ(results[0].value("symbol", Json()), "ETHBTC") << text(results[0]);
  EXPECT_EQ(results[1].value("class", Json()), "BinanceV1UsdDao") << text(results[1]);
  EXPECT_EQ(results[3].value("class", Json()), "BinanceV1UsdDao") << text(results[3]);
  for (std::size_t i : {5u, 6u, 10u, 11u}) EXPECT_EQ(results[i].value("code", Json()), 200) << i << ": " << text(results[i]);
  // The buy paid 0.025 BTC and its fee in ETH; the sell brought 0.01 BTC less its fee in BTC.
  const Json& bought = results[7];
  EXPECT_EQ(bought.value("state", Json()), "closed") << text(bought);
  EXPECT_NEAR(number(bought["average_price"]), 0.05, 1e-12) << text(bought);
  EXPECT_NEAR(number(bought["fee"]), -0.0005, 1e-12) << text(bought);
  EXPECT_EQ(bought.value("fee_type", Json()), 2) << text(bought);
  const Json& sold = results[8];
  EXPECT_EQ(sold.value("state", Json()), "closed") << text(sold);
  EXPECT_NEAR(number(sold["cost"]), 0.01, 1e-12) << text(sold);
  EXPECT_NEAR(number(sold["fee"]), -0.00001, 1e-12) << text(sold);
  EXPECT_EQ(sold.value("fee_type", Json()), 1) << text(sold);
  const Json& balance = results[9];
  EXPECT_NEAR(number(balance["coin"]["total"]), 0.3 + 0.5 - 0.0005 - 0.2, 1e-12) << text(balance);
  EXPECT_NEAR(number(balance["currency"]["total"]), 1 - 0.025 + 0.01 - 0.00001, 1e-12) << text(balance);

  // Each object reads its own perpetual's position from the key's one list,
  // and both the one wallet: less the fees of 2000 and 900 USDT of fills
  // and the margins at leverage 10.
  const Json& eth = results[12];
  const Json& btc = results[13];
  EXPECT_EQ(text(eth["position"]), R"({"long": {"total": 0, "free": 0, "averagePrice": 0}, )"
                                   R"("short": {"total": 10.0, "free": 10.0, "averagePrice": 2000.0}})");
  EXPECT_EQ(text(btc["position"]), R"({"long": {"total": 3.0, "free": 3.0, "averagePrice": 30000.0}, )"
                                   R"("short": {"total": 0, "free": 0, "averagePrice": 0}})");
  for (const Json* account : {&eth, &btc}) {
    EXPECT_NEAR(number((*account)["balance"]["usdt"]["total"]), 1000 - 1 - 0.45, 1e-9) << text(*account);
    EXPECT_NEAR(number((*account)["margin_free"]), 998.55 - 200 - 90, 1e-9) << text(*account);
  }
  EXPECT_DOUBLE_EQ(exchange().position(SWAP, "both", "key-tri-usd").size, -10);
  EXPECT_DOUBLE_EQ(exchange().position(BTC_SWAP, "both", "key-tri-usd").size, 3);
  // The spot key trades no contract, the futures key no spot pair.
  EXPECT_TRUE(exchange().positions("key-tri-spot").empty());
  for (const support::SimOrder& order : exchange().orders()) {
    if (order.account == "key-tri-spot") {
      EXPECT_EQ(order.identifier, ETH_BTC);
    } else if (order.account == "key-tri-usd") {
      EXPECT_NE(order.identifier, ETH_BTC);
    }
  }
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

}  // namespace
