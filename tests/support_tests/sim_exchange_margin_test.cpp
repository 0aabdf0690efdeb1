// The simulated exchange's margin wallets: loans, hourly interest, the
// largest borrowable amount, the refusals of the venue, the side effects of
// margin orders, and its Binance margin dialect under the real Binance
// margin data-access object on the cross and the isolated account (and the
// key's permissions as it reads them), whose requests reach it through a
// channel that hands each descriptor to the exchange as the host would.
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/binance/v1/margin.h"
#include "support/sim_dao_fixture.h"
#include "support/sim_exchange.h"

namespace {

using lib::Json;
using support::SimError;
using support::SimExchange;
using support::SimMarginAsset;
using support::SimOrder;
using support::SimPair;
using support::SimPlacement;

constexpr const char* PAIR = "eth_usdt:binance";
constexpr const char* KEY = "key-m";
constexpr double HOUR = 3600;

SimPair eth_usdt() { return SimPair{.identifier = PAIR, .symbol = "ETHUSDT", .coin = "ETH", .currency = "USDT"}; }

int code_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const SimError& e) {
    return e.code;
  }
  return 200;
}

class SimMarginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimExchange::Options options;
    options.clock = [this] { return static_cast<std::int64_t>(std::llround(now * 1000)); };
    sim = std::make_unique<SimExchange>(options);
    sim->add_pair(eth_usdt());
    sim->set_price(PAIR, 2000);
  }
  SimPlacement order(const std::string& wallet, const char* side, const char* type, std::optional<double> price,
                     double amount, const char* side_effect = "") const {
    SimPlacement out;
    out.account = wallet;
    out.identifier = PAIR;
    out.side = side;
    out.type = type;
    out.price = price;
    out.amount = amount;
    out.side_effect = side_effect;
    return out;
  }

  double now = 1700000000.125;
  std::unique_ptr<SimExchange> sim;
};

TEST_F(SimMarginTest, ALoanChargesInterestEachFullHourAndARepaymentPaysTheInterestFirst) {
  sim->set_margin_balance("USDT", 1000, KEY);
  sim->set_borrow_limit("ETH", 5, KEY);
  sim->set_margin_interest("ETH", 0.001);
  sim->borrow("eth", 2, KEY);
  EXPECT_DOUBLE_EQ(sim->max_borrowable("ETH", KEY), 3);
  struct Step {
    double hours;  // the clock moves on by this much first
    double repay;  // 0: none
    double borrowed;
    double interest;
    double total;
  };
  const std::vector<Step> steps = {
      {0.99, 0, 2, 0, 2},           // not a full hour yet
      {0.01, 0, 2, 0.002, 2},       // one hour
      {1.5, 0, 2, 0.004, 2},        // two full hours, the half one not yet
      {0, 1, 1.004, 0, 1},          // the interest first, then the loan
      {0.5, 0, 1.004, 0.001004, 1}, // the third hour, on what is left
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.hours);
    now += step.hours * HOUR;
    if (step.repay > 0) sim->repay("ETH", step.repay, KEY);
    const SimMarginAsset eth = sim->margin_asset("ETH", KEY);
    EXPECT_NEAR(eth.borrowed, step.borrowed, 1e-12);
    EXPECT_NEAR(eth.interest, step.interest, 1e-12);
    EXPECT_NEAR(eth.total, step.total, 1e-12);
  }
  // A hair over what is owed pays it all off.
  sim->set_margin_balance("ETH", 3, KEY);
  sim->repay("ETH", 1.005004001, KEY);
  EXPECT_EQ(sim->margin_asset("ETH", KEY).borrowed, 0);
  EXPECT_EQ(sim->margin_asset("ETH", KEY).interest, 0);
  EXPECT_NEAR(sim->margin_asset("ETH", KEY).total, 3 - 1.005004, 1e-12);
  // Nothing borrowed, nothing charged, however long.
  now += 10 * HOUR;
  EXPECT_EQ(sim->margin_asset("ETH", KEY).interest, 0);
  // The spot balances never saw any of it.
  EXPECT_EQ(sim->balance("ETH", KEY).total, 0);
}

