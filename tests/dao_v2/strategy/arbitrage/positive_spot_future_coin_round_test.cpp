// The opening and closing rounds of the positive coin-margined arbitrage on
// the arbitrage's scripted legs: the perpetual counted in USD (one contract
// worth 100 USD, whole contracts, at least one) sells to open, the spot pair
// buys. Every order the legs place fills at its own price and size unless a
// test scripts otherwise; coin moves between the wallets answer as scripted.
#include "dao_v2/strategy/arbitrage/positive_spot_future_coin.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "lib/value_text.h"
#include "support/arbitrage_fixture.h"
#include "support/arbitrage_round_fixture.h"
#include "support/fake_order_dao.h"

namespace {

using dao_v2::strategy::arbitrage::positive_spot_future_coin::PositiveSpotFutureCoin;
using lib::Json;
using support::arbitrage_round_fixture::fill_each_order;
using support::arbitrage_round_fixture::Kind;
using support::arbitrage_round_fixture::number;
using support::arbitrage_round_fixture::Placed;
using support::arbitrage_round_fixture::placed_on;
using support::arbitrage_round_fixture::Side;
using support::fake_order_dao::FakeOrderDao;

// Transfer answers: done, refused, and a request lost on the way.
bool moved(double) { return true; }
bool refused(double) { return false; }
bool lost(double) { throw exceptions::common_exception::CommonException({.message = "network", .code = 10001}); }

class CoinRoundTest : public support::arbitrage_fixture::ArbitrageFixture {
 protected:
  void SetUp() override {
    ArbitrageFixture::SetUp();
    fresh();
  }
  // A strategy holding nothing with a budget of 1000 on the spot leg, both
  // legs "over", on separate accounts unless `one_account`.
  void fresh(bool one_account = false) {
    for (FakeOrderDao* leg : {static_cast<FakeOrderDao*>(dao.get()), static_cast<FakeOrderDao*>(future_dao.get())}) {
      leg->placed.clear();
      leg->order_replies.clear();
    }
    dao->transfer_replies.clear();
    dao->transfers.clear();
    // A lost move leaves the spot wallet's object unhealthy for a while.
    dao->transfer_state = true;
    channel->logs.clear();
    channel->states.clear();
    future_dao->position_ok = true;
    future_dao->margin_free_balance = Json(100000);
    future_dao->leverage_reply = Json(1);
    future_dao->cache_leverage_data = Json::object();
    future_dao->coin_key = "btc";
    future_dao->currency_key = "usd";
    future_dao->balance_key = "btc";
    coin = bare_kind<PositiveSpotFutureCoin>(false);
    swap_order = std::make_shared<support::future_grid_fixture::ScriptedSwapOrder>(
        std::weak_ptr<void>(), channel, support::arbitrage_fixture::SWAP_ID, std::string("key-1"),
        std::string("quant:arb"), nullptr, std::nullopt, std::nullopt);
    swap_order->record = support::future_grid_fixture::coin_margined_record();
    swap_order->set_engine_context(runner->engine);
    swap_order->fake_dao = future_dao;
    run(swap_order->init());
    coin->secondary_order = swap_order;
    coin->is_transfer = one_account;
    order->retry_sleep_time = 0.5;
    swap_order->retry_sleep_time = 0.5;
    contract() = Json{{"currency", "0"}, {"priceType", "over"}};
    spot() = Json{{"currency", "1000"}, {"priceType", "over"}};
    set_free_balance(10000, 0);
    set_books(100, 100, 100, 100);
    fill_each_order(*dao, "s");
    fill_each_order(*future_dao, "c");
  }
  Json& contract() { return coin->secondary_config; }
  Json& spot() { return coin->primary_config; }
  std::shared_ptr<void> kept_alive() const override { return coin; }

  void open(double contract_price = 100, double spot_price = 100) {
    run(coin->_open(swap_order, contract(), order, spot(), contract_price, spot_price, std::nullopt));
  }
  Json close(double contract_price = 100, double spot_price = 100) {
    return run(coin->_close(swap_order, contract(), order, spot(), contract_price, spot_price, std::nullopt));
  }
  // The host's log keys of the round, without the order lines.
  std::vector<std::string> round_keys() const {
    std::vector<std::string> out;
    for (const auto& sent : channel->logs) {
      const std::string key = sent.data.value("log_key", "");
      if (key != "createOrder" && key != "orderDetails") out.push_back(key);
    }
    return out;
  }
  // `sheets` contracts short at 100 (a coin each) and `coins` on spot.
  void hold(double sheets, double coins) {
    contract() = Json{{"currency", "0"},
                      {"priceType", "over"},
                      {"trade", std::to_string(sheets * 100)},
                      {"amount", std::to_string(sheets)},
                      {"sheet", std::to_string(sheets)},
                      {"price", "100"}};
    spot() = Json{{"currency", "1000"},      {"priceType", "over"},          {"trade", std::to_string(coins * 100)},
                  {"amount", std::to_string(coins)}, {"sheet", std::to_string(coins)}, {"fee", "0"},
                  {"price", "100"}};
    future_dao->set_position(0, 0, sheets, sheets);
    set_free_balance(10000, coins);
  }