TEST_F(SimMarginTest, TheVenueRefusesWhatItCannotLendOrWhatIsNotOwed) {
  const std::string isolated = "ETHUSDT";
  struct Case {
    const char* name;
    std::function<void()> action;
    int code;
  };
  sim->set_margin_balance("USDT", 1000, KEY);
  sim->set_margin_balance("USDT", 100, KEY, isolated);
  sim->set_borrow_limit("ETH", 2, KEY);
  sim->set_borrow_limit("ETH", 1, KEY, isolated);
  const std::vector<Case> cases = {
      {"nothing", [&] { sim->borrow("ETH", 0, KEY); }, 304},
      {"beyond the account's limit", [&] { sim->borrow("ETH", 2.5, KEY); }, 10005},
      {"the limit itself", [&] { sim->borrow("ETH", 2, KEY); }, 200},
      {"once the limit is used", [&] { sim->borrow("ETH", 0.1, KEY); }, 10005},
      {"the isolated account has its own limit", [&] { sim->borrow("ETH", 1.5, KEY, isolated); }, 10005},
      {"within it", [&] { sim->borrow("ETH", 0.5, KEY, isolated); }, 200},
      {"more than is owed", [&] { sim->repay("ETH", 2.5, KEY); }, 304},
      {"an asset not owed", [&] { sim->repay("USDT", 1, KEY); }, 304},
      {"more than the free balance", [&] {
         sim->place(order(SimExchange::margin_wallet(KEY), "sell", "market", std::nullopt, 1.5));
         sim->repay("ETH", 1, KEY);
       }, 10006},
      {"what is free", [&] { sim->repay("ETH", 0.5, KEY); }, 200},
  };
  for (const Case& c : cases) EXPECT_EQ(code_of(c.action), c.code) << c.name;
  EXPECT_DOUBLE_EQ(sim->margin_asset("ETH", KEY).borrowed, 1.5);
  EXPECT_DOUBLE_EQ(sim->margin_asset("ETH", KEY, isolated).borrowed, 0.5);
  EXPECT_DOUBLE_EQ(sim->margin_asset("ETH", KEY, isolated).total, 0.5);
  // What the venue has to lend bounds every wallet.
  sim->set_borrow_inventory("ETH", 0.2);
  EXPECT_DOUBLE_EQ(sim->max_borrowable("ETH", KEY, isolated), 0.2);
  EXPECT_EQ(code_of([&] { sim->borrow("ETH", 0.3, KEY, isolated); }), 10005);
  sim->borrow("ETH", 0.2, KEY, isolated);
  EXPECT_EQ(sim->max_borrowable("ETH", KEY), 0);
}

TEST_F(SimMarginTest, MarginOrdersBorrowWhatTheyLackAndRepayWithWhatTheyBringIn) {
  const std::string wallet = SimExchange::margin_wallet(KEY);
  struct Case {
    const char* name;
    double eth;  // the wallet's coin before
    SimPlacement placed;
    int code;
    double lent;  // by the placement
    double borrowed_after;
    double eth_after;
    double usdt_after;
  };
  // 0.001 fee on what is received; 1000 USDT and 0.3 ETH owed to start with.
  const std::vector<Case> cases = {
      {"a sale beyond the coin held borrows the rest", 0.4,
       order(wallet, "sell", "market", std::nullopt, 1, "MARGIN_BUY"), 200, 0.6, 0.9, 0, 1000 + 1998},
      {"a sale the coin covers borrows nothing", 1.2, order(wallet, "sell", "market", std::nullopt, 1, "MARGIN_BUY"),
       200, 0, 0.3, 0.2, 1000 + 1998},
      {"without the side effect it is refused", 0.4, order(wallet, "sell", "market", std::nullopt, 1), 10006, 0, 0.3,
       0.4, 1000},
      {"beyond what can be lent it is refused, nothing lent", 0.4,
       order(wallet, "sell", "limit", 2100, 10, "MARGIN_BUY"), 10006, 0, 0.3, 0.4, 1000},
      {"a buy beyond the quote held borrows quote", 0, order(wallet, "buy", "limit", 2000, 0.6, "MARGIN_BUY"), 200, 200,
       0.3, 0.5994, 0},
      {"a buy with repayment pays the coin debt from what it brings", 0,
       order(wallet, "buy", "market", std::nullopt, 0.5, "AUTO_REPAY"), 200, 0, 0, 0.1995, 0},
      {"a resting buy with repayment repays nothing until it fills", 0,
       order(wallet, "buy", "limit", 1900, 0.5, "AUTO_REPAY"), 200, 0, 0.3, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sim->set_margin_balance("USDT", 1000, KEY);
    sim->set_borrow_limit("ETH", 2, KEY);
    sim->set_borrow_limit("USDT", 500, KEY);
    sim->borrow("ETH", 0.3, KEY);
    sim->set_margin_balance("ETH", c.eth, KEY);
    const std::size_t before = sim->orders().size();
    std::optional<SimOrder> made;
    const int code = code_of([&] { made = sim->place(c.placed); });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(sim->orders().size(), before + (c.code == 200 ? 1 : 0));
    if (made) {
      EXPECT_NEAR(made->borrowed, c.lent, 1e-9);
    }
    const double usdt_lent = c.placed.side == "buy" ? c.lent : 0;
    EXPECT_NEAR(sim->margin_asset("ETH", KEY).borrowed, c.borrowed_after, 1e-9);
    EXPECT_NEAR(sim->margin_asset("USDT", KEY).borrowed, usdt_lent, 1e-9);
    EXPECT_NEAR(sim->margin_asset("ETH", KEY).total, c.eth_after, 1e-9);
    EXPECT_NEAR(sim->margin_asset("USDT", KEY).total, c.usdt_after, 1e-9);
  }
}

TEST_F(SimMarginTest, ACancelledBorrowingOrderRepaysWhatNoFillUsed) {
  const std::string wallet = SimExchange::margin_wallet(KEY);
  struct Case {
    const char* name;
    double filled_first;
    double borrowed_after;
    double eth_after;
  };
  // 0.2 ETH held, a sale of 1 at 2100 borrows 0.8.
  const std::vector<Case> cases = {
      {"cancelled whole: the loan comes back", 0, 0, 0.2},
      {"filled in part: what remains unsold repays", 0.5, 0.3, 0},
      {"filled beyond the coin held: the unsold part repays what it can", 0.9, 0.7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sim->set_margin_balance("ETH", 0.2, KEY);
    sim->set_borrow_limit("ETH", 2, KEY);
    const SimOrder resting = sim->place(order(wallet, "sell", "limit", 2100, 1, "MARGIN_BUY"));
    ASSERT_EQ(resting.state, "open");
    ASSERT_DOUBLE_EQ(sim->margin_asset("ETH", KEY).borrowed, 0.8);
    if (c.filled_first > 0) {
      ASSERT_TRUE(sim->fill_order(resting.id, c.filled_first));
    }
    sim->cancel(wallet, resting.id);
    EXPECT_NEAR(sim->margin_asset("ETH", KEY).borrowed, c.borrowed_after, 1e-9);
    EXPECT_NEAR(sim->margin_asset("ETH", KEY).total, c.eth_after, 1e-9);
  }
}

// ---- under the real Binance margin data-access object

using binance_dao_test_support::text;
using dao_v2::exchange::binance::v1::margin::BinanceV1MarginDao;

class SimExchangeUnderTheMarginDao : public support::SimDaoFixture {
 protected:
  void SetUp() override {
    SimDaoFixture::SetUp();
    sim->add_pair(eth_usdt());
    sim->set_price(PAIR, 2000);
  }

  std::shared_ptr<BinanceV1MarginDao> margin_dao(const char* key, bool isolated) {
    auto made = std::make_shared<BinanceV1MarginDao>(channel, PAIR, "ETHUSDT", key, isolated);
    made->set_engine_context(engine);
    EXPECT_TRUE(run(made->init()));
    return made;
  }
};

TEST_F(SimExchangeUnderTheMarginDao, EachAccountBorrowsSellsReadsItsDebtAndRepaysIt) {
  struct Case {
    const char* name;
    const char* key;
    bool isolated;
  };
  for (const Case& c : {Case{"cross", "key-cross", false}, Case{"isolated", "key-isolated", true}}) {
    SCOPED_TRACE(c.name);
    const std::string symbol = c.isolated ? "ETHUSDT" : "";
    const std::string wallet = SimExchange::margin_wallet(c.key, symbol);
    sim->set_margin_balance("USDT", 1000, c.key, symbol);
    sim->set_margin_balance("ETH", 0.25, c.key, symbol);
    sim->set_borrow_limit("ETH", 3, c.key, symbol);
    sim->set_margin_interest("ETH", 0.0002);
    // Another wallet of the key that must stay as it is.
    const std::string other = c.isolated ? "" : "ETHUSDT";
    sim->set_margin_balance("ETH", 7, c.key, other);
    auto dao = margin_dao(c.key, c.isolated);

    EXPECT_EQ(run(dao->max_borrow("eth", true)), 3.0);
    EXPECT_EQ(run(dao->borrow_limit("eth")), 3.0);
    ASSERT_TRUE(run(dao->borrow("eth", 0.5)));
    EXPECT_EQ(run(dao->max_borrow("eth", true)), 2.5);
    // A loan beyond the limit is refused, and the object says so.
    EXPECT_FALSE(run(dao->borrow("eth", 5)));
    const std::vector<Json> loans = sim->requests("borrow");
    ASSERT_EQ(loans.size(), 2u);
    EXPECT_EQ(text(loans[0]["sign_data"]["body"]),
              c.isolated ? R"({"asset": "ETH", "amount": 0.5, "isIsolated": "TRUE", "symbol": "ETHUSDT"})"
                         : R"({"asset": "ETH", "amount": 0.5, "isIsolated": "FALSE"})");

    // A sale beyond the coin held borrows the rest; a resting one too, held open.
    const Placed sold = placed([&] {
      return dao->taker_open_short_return_code(1990, 1, false, std::nullopt, true, false, true);
    });
    ASSERT_EQ(sold.code, 200) << sold.code;
    const Placed resting = placed([&] {
      return dao->maker_open_short_return_code(2100, 0.5, false, std::nullopt, true, false, true);
    });
    ASSERT_EQ(resting.code, 200) << resting.code;
    const std::vector<SimOrder> orders = sim->orders();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].account, wallet);
    EXPECT_EQ(orders[0].side_effect, "MARGIN_BUY");
    EXPECT_DOUBLE_EQ(orders[0].borrowed, 0.25);
    EXPECT_DOUBLE_EQ(orders[1].borrowed, 0.5);
    EXPECT_DOUBLE_EQ(sim->margin_asset("ETH", c.key, symbol).borrowed, 1.25);
    EXPECT_EQ(run(dao->get_open_orders())->size(), 1u);
    const auto detail = run(dao->get_order(sold.order->order_id));
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->state, "closed");
    EXPECT_EQ(detail->filled, 1.0);
    EXPECT_EQ(run(dao->get_order_trade(sold.order->order_id)).size(), 1u);

    // Two hours on: what is owed carries the interest.
    now += 2 * HOUR;
    ASSERT_TRUE(run(dao->update_balance(true)));
    EXPECT_EQ(text(dao->cache_balance_data["eth"]),
              R"({"total": 0.5, "free": 0.0, "repay": 1.2505, "borrowed": 1.25})");
    EXPECT_EQ(run(dao->get_need_repay("eth", true)), 1.2505);
    EXPECT_EQ(run(dao->get_borrowed_number("eth")), 1.25);

    // The cancel gives back what the resting sale borrowed (the interest
    // first); a buy pays off the rest.
    ASSERT_EQ(run(dao->cancel_order_return_code(resting.order->order_id)).code, 200);
    EXPECT_NEAR(sim->margin_asset("ETH", c.key, symbol).borrowed, 0.7505, 1e-12);
    EXPECT_EQ(sim->margin_asset("ETH", c.key, symbol).interest, 0);
    const Placed bought = placed([&] {
      return dao->taker_open_long_return_code(2000, 0.8, false, std::nullopt, true, true, false);
    });
    ASSERT_EQ(bought.code, 200) << bought.code;
    const SimMarginAsset eth = sim->margin_asset("ETH", c.key, symbol);
    EXPECT_NEAR(eth.borrowed, 0, 1e-12);
    EXPECT_NEAR(eth.interest, 0, 1e-12);
    // 0.8 less its fee, less the 0.7505 owed.
    EXPECT_NEAR(eth.total, 0.8 - 0.0008 - 0.7505, 1e-12);
    EXPECT_FALSE(run(dao->repay("eth", 0.01)));  // nothing is owed any more
    ASSERT_TRUE(run(dao->update_balance(true)));
    EXPECT_EQ(dao->cache_balance_data["eth"]["repay"], 0.0);

    EXPECT_DOUBLE_EQ(sim->margin_asset("ETH", c.key, other).total, 7);
    EXPECT_EQ(sim->margin_asset("ETH", c.key, other).borrowed, 0);
    EXPECT_EQ(sim->balance("ETH", c.key).total, 0);
    EXPECT_EQ(sim->asked(std::string(SimExchange::UNSERVED)), 0);
    SetUp();
  }
}