  std::shared_ptr<PositiveSpotFutureCoin> coin;
};

// A round of 200 (twice the contract's minimum of one contract, 100 USD)
// sells two contracts whatever the contract's price; the spot leg buys that
// value in coins. Takers go at once, a maker leg first.
TEST_F(CoinRoundTest, AnOpeningSellsContractsOfTheRoundsValue) {
  struct Case {
    const char* contract_type;
    const char* spot_type;
    double price;
    std::vector<Placed> contract_orders;
    std::vector<Placed> spot_orders;
  };
  const std::vector<Case> cases = {
      {"over", "over", 100, {{Side::sell, Kind::limit, false, 99.9, 2}}, {{Side::buy, Kind::limit, false, 100.11, 1.999}}},
      {"over", "over", 200, {{Side::sell, Kind::limit, false, 199.8, 2}}, {{Side::buy, Kind::limit, false, 200.21, 0.9995}}},
      {"market", "market", 100, {{Side::sell, Kind::limit, false, 99.5, 2}}, {{Side::buy, Kind::limit, false, 100.5, 2}}},
      {"maker", "over", 100, {{Side::sell, Kind::maker, false, 100.01, 2}}, {{Side::buy, Kind::limit, false, 100.11, 1.999}}},
      {"over", "maker", 100, {{Side::sell, Kind::limit, false, 99.9, 2}}, {{Side::buy, Kind::maker, false, 99.99, 2.0002}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.contract_type) + "/" + c.spot_type + " at " + std::to_string(c.price));
    fresh();
    contract()["priceType"] = c.contract_type;
    spot()["priceType"] = c.spot_type;
    set_books(c.price, c.price, c.price, c.price);
    open(c.price, c.price);
    EXPECT_EQ(placed_on(*future_dao), c.contract_orders);
    EXPECT_EQ(placed_on(*dao), c.spot_orders);
    EXPECT_EQ(round_keys(), (std::vector<std::string>{"openStart", "openFinish"}));
    EXPECT_EQ(contract()["sheet"], Json(lib::value_text::double_repr(c.contract_orders[0].amount)));
    EXPECT_TRUE(dao->transfers.empty());
    // The capital in use is the spot leg's value.
    EXPECT_EQ(coin->used_trade, number(spot()["trade"]));
  }
}

// The round's size: a budget that holds at most one round and one minimum
// more is emptied now, and the spot leg makes up the value it lags behind
// the contract (the contract leg sells the round's value alone).
TEST_F(CoinRoundTest, AnOpeningTakesTheRestOfTheBudgetAndCatchesTheSpotLegUp) {
  struct Case {
    const char* name;
    Json contract;
    Json spot;
    double contracts;
    double spot_value;
  };
  const std::vector<Case> cases = {
      {"the rest of the budget", Json{{"priceType", "over"}}, Json{{"currency", "300"}, {"priceType", "over"}}, 3,
       300},
      // 150 booked on the contract, 1.2 coins at 100 on spot: 30 behind.
      {"a spot leg behind", Json{{"priceType", "over"}, {"trade", "150"}},
       Json{{"currency", "1000"}, {"priceType", "over"}, {"amount", "1.2"}, {"price", "100"}}, 2, 230},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    contract() = c.contract;
    spot() = c.spot;
    open();
    ASSERT_EQ(future_dao->placed.size(), 1u);
    EXPECT_EQ(number(future_dao->placed[0].amount), c.contracts);
    ASSERT_EQ(dao->placed.size(), 1u);
    // The spot taker buys at the book's 100.05.
    EXPECT_NEAR(number(dao->placed[0].amount) * 100.05, c.spot_value, 0.01);
  }
}

// Rounds that cannot be placed end before any order or line.
TEST_F(CoinRoundTest, AnOpeningWithoutRoomPlacesNothing) {
  struct Case {
    const char* name;
    std::function<void()> set;
  };
  const std::vector<Case> cases = {
      {"no minimum on either pair",
       [this] {
         swap_order->min_amount.reset();
         swap_order->min_cost.reset();
         order->min_amount.reset();
         order->min_cost.reset();
       }},
      {"a budget left below one minimum", [this] { spot()["currency"] = "90"; }},
      {"spot funds short for a regular round", [this] { set_free_balance(150, 0); }},
      {"contract margin below one minimum", [this] { future_dao->margin_free_balance = Json(0.5); }},
      {"no spot funds to read", [this] { dao->cache_balance_data.erase("usdt"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    c.set();
    open();
    EXPECT_TRUE(future_dao->placed.empty());
    EXPECT_TRUE(dao->placed.empty());
    EXPECT_TRUE(round_keys().empty());
  }
}

// On one account the spot leg buys first and its coins (fee counted in) go
// to the contract wallet before the short is sold; the contract's margin is
// not consulted.
TEST_F(CoinRoundTest, AnOpeningOnOneAccountMovesTheBoughtCoinsBeforeTheShort) {
  struct Case {
    const char* name;
    std::vector<bool (*)(double)> replies;
    double coins_before;
    std::vector<double> coins_after;  // the spot wallet's total after each failed move
    bool short_sold;
  };
  const std::vector<Case> cases = {
      {"lost on the way, nothing known before", {lost}, 0, {}, false},
      {"moved at once", {moved}, 5, {}, true},
      {"refused twice, then moved", {refused, refused, moved}, 5, {5, 5}, true},
      // 99.5 % of the coins left the spot wallet: moved.
      {"lost on the way, the coins gone", {lost}, 2, {0.01}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(true);
    future_dao->margin_free_balance = Json(0);  // not asked on one account
    dao->cache_balance_data["btc"] = Json{{"total", c.coins_before}, {"free", c.coins_before}};
    std::size_t failed = 0;
    for (bool (*reply)(double) : c.replies) {
      dao->transfer_replies.push_back([this, reply, &failed, &c](double amount) {
        if (reply != moved && failed < c.coins_after.size()) {
          dao->cache_balance_data["btc"]["total"] = c.coins_after[failed++];
        }
        return reply(amount);
      });
    }
    const double started = time.now();
    open();
    // 2.0 coins bought at 100 less the coin fee of 0.002.
    EXPECT_EQ(placed_on(*dao), (std::vector<Placed>{{Side::buy, Kind::limit, false, 100.11, 1.999}}));
    ASSERT_EQ(dao->transfers.size(), c.replies.size());
    // The 1.999 coins bought less their coin fee of 0.001999.
    for (const double asked : dao->transfers) EXPECT_DOUBLE_EQ(asked, 1.997001);
    EXPECT_GE(time.now() - started, static_cast<double>(c.replies.size() - 1));
    const std::vector<Json> transfer_lines = logs_of("transfer");
    ASSERT_EQ(transfer_lines.size(), 1u);
    if (c.short_sold) {
      EXPECT_EQ(placed_on(*future_dao), (std::vector<Placed>{{Side::sell, Kind::limit, false, 99.9, 2}}));
      const std::vector<std::string> lost_line = c.replies[0] == lost ? std::vector<std::string>{"transferFail"}
                                                                      : std::vector<std::string>{};
      std::vector<std::string> keys{"openStart", "transfer"};
      keys.insert(keys.end(), lost_line.begin(), lost_line.end());
      keys.push_back("openFinish");
      EXPECT_EQ(round_keys(), keys);
    } else {
      EXPECT_TRUE(future_dao->placed.empty());
      EXPECT_EQ(round_keys(),
                (std::vector<std::string>{"openStart", "transfer", "transferFail", "transferUnknown"}));
      const Json unknown = logs_of("transferUnknown")[0];
      EXPECT_EQ(unknown.value("log_type", ""), "error");
      EXPECT_EQ(unknown["params"]["op"], "open");
      EXPECT_EQ(unknown["params"]["balance_key"], "USD");
      // No opening finish: the bought coins stay unbooked in used_trade.
      EXPECT_EQ(coin->used_trade, 0);
    }
    EXPECT_EQ(states(), std::vector<std::string>{"start"});
  }
}

// The move is cut to the spot wallet's coins; the line names what was bought.
TEST_F(CoinRoundTest, AnOpeningMoveIsCutToTheSpotWalletsCoins) {
  fresh(true);
  dao->cache_balance_data["btc"] = Json{{"total", 1.5}, {"free", 1.5}};
  dao->transfer_replies.push_back(moved);
  open();
  ASSERT_EQ(dao->transfers.size(), 1u);
  EXPECT_EQ(dao->transfers[0], 1.5);
  EXPECT_DOUBLE_EQ(number(logs_of("transfer").at(0)["params"]["number"]), 1.997001);
}

// Ten contracts short at 100 against ten coins: a round of 200 buys two
// contracts back and sells their two coins plus what they gained in coin at
// the new price (2 x 100 / 80 - 2 x 100 / 100 = 0.5); the spot leg's book
// loses two coins, its closing totals count all 2.5.
TEST_F(CoinRoundTest, AClosingSellsTheShareWithTheContractsCoinResult) {
  struct Case {
    const char* name;
    double contract_price;
    double coins_sold;
  };
  const std::vector<Case> cases = {
      {"a gain", 80, 2.5},
      {"a loss", 125, 1.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    hold(10, 10);
    set_books(c.contract_price, c.contract_price, 100, 100);
    EXPECT_EQ(close(c.contract_price, 100), Json(true));
    ASSERT_EQ(future_dao->placed.size(), 1u);
    EXPECT_EQ(future_dao->placed[0].side, Side::buy);
    EXPECT_TRUE(future_dao->placed[0].reduce_only);
    EXPECT_EQ(number(future_dao->placed[0].amount), 2);
    ASSERT_EQ(dao->placed.size(), 1u);
    EXPECT_EQ(dao->placed[0].side, Side::sell);
    EXPECT_DOUBLE_EQ(number(dao->placed[0].amount), c.coins_sold);
    EXPECT_EQ(spot()["amount"], "8.0");
    EXPECT_EQ(spot()["closeAmount"], Json(lib::value_text::double_repr(c.coins_sold)));
    EXPECT_EQ(contract()["sheet"], "8.0");
    EXPECT_EQ(round_keys(), (std::vector<std::string>{"closeStart", "closeFinish"}));
  }
}

// A resting contract leg that fills half and is given up on the spread: the
// spot leg sells the matching half of the planned coins (and of the coin
// result), and its book loses half of the planned share.
TEST_F(CoinRoundTest, AClosingFollowsWhatTheRestingLegFilled) {
  hold(10, 10);
  contract()["priceType"] = "maker";
  // The low direction's close wants the ratio at least 0.001; it falls back
  // once the contract order rests.
  coin->current_close_ratio = 0.002;
  fill_each_order(*future_dao, "c", 1, 0.5);
  auto place_half = future_dao->on_place;
  future_dao->on_place = [this, place_half](const support::arbitrage_round_fixture::OrderIntent& intent) {
    coin->current_close_ratio = 0.0;
    return place_half(intent);
  };
  set_books(80, 80, 100, 100);
  EXPECT_EQ(run(coin->_close(swap_order, contract(), order, spot(), 80, 100, 0.001)), Json(true));
  ASSERT_EQ(future_dao->placed.size(), 1u);
  EXPECT_EQ(future_dao->placed[0].kind, Kind::maker);
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_DOUBLE_EQ(number(dao->placed[0].amount), 1.25);
  EXPECT_EQ(spot()["amount"], "9.0");
  EXPECT_EQ(contract()["sheet"], "9.0");
}

// Closings refused on their figures, or on missing figures, place nothing.
TEST_F(CoinRoundTest, AClosingWithoutRoomPlacesNothing) {
  struct Case {
    const char* name;
    std::function<void()> set;
    Json result;
  };
  const std::vector<Case> cases = {
      {"nothing held", [] {}, Json(false)},
      {"fewer free contracts than the round", [this] { future_dao->set_position(0, 0, 10, 1); }, Json(false)},
      {"fewer free coins than the round", [this] { set_free_balance(10000, 1); }, Json(false)},
      {"no position to read", [this] { future_dao->cache_position_data = Json::object(); }, Json(nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    if (std::string(c.name) != "nothing held") hold(10, 10);
    c.set();
    EXPECT_EQ(close(), c.result);
    EXPECT_TRUE(future_dao->placed.empty());
    EXPECT_TRUE(dao->placed.empty());
  }
}

// Coins the spot wallet's cached reply leaves out (it predates the opening's
// purchase) are asked of the exchange on the same pass: the round goes out
// at once on what the exchange answers.
TEST_F(CoinRoundTest, CoinsMissingFromTheCachedReplyAreAskedOfTheExchange) {
  hold(10, 10);
  dao->cache_balance_data["btc"] = Json{{"total", 0}, {"free", nullptr}};
  dao->on_balance_update = [this](bool is_update) {
    if (is_update) dao->cache_balance_data["btc"] = Json{{"total", 10}, {"free", 10}};
  };
  EXPECT_EQ(close(), Json(true));
  dao->on_balance_update = nullptr;
  ASSERT_EQ(future_dao->placed.size(), 1u);
  EXPECT_EQ(number(future_dao->placed[0].amount), 2);
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(dao->placed[0].side, Side::sell);
  EXPECT_DOUBLE_EQ(number(dao->placed[0].amount), 2);
  EXPECT_EQ(round_keys(), (std::vector<std::string>{"closeStart", "closeFinish"}));
}

// On one account the contracts go first; the spot share of what filled and
// its coin result come back from the contract wallet (no more than it holds
// free) before they are sold.
TEST_F(CoinRoundTest, AClosingOnOneAccountBringsTheCoinsBackBeforeTheSale) {
  struct Case {
    const char* name;
    double contract_free;
    bool (*reply)(double);
    double spot_total_before;
    std::optional<double> moved_coins;  // none: no move asked
    bool sold;
    Json result;
  };
  const std::vector<Case> cases = {
      {"moved", 100, moved, 1, 2.5, true, Json(true)},
      {"capped at the free coin", 2, moved, 1, 2, true, Json(true)},
      {"lost, nothing known before", 100, lost, 0, 2.5, false, Json(false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(true);
    hold(10, 10);
    dao->cache_balance_data["btc"] = Json{{"total", c.spot_total_before}, {"free", 10}};
    future_dao->margin_free_balance = Json(c.contract_free);
    dao->transfer_replies.push_back(c.reply);
    set_books(80, 80, 100, 100);
    // The contract fills at the asked price itself: 2 contracts at 80 are 2.5 coins.
    future_dao->on_place = [this](const support::arbitrage_round_fixture::OrderIntent& intent) {
      model::order_model::Order done = support::fake_order_dao::order_with(Json("c1"), "closed");
      done.filled = number(intent.amount);
      done.price = 80;
      done.average_price = 80;
      done.side = "buy";
      future_dao->order_replies.push_back(done);
      return support::fake_order_dao::order_with(Json("c1"));
    };
    EXPECT_EQ(close(80, 100), c.result);
    ASSERT_EQ(future_dao->placed.size(), 1u);
    ASSERT_EQ(dao->transfers.size(), c.moved_coins ? 1u : 0u);
    if (c.moved_coins) EXPECT_DOUBLE_EQ(dao->transfers[0], *c.moved_coins);
    if (c.sold) {
      ASSERT_EQ(dao->placed.size(), 1u);
      EXPECT_DOUBLE_EQ(number(dao->placed[0].amount), *c.moved_coins);
      EXPECT_EQ(round_keys(), (std::vector<std::string>{"closeStart", "transfer", "closeFinish"}));
    } else {
      EXPECT_TRUE(dao->placed.empty());
      EXPECT_EQ(round_keys(),
                (std::vector<std::string>{"closeStart", "transfer", "transferFail", "transferUnknown"}));
      const Json unknown = logs_of("transferUnknown")[0];
      EXPECT_EQ(unknown["params"]["balance_key"], "BTC");
      EXPECT_EQ(unknown["params"]["left_balance"], Json(2.5));
    }
  }
}

// A contract leg that filled nothing on one account (given up on the
// spread) moves and sells nothing, yet the round finishes.
TEST_F(CoinRoundTest, AClosingOnOneAccountWhoseContractsDidNotFillMovesNothing) {
  fresh(true);
  hold(10, 10);
  contract()["priceType"] = "maker";
  coin->current_close_ratio = 0.002;
  fill_each_order(*future_dao, "c", 1, 0);
  auto place_nothing = future_dao->on_place;
  future_dao->on_place = [this, place_nothing](const support::arbitrage_round_fixture::OrderIntent& intent) {
    coin->current_close_ratio = 0.0;
    return place_nothing(intent);
  };
  EXPECT_EQ(run(coin->_close(swap_order, contract(), order, spot(), 100, 100, 0.001)), Json(true));
  EXPECT_EQ(future_dao->placed.size(), 1u);
  EXPECT_TRUE(dao->transfers.empty());
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_TRUE(logs_of("transfer").empty());
  EXPECT_EQ(logs_of("closeFinish").size(), 1u);
}

}  // namespace