TEST_F(SimExchangeUnderTheMarginDao, ARepaymentTheObjectSendsPaysWhatItReadsAsOwed) {
  sim->set_margin_balance("ETH", 1, KEY);
  sim->set_borrow_limit("ETH", 1, KEY);
  // 0.000259287 of interest in three hours, charged as 0.00025929.
  sim->set_margin_interest("ETH", 0.00012347);
  auto dao = margin_dao(KEY, false);
  ASSERT_TRUE(run(dao->borrow("eth", 0.7)));
  now += 3 * HOUR;
  const Json owed = run(dao->get_need_repay("eth", true));
  ASSERT_TRUE(owed.is_number()) << text(owed);
  ASSERT_TRUE(run(dao->repay("eth", owed)));
  EXPECT_EQ(sim->margin_asset("ETH", KEY).borrowed, 0);
  EXPECT_EQ(sim->margin_asset("ETH", KEY).interest, 0);
  const std::vector<Json> asked = sim->requests("repay");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(text(asked[0]["sign_data"]["body"]), R"({"asset": "ETH", "amount": 0.70025929, "isIsolated": "FALSE"})");
}

// What the key may do, as the hedge's legs check it before they trade.
TEST_F(SimExchangeUnderTheMarginDao, APermissionTakenAwayReadsFalseAndTheOthersStay) {
  const std::vector<std::string> names = {"enableMarginTrading", "enableMarginBorrow", "enableFuturesTrading"};
  for (const std::string& taken : names) {
    SCOPED_TRACE(taken);
    const std::string key = "key-" + taken;
    sim->set_margin_balance("USDT", 1, key);
    sim->set_permission(taken, false, key);
    auto dao = margin_dao(key.c_str(), false);
    const Json record = run(dao->get_api_restrictions());
    ASSERT_TRUE(record.is_object()) << text(record);
    for (const std::string& name : names) EXPECT_EQ(record.value(name, Json()), name != taken) << name;
    sim->set_permission(taken, true, key);
    EXPECT_EQ(run(dao->get_api_restrictions()).value(taken, Json()), true);
  }
}

// A sale whose answer was lost was placed, and lent for, once: the object
// finds it by its client id, and what it borrowed is owed once.
TEST_F(SimExchangeUnderTheMarginDao, ALostAnswerOfABorrowingSaleLendsOnceAndTheOrderIsFoundByItsClientId) {
  sim->set_margin_balance("ETH", 0.1, KEY);
  sim->set_borrow_limit("ETH", 2, KEY);
  auto dao = margin_dao(KEY, false);
  support::SimFailure lost;
  lost.fault = support::SimFault::no_answer;
  lost.operation = "createOrder";
  sim->inject(lost);
  const Placed sale =
      placed([&] { return dao->maker_open_short_return_code(2100, 1, false, std::nullopt, true, false, true); });
  EXPECT_NE(sale.code, 200);
  ASSERT_EQ(sim->orders().size(), 1u);
  ASSERT_TRUE(sale.order && sale.order->client_id);
  const auto found = run(dao->get_order_by_client_id(*sale.order->client_id));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->order_id, Json(sim->orders().back().id));
  EXPECT_EQ(found->state, "open");
  EXPECT_DOUBLE_EQ(sim->margin_asset("ETH", KEY).borrowed, 0.9);
  EXPECT_EQ(sim->pending_failures(), 0u);
}

}  // namespace
