// The multi-account plan order through the real engine binary on the
// simulated Binance USD-M perpetuals, with two accounts A and B on one pair:
// one sheet is 0.1 coin, sizes in steps of 0.1 sheet. The plan buys to open at
// market once the price falls to 100, takes its profit at 110 and stops its
// loss at 90. Each case lists a pair and two accounts of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/strategy_e2e.h"

using namespace support::strategy_e2e;
using namespace std::chrono_literals;

namespace {

// The accounts a merged warning lists, each once, in the order they were told
// of theirs, which is their own accounts' race: compared as a set.
Json listed_keys(const Json& warning) {
  // A warning without apiKeyIds yields an empty array, which then fails the comparison instead of
  // throwing. Nothing is removed as a duplicate, so an account told of twice also fails it.
  // Sorting puts the key ending in -a before the one ending in -b, so callers write the expected
  // list as A, B.
  std::vector<std::string> keys;
  for (const Json& key : warning["params"].value("apiKeyIds", Json::array())) keys.push_back(key.get<std::string>());
  std::sort(keys.begin(), keys.end());
  return Json(keys);
}

// Two accounts of one plan on one pair.
struct Plan {
  std::string identifier;
  std::string a;
  std::string b;
  std::string strategy_id;
  // Narrows the plan to one of its accounts in the form the shared helpers take, so orders_of,
  // describe and stop can be given A's or B's key on the same pair and strategy.
  Market as_market(const std::string& key) const { return Market{identifier, "", key, strategy_id}; }
};

// Cases share one pattern: list a pair, note the host's frame count as `from`, start the plan,
// move the price and wait for what the engine tells. The engine works on its own time, so anything
// it causes is awaited with eventually or wait_record before it is checked. Passing `from` to the
// readers keeps frames sent before the run out of the counts.
class PlanOrderMultiEndToEnd : public StrategyEndToEnd {
 protected:
  // The pm- given here is also how the strategy id of each Plan begins; an id built by hand has to
  // keep it.
  PlanOrderMultiEndToEnd() : StrategyEndToEnd("stopOrderMulti", "pm-") {}

  // A perpetual of its own at `price`; account A with `wallet_a` USDT, B with `wallet_b`, both at leverage 5.
  Plan listed(const std::string& name, double price, double wallet_a = 3000, double wallet_b = 3000) {
    // The name in capitals becomes the coin and, with USDT behind it, the symbol: pmshort gives
    // PMSHORT and PMSHORTUSDT. The cast to unsigned char is needed because toupper is undefined
    // for a negative char.
    std::string coin;
    for (char c : name) coin += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The name must be new for each case, since the pair, both keys and the strategy id are
    // derived from it: pmshort gives pmshort_usdt_swap:binance, key-pmshort-a, key-pmshort-b and
    // pm-pmshort. Orders and balances of one case then can't be mistaken for another's.
    Plan p{name + "_usdt_swap:binance", "key-" + name + "-a", "key-" + name + "-b", "pm-" + name};
    support::SimPair pair;
    pair.identifier = p.identifier;
    pair.symbol = coin + "USDT";
    pair.coin = coin;
    pair.currency = "USDT";
    pair.trade_type = "swap";
    pair.amount_precision = 1;
    pair.amount_min = 1;
    // A sheet being 0.1 coin, a plan of 2 sheets bought at 100 is worth 0.2 x 100 = 20 USDT, about
    // 4 USDT of margin at leverage 5, so the default wallet of 3000 is far more than an opening
    // needs.
    pair.contract_value = 0.1;
    pair.taker_fee = 0.0005;
    exchange().add_pair(pair);
    // Balance and leverage are set per key, so a wallet of 0 leaves that one account without funds
    // while the other can still trade.
    for (const auto& [key, wallet] : {std::pair{p.a, wallet_a}, std::pair{p.b, wallet_b}}) {
      exchange().set_futures_balance("USDT", wallet, key);
      exchange().set_leverage(p.identifier, 5, key);
    }
    // The starting price has to lie above the trigger of 100, or the plan's condition would hold
    // from the start and no case could look at the waiting state first. The cases start at 104 or
    // 105.
    exchange().set_price(p.identifier, price);
    publisher_->add(p.identifier);
    return p;
  }

  // Buy to open at market once the price falls to 100; take profit at 110, stop the loss at 90.
  Json params(const Plan& p, Json config_list) {
    // Everything but the sizes is common to both accounts; each account's key and size sit in its
    // config_list entry. Cases that need another plan change the returned object, for instance to
    // a limit price or an expiry time.
    return Json{{"identifier", p.identifier},  {"order_side", "bid"},      {"op", "open"},
                {"trigger_type", "lt"},        {"trigger_price", 100},     {"price_type", "market"},
                {"take_profit_price", 110},    {"stop_loss_price", 90},    {"config_list", std::move(config_list)}};
  }
  // The size key decides the unit of the number: total_amount is in sheets on the perpetual and in
  // coins on the spot pair, total_trade is in USDT, and free_percent is a fraction of the free
  // balance, 0.5 being half.
  static Json entry(const std::string& key, const char* size_key, double size) {
    return Json{{"api_key_id", key}, {size_key, size}};
  }

  // The id enters running_ only once the engine has accepted the plan. A failed ASSERT here leaves
  // this helper and not the test body, so the case itself still runs on into its first wait.
  void start(const Plan& p, const Json& plan) {
    const Json answer = send(command("strategy", p.strategy_id, plan));
    ASSERT_EQ(answer.value("success", Json()), true) << text(answer);
    running_.push_back(p.strategy_id);
  }
  // The counterpart of start(): takes the id out of running_ again. It belongs after the run's end
  // has been seen or the plan has been stopped, not before.
  void finished(const Plan& p) { std::erase(running_, p.strategy_id); }
  void move(const Plan& p, double price) { exchange().set_price(p.identifier, price); }

  // Reads the frames afresh at each call, which is what lets it stand inside eventually. Only
  // warnings with this key count, so an empty result may still mean that others were sent;
  // all_told shows those.
  std::vector<Json> warnings(const Plan& p, const char* key, std::size_t from) {
    return keyed_warnings(host(), p.strategy_id, "stopOrderMultiWarning", key, from);
  }
  // Orders that are already done are included, oldest first: after a full round front() is the
  // opening and back() is the close, and a size of 1 means that no close was ever placed.
  std::vector<support::SimOrder> orders(const Plan& p, const std::string& key) {
    return orders_of(exchange(), p.as_market(key));
  }
  // With no record yet this is an empty object, on which value() gives its default, so a check
  // fails with a readable message instead of reading past an empty vector.
  Json last_record(const Plan& p, std::size_t from) {
    const std::vector<Json> got = records(host(), p.strategy_id, "stopOrderMultiInfo", from);
    return got.empty() ? Json::object() : got.back();
  }
  // The account's entry of a status record.
  static Json account(const Json& record, const std::string& key) {
    // An account missing from the record gives an empty object, so a wait that looks for one of
    // its fields simply goes on to the next record.
    for (const Json& e : record.value("config_list", Json::array())) {
      if (e.value("api_key_id", Json()) == key) return e;
    }
    return Json::object();
  }
  // Both accounts' fills are booked in the record.
  static bool both_booked(const Plan& p, const Json& record) {
    // An open_cost above zero is the mark of a booked fill. Cases wait for it before they move the
    // price to a stop, because an order standing at the exchange doesn't yet mean that the plan
    // knows its position.
    return figure(account(record, p.a), "open_cost") > 0 && figure(account(record, p.b), "open_cost") > 0;
  }
  // The record in which B's fill is booked and A ended as cancelled, nothing
  // booked for it; null when none came.
  Json cancelled_beside_booked(const Plan& p, std::size_t from) {
    // Both conditions must hold in one and the same record. Seen in two different records they
    // wouldn't show that A's end left B's position in place.
    const Json booked = wait_record(
        host(), p.strategy_id, "stopOrderMultiInfo",
        [&](const Json& r) {
          return figure(account(r, p.b), "open_cost") > 0 &&
                 account(r, p.a).value("strategyStatus", Json()) == "exitByCancelOrder";
        },
        from);
    // The checks below read A's entry, so a null goes straight back and the caller's ASSERT
    // reports it together with the frames.
    if (booked.is_null()) return booked;
    // Figures travel in the records as text, so the expected value is the string 0.0 and not a
    // number; figure() is for comparing them as numbers.
    EXPECT_EQ(account(booked, p.a).value("open_cost", Json()), "0.0") << text(booked);
    EXPECT_EQ(account(booked, p.a).value("fail_log_key", Json()), "cancelOrder") << text(booked);
    return booked;
  }
  // B alone reaches its take-profit, its opening and its close placed, A's
  // opening its only order, and the plan finishes.
  void the_other_alone_takes_its_profit(const Plan& p, std::size_t from) {
    // 110.5 is past the take-profit of 110. B's fill must already be booked when this is called,
    // which cancelled_beside_booked has waited for.
    move(p, 110.5);
    ASSERT_TRUE(eventually([&] { return ended_with(p, "processStop", from); })) << all_told(p, from);
    finished(p);
    const std::vector<Json> profit = warnings(p, "takeProfitSuccess", from);
    ASSERT_EQ(profit.size(), 1u) << all_told(p, from);
    EXPECT_EQ(profit.front()["params"].value("apiKeyIds", Json()), Json::array({p.b}));
    // A's single order is the opening that ended unfilled. A second one would mean that the plan
    // tried to close a position A never had.
    EXPECT_EQ(orders(p, p.a).size(), 1u) << describe(exchange(), p.as_market(p.a));
    EXPECT_EQ(orders(p, p.b).size(), 2u) << describe(exchange(), p.as_market(p.b));
    EXPECT_EQ(last_record(p, from).value("strategyStatus", Json()), "finished") << text(last_record(p, from));
  }
  // The runner's last report of the strategy: its status and key.
  Json last_report(const Plan& p, std::size_t from) {
    const std::vector<Json> got = status_reports(host(), p.strategy_id, from);
    return got.empty() ? Json::object() : got.back();
  }
  // Asks after any one status, processRunning as well as the ends. Cases wait for processRunning
  // before the first price move, so that the move reaches a plan that is already watching.
  bool ended_with(const Plan& p, const char* status, std::size_t from) {
    return reported_status(host(), p.strategy_id, status, from);
  }
  // Meant for failure messages: gtest evaluates what is streamed into an assertion only when it
  // fails, so gathering all the warnings costs a passing case nothing.
  std::string all_told(const Plan& p, std::size_t from) {
    std::string out;
    for (const Json& w : frames_of(host(), p.strategy_id, "warning", "stopOrderMultiWarning", from)) {
      out += text(w) + "\n";
    }
    return out + told(host(), p.strategy_id, from);
  }
};

// The plan is accepted and runs with an account that can't pay, because B's size is worked out
// only at the trigger. From there the two accounts part: B ends with its own warning, A goes
// through opening, booking and take-profit as if alone.
TEST_F(PlanOrderMultiEndToEnd, OneAccountShortOfFundsFailsAloneAndTheOtherTriggersAndTakesItsProfit) {
  // B has nothing free: half of nothing is no size.
  const Plan p = listed("pmshort", 105, 3000, 0);
  // Taken before the start, since the first report and record may arrive before send() has
  // returned to the case.
  const std::size_t from = host().frame_count();
  start(p, params(p, Json::array({entry(p.a, "total_amount", 3), entry(p.b, "free_percent", 0.5)})));
  ASSERT_TRUE(eventually([&] { return ended_with(p, "processRunning", from); })) << all_told(p, from);
  // The record before the trigger already names both accounts, the trigger price as text and an
  // empty order_id. That is the state the later records are measured against.
  const Json waiting = wait_record(
      host(), p.strategy_id, "stopOrderMultiInfo",
      [](const Json& r) { return r.value("config_list", Json::array()).size() == 2; }, from);
  ASSERT_FALSE(waiting.is_null()) << all_told(p, from);
  EXPECT_EQ(waiting.value("trigger_price", Json()), "100.0") << text(waiting);
  EXPECT_EQ(account(waiting, p.a).value("order_id", Json()), "") << text(waiting);
  EXPECT_TRUE(orders(p, p.a).empty());

  // 99.5 lies under the trigger of 100 and well above the stop-loss of 90, so this move opens the
  // position and can't close it as well.
  move(p, 99.5);
  ASSERT_TRUE(eventually([&] { return !warnings(p, "triggerSuccess", from).empty(); })) << all_told(p, from);
  // B warned of itself, and the group's warning lists A alone. The two go
  // out from tasks of their own, either first; B's is counted at the end.
  ASSERT_TRUE(eventually([&] { return !warnings(p, "triggerFail", from).empty(); })) << all_told(p, from);
  // A failure warning is about one account and names it in api_key_id, while the group's success
  // warning carries a list in apiKeyIds. The unit is a percent sign because B's size was given as
  // free_percent.
  const Json failed = warnings(p, "triggerFail", from).front().value("params", Json::object());
  EXPECT_EQ(failed.value("api_key_id", Json()), p.b) << text(failed);
  EXPECT_EQ(failed.value("log_key", Json()), "balanceNotEnough") << text(failed);
  EXPECT_EQ(failed.value("amountUnit", Json()), "%") << text(failed);
  const Json group = warnings(p, "triggerSuccess", from).front().value("params", Json::object());
  EXPECT_EQ(group.value("apiKeyIds", Json()), Json::array({p.a})) << text(group);
  // The amount is A's own 3 sheets. B, which failed, adds nothing to it.
  EXPECT_EQ(group.value("amount", Json()), 3) << text(group);
  // The first account's size, in the pair's position unit.
  EXPECT_EQ(group.value("amountUnit", Json()), "PMSHORT") << text(group);
  EXPECT_TRUE(orders(p, p.b).empty()) << describe(exchange(), p.as_market(p.b));
  ASSERT_EQ(orders(p, p.a).size(), 1u) << describe(exchange(), p.as_market(p.a));
  EXPECT_EQ(orders(p, p.a).front().side, "buy");
  EXPECT_DOUBLE_EQ(orders(p, p.a).front().amount, 3);

  // A's fill is booked, then the take-profit closes it.
  const Json booked = wait_record(
      host(), p.strategy_id, "stopOrderMultiInfo",
      [&](const Json& r) { return figure(account(r, p.a), "open_cost") > 0; }, from);
  // The price may go to the take-profit only now. Moved before A's fill was booked, it would test
  // a race between the fill and the close instead of the close.
  ASSERT_FALSE(booked.is_null()) << all_told(p, from);
  // B's end stays in the record beside A's running position, with a message for the user, which
  // here says that the balance is not enough.
  EXPECT_EQ(account(booked, p.b).value("strategyStatus", Json()), "createOrderError") << text(booked);
  EXPECT_EQ(account(booked, p.b).value("fail_message", Json()), "余额不足") << text(booked);
  move(p, 110.5);
  ASSERT_TRUE(eventually([&] { return !warnings(p, "takeProfitSuccess", from).empty(); })) << all_told(p, from);
  const Json profit = warnings(p, "takeProfitSuccess", from).front().value("params", Json::object());
  EXPECT_EQ(profit.value("apiKeyIds", Json()), Json::array({p.a})) << text(profit);
  EXPECT_TRUE(warnings(p, "stopLossSuccess", from).empty());
  ASSERT_TRUE(eventually([&] { return ended_with(p, "processStop", from); })) << all_told(p, from);
  finished(p);
  // The end report follows every warning the run handed off.
  EXPECT_EQ(warnings(p, "triggerFail", from).size(), 1u) << all_told(p, from);
  ASSERT_EQ(orders(p, p.a).size(), 2u) << describe(exchange(), p.as_market(p.a));
  EXPECT_EQ(orders(p, p.a).back().side, "sell");
  // The opening bought 3 sheets and the close has to sell the same 3; anything left over or
  // oversold would show here as a size other than zero.
  EXPECT_EQ(exchange().position(p.identifier, "both", p.a).size, 0);
  const Json last = last_record(p, from);
  // Each account ends with a status of its own, profitSuccess for A, while the status at the top
  // of the record, finished, is that of the plan as a whole.
  EXPECT_EQ(account(last, p.a).value("strategyStatus", Json()), "profitSuccess") << text(last);
  EXPECT_EQ(account(last, p.a).value("close_stop_type", Json()), "profit") << text(last);
  EXPECT_EQ(last.value("strategyStatus", Json()), "finished") << text(last);
}

// The two sizes are given in different units, A's in sheets and B's in USDT, to show that each
// entry is converted by itself while the warnings are still merged into one for both.
TEST_F(PlanOrderMultiEndToEnd, BothAccountsTriggerTogetherAndEachStopsItsLoss) {
  const Plan p = listed("pmboth", 104);
  const std::size_t from = host().frame_count();
  start(p, params(p, Json::array({entry(p.a, "total_amount", 2), entry(p.b, "total_trade", 300)})));
  ASSERT_TRUE(eventually([&] { return ended_with(p, "processRunning", from); })) << all_told(p, from);
  // Exactly the trigger price, not below it: although the trigger type is lt, the plan is expected
  // to fire when the price equals 100. It also makes the conversion of B's 300 USDT come out even.
  move(p, 100);
  ASSERT_TRUE(eventually([&] { return !warnings(p, "triggerSuccess", from).empty(); })) << all_told(p, from);
  const Json group = warnings(p, "triggerSuccess", from).front().value("params", Json::object());
  EXPECT_EQ(group.value("apiKeyIds", Json()).size(), 2u) << text(group);
  EXPECT_TRUE(warnings(p, "triggerFail", from).empty()) << all_told(p, from);
  ASSERT_TRUE(eventually([&] { return orders(p, p.a).size() == 1 && orders(p, p.b).size() == 1; }));
  EXPECT_DOUBLE_EQ(orders(p, p.a).front().amount, 2);
  // 300 USDT at 100 is 3 coins, 30 sheets.
  EXPECT_DOUBLE_EQ(orders(p, p.b).front().amount, 30);
  const Json booked = wait_record(
      host(), p.strategy_id, "stopOrderMultiInfo",
      [&](const Json& r) { return both_booked(p, r); }, from);
  ASSERT_FALSE(booked.is_null()) << all_told(p, from);
  // 89 is under the stop-loss of 90, so both accounts close at a loss in the same phase and must
  // share a single stopLossSuccess warning.
  move(p, 89);
  ASSERT_TRUE(eventually([&] { return !warnings(p, "stopLossSuccess", from).empty(); })) << all_told(p, from);
  const Json loss = warnings(p, "stopLossSuccess", from).front().value("params", Json::object());
  EXPECT_EQ(loss.value("apiKeyIds", Json()).size(), 2u) << text(loss);
  EXPECT_EQ(warnings(p, "stopLossSuccess", from).size(), 1u);
  EXPECT_TRUE(warnings(p, "takeProfitSuccess", from).empty());
  ASSERT_TRUE(eventually([&] { return ended_with(p, "processStop", from); })) << all_told(p, from);
  finished(p);
  for (const std::string& key : {p.a, p.b}) {
    ASSERT_EQ(orders(p, key).size(), 2u) << describe(exchange(), p.as_market(key));
    EXPECT_EQ(orders(p, key).back().side, "sell") << key;
    // The close sells what was opened, 2 sheets for A and 30 for B, not the figure from the entry,
    // which for B was 300 USDT.
    EXPECT_DOUBLE_EQ(orders(p, key).back().amount, orders(p, key).front().amount) << key;
    EXPECT_EQ(account(last_record(p, from), key).value("strategyStatus", Json()), "lossSuccess") << key;
  }
}

// The openings succeed on both accounts and only B's close fails. The plan must still end, with
// one warning for B, one success for A, and B's position left standing at the exchange.
TEST_F(PlanOrderMultiEndToEnd, AClosingRefusedOnOneAccountWarnsOfThatAccountAndTheOtherIsToldClosed) {
  const Plan p = listed("pmclosefail", 104);
  const std::size_t from = host().frame_count();
  start(p, params(p, Json::array({entry(p.a, "total_amount", 2), entry(p.b, "total_amount", 3)})));
  ASSERT_TRUE(eventually([&] { return ended_with(p, "processRunning", from); })) << all_told(p, from);
  move(p, 99);
  const Json booked = wait_record(
      host(), p.strategy_id, "stopOrderMultiInfo",
      [&](const Json& r) { return both_booked(p, r); }, from);
  ASSERT_FALSE(booked.is_null()) << all_told(p, from);
  // B's closes are refused, its first and its retry.
  SimFailure refused = failure(SimFault::refused, "createOrder");
  refused.refusal_code = 11002;
  refused.times = 2;
  refused.api_key_id = p.b;
  // Injected only after both fills are booked. The failure matches any createOrder of B's key, so
  // set any earlier it would be used up by B's opening instead of its close.
  exchange().inject(refused);
  move(p, 111);
  ASSERT_TRUE(eventually([&] { return ended_with(p, "processStop", from); }, 20000ms)) << all_told(p, from);
  finished(p);
  const std::vector<Json> fails = warnings(p, "takeProfitFail", from);
  // Two refused attempts make one warning: the first refusal leads to a retry, and only the
  // retry's refusal is told.
  ASSERT_EQ(fails.size(), 1u) << all_told(p, from);
  EXPECT_EQ(fails.front()["params"].value("api_key_id", Json()), p.b) << text(fails.front());
  const std::vector<Json> profit = warnings(p, "takeProfitSuccess", from);
  ASSERT_EQ(profit.size(), 1u) << all_told(p, from);
  EXPECT_EQ(profit.front()["params"].value("apiKeyIds", Json()), Json::array({p.a})) << text(profit.front());
  EXPECT_EQ(orders(p, p.a).size(), 2u) << describe(exchange(), p.as_market(p.a));
  EXPECT_EQ(orders(p, p.b).size(), 1u) << describe(exchange(), p.as_market(p.b));
  // The plan is over, yet B still holds its 3 sheets. The end of a plan therefore doesn't mean
  // that every account is flat; createOrderError in the last record is what tells the two apart.
  EXPECT_GT(exchange().position(p.identifier, "both", p.b).size, 0) << describe(exchange(), p.as_market(p.b));
  const Json last = last_record(p, from);
  EXPECT_EQ(account(last, p.a).value("strategyStatus", Json()), "profitSuccess") << text(last);
  EXPECT_EQ(account(last, p.b).value("strategyStatus", Json()), "createOrderError") << text(last);
}

// A spot close the pair's minimum order value refuses (the price fell, the
// coins bought are now worth less than the minimum): the account's warning
// names that limit with its own params, while the other account closes.
TEST_F(PlanOrderMultiEndToEnd, AClosingUnderThePairsMinimumValueWarnsWithThatLimitAndTheOtherCloses) {
  // Built by hand because listed() makes perpetuals. This pair is a spot one, with plain balances
  // instead of futures wallets and no leverage.
  const Plan p{"pmspot_usdt:binance", "key-pmspot-a", "key-pmspot-b", "pm-pmspot"};
  support::SimPair pair;
  pair.identifier = p.identifier;
  pair.symbol = "PMSPOTUSDT";
  pair.coin = "PMSPOT";
  pair.currency = "USDT";
  // Two decimals are needed for A's size of 0.11. The minimum value of 10 lies between that size's
  // worth at the trigger and at the stop, so the same amount is allowed to open and refused at the
  // close.
  pair.amount_precision = 2;
  pair.amount_min = 0.01;
  pair.cost_min = 10;
  // With the fee taken in USDT the account receives the full 0.11 and 0.3 coins. A fee in coins
  // would shrink what can be sold and blur the figures of this case.
  pair.buy_fee_in_quote = true;
  exchange().add_pair(pair);
  for (const std::string& key : {p.a, p.b}) exchange().set_balance("USDT", 1000, key);
  exchange().set_price(p.identifier, 104);
  publisher_->add(p.identifier);
  const std::size_t from = host().frame_count();
  // A's 0.11 coins are worth 11 at the trigger and 9.79 at the stop-loss; B's 0.3 stay above 10.
  start(p, params(p, Json::array({entry(p.a, "total_amount", 0.11), entry(p.b, "total_amount", 0.3)})));
  ASSERT_TRUE(eventually([&] { return ended_with(p, "processRunning", from); })) << all_told(p, from);
  move(p, 100);
  const Json booked = wait_record(
      host(), p.strategy_id, "stopOrderMultiInfo",
      [&](const Json& r) { return both_booked(p, r); }, from);
  ASSERT_FALSE(booked.is_null()) << all_told(p, from);
  // At 89, B's 0.3 coins are worth 26.7 and pass the minimum, while A's fall below it, so the same
  // move gives one refused close and one good one.
  move(p, 89);
  ASSERT_TRUE(eventually([&] { return ended_with(p, "processStop", from); }, 20000ms)) << all_told(p, from);
  finished(p);
  const std::vector<Json> fails = warnings(p, "stopLossFail", from);
  ASSERT_EQ(fails.size(), 1u) << all_told(p, from);
  const Json told = fails.front().value("params", Json::object());
  EXPECT_EQ(told.value("api_key_id", Json()), p.a) << text(told);
  EXPECT_EQ(told.value("log_key", Json()), "cancelByMinTrade") << text(told);
  // The limit's own params have to come along, or the message for cancelByMinTrade would have
  // nothing to fill in. The is_object check comes first because only an object may be read
  // further.
  EXPECT_TRUE(told.value("log_params", Json()).is_object() && !told["log_params"].empty()) << text(told);
  const std::vector<Json> loss = warnings(p, "stopLossSuccess", from);
  ASSERT_EQ(loss.size(), 1u) << all_told(p, from);
  EXPECT_EQ(loss.front()["params"].value("apiKeyIds", Json()), Json::array({p.b})) << text(loss.front());
  // A's refused close never became an order, so its opening remains the only one.
  EXPECT_EQ(orders(p, p.a).size(), 1u) << describe(exchange(), p.as_market(p.a));
  EXPECT_EQ(orders(p, p.b).size(), 2u) << describe(exchange(), p.as_market(p.b));
  const Json last = last_record(p, from);
  EXPECT_EQ(account(last, p.a).value("fail_log_key", Json()), "cancelByMinTrade") << text(last);
}

// The refusal is in place before the plan starts, so B's very first placement meets it. Nothing
// shows while the plan is waiting; B fails at the trigger and must not keep the plan alive once A
// has closed.
TEST_F(PlanOrderMultiEndToEnd, AKeyRefusedOnOneAccountEndsThatAccountAloneAndThePlanEndsWithTheOther) {
  const Plan p = listed("pmkey", 104);
  SimFailure refused;
  refused.fault = SimFault::refused;
  refused.operation = "createOrder";
  // A refusal with this code is expected to end the account as keyError, where the code in the
  // closing case above leads to createOrderError.
  refused.refusal_code = 10004;
  // More refusals than the case expects attempts, so a retry of B's can't slip through and
  // succeed.
  refused.times = 10;
  refused.api_key_id = p.b;
  exchange().inject(refused);
  const std::size_t from = host().frame_count();
  start(p, params(p, Json::array({entry(p.a, "total_amount", 2), entry(p.b, "total_amount", 2)})));
  ASSERT_TRUE(eventually([&] { return ended_with(p, "processRunning", from); })) << all_told(p, from);
  move(p, 99);
  ASSERT_TRUE(eventually([&] { return !warnings(p, "triggerSuccess", from).empty(); })) << all_told(p, from);
  // B's own warning may follow the group's; it is counted at the end.
  ASSERT_TRUE(eventually([&] { return !warnings(p, "triggerFail", from).empty(); })) << all_told(p, from);
  const Json failed = warnings(p, "triggerFail", from).front().value("params", Json::object());
  EXPECT_EQ(failed.value("api_key_id", Json()), p.b) << text(failed);
  EXPECT_EQ(failed.value("log_key", Json()), "keyError") << text(failed);
  EXPECT_EQ(warnings(p, "triggerSuccess", from).front()["params"].value("apiKeyIds", Json()), Json::array({p.a}));
  EXPECT_TRUE(orders(p, p.b).empty());
  // The failed account is no longer running: the plan ends once A has closed.
  const Json booked = wait_record(
      host(), p.strategy_id, "stopOrderMultiInfo",
      [&](const Json& r) { return figure(account(r, p.a), "open_cost") > 0; }, from);
  ASSERT_FALSE(booked.is_null()) << all_told(p, from);
  // A's fill and B's end stand in the same record: an account that failed keeps its entry, with
  // its last status, until the plan is over.
  EXPECT_EQ(account(booked, p.b).value("strategyStatus", Json()), "keyError") << text(booked);
  move(p, 111);
  ASSERT_TRUE(eventually([&] { return ended_with(p, "processStop", from); }, 20000ms)) << all_told(p, from);
  finished(p);
  EXPECT_EQ(warnings(p, "triggerFail", from).size(), 1u) << all_told(p, from);
  EXPECT_EQ(last_record(p, from).value("strategyStatus", Json()), "finished");
}

// Both wallets are empty, so both sizes come to 0.5 x 0 = 0 and neither account can open. With
// nothing to watch any longer, the plan has to end by itself without another price move.
TEST_F(PlanOrderMultiEndToEnd, EveryAccountFailingEndsThePlanAsTheFirstFailedOne) {
  const Plan p = listed("pmnone", 104, 0, 0);
  const std::size_t from = host().frame_count();
  start(p, params(p, Json::array({entry(p.a, "free_percent", 0.5), entry(p.b, "free_percent", 0.5)})));
  ASSERT_TRUE(eventually([&] { return ended_with(p, "processRunning", from); })) << all_told(p, from);
  move(p, 99);
  // Failures aren't merged as successes are: each account warns for itself, hence two.
  ASSERT_TRUE(eventually([&] { return warnings(p, "triggerFail", from).size() == 2; })) << all_told(p, from);
  // Either end stops the wait, so that a plan ending with the wrong status fails at once in the
  // check further down and not after the full 20 seconds.
  ASSERT_TRUE(eventually([&] { return ended_with(p, "processStop", from) || ended_with(p, "processError", from); },
                         20000ms))
      << all_told(p, from);
  finished(p);
  EXPECT_TRUE(warnings(p, "triggerSuccess", from).empty()) << all_told(p, from);
  // The plan's report takes its key from an account's failure. Both accounts fail for the same
  // reason here, so the key is the same whichever of them failed first.
  EXPECT_EQ(last_report(p, from).value("msg_key", Json()), "balanceNotEnough") << text(last_report(p, from));
  // A plan with no account left is a failure, not a finish.
  EXPECT_EQ(last_report(p, from).value("status", Json()), "processError") << text(last_report(p, from));
}

// Two different disturbances hit the two openings at once. Both must be overcome without a warning
// and without a second order, since placing A's again after the lost answer would double its
// position.
TEST_F(PlanOrderMultiEndToEnd, ALostAnswerOnOneAccountAndARateLimitOnTheOtherKeyStillPlaceEachOpeningOnce) {
  const Plan p = listed("pmflaky", 104);
  // A's placement is carried out but its answer is lost; B's key is turned
  // away once for too many requests.
  SimFailure lost = lost_placement_answer();
  lost.api_key_id = p.a;
  exchange().inject(lost);
  SimFailure limited;
  limited.fault = SimFault::too_many_requests;
  limited.operation = "createOrder";
  limited.api_key_id = p.b;
  exchange().inject(limited);
  const std::size_t from = host().frame_count();
  start(p, params(p, Json::array({entry(p.a, "total_amount", 2), entry(p.b, "total_amount", 3)})));
  ASSERT_TRUE(eventually([&] { return ended_with(p, "processRunning", from); })) << all_told(p, from);
  move(p, 99.5);
  ASSERT_TRUE(eventually([&] { return !warnings(p, "triggerSuccess", from).empty(); })) << all_told(p, from);
  const Json group = warnings(p, "triggerSuccess", from).front().value("params", Json::object());
  EXPECT_EQ(group.value("apiKeyIds", Json()).size(), 2u) << text(group);
  // A disturbance that is overcome isn't a failure, so neither account may have warned of one.
  EXPECT_TRUE(warnings(p, "triggerFail", from).empty()) << all_told(p, from);
  const Json booked = wait_record(
      host(), p.strategy_id, "stopOrderMultiInfo",
      [&](const Json& r) { return both_booked(p, r); }, from);
  ASSERT_FALSE(booked.is_null()) << all_told(p, from);
  // Counted again after the fills are booked, because the recovery of one account mustn't make the
  // plan tell of the trigger a second time.
  EXPECT_EQ(warnings(p, "triggerSuccess", from).size(), 1u) << all_told(p, from);
  for (const auto& [key, size] : {std::pair{p.a, 2.0}, std::pair{p.b, 3.0}}) {
    ASSERT_EQ(orders(p, key).size(), 1u) << describe(exchange(), p.as_market(key));
    EXPECT_DOUBLE_EQ(orders(p, key).front().amount, size) << key;
    // For A this is the telling check: the answer with the order's id was lost, so the record can
    // hold the right id only if the plan found its order at the exchange afterwards.
    EXPECT_EQ(account(booked, key).value("order_id", Json()), std::to_string(orders(p, key).front().id)) << key;
  }
  // A stop ends both accounts at once: the plan does not wait for them.
  stop(p.as_market(p.a));
  finished(p);
}

// The expiry is already past at the start. The price stays at 104 throughout, so whatever the plan
// does here comes from the expiry and not from the trigger.
TEST_F(PlanOrderMultiEndToEnd, AnExpiredPlanWarnsOnceForEveryAccountAndPlacesNothing) {
  const Plan p = listed("pmexpired", 104);
  Json plan = params(p, Json::array({entry(p.a, "total_amount", 2), entry(p.b, "total_amount", 2)}));
  // The time is in seconds while the clock gives milliseconds, hence the division; it lies ten
  // seconds back on the simulated exchange's own clock.
  plan["expire_time"] = exchange().now_ms() / 1000 - 10;
  const std::size_t from = host().frame_count();
  start(p, plan);
  ASSERT_TRUE(eventually([&] { return !warnings(p, "expired", from).empty(); })) << all_told(p, from);
  ASSERT_TRUE(eventually([&] { return ended_with(p, "processStop", from) || ended_with(p, "processError", from); }))
      << all_told(p, from);
  finished(p);
  const std::vector<Json> expired = warnings(p, "expired", from);
  ASSERT_EQ(expired.size(), 1u) << all_told(p, from);
  // Compared in order, without listed_keys: this one warning is expected to list the accounts as
  // config_list does, A and then B.
  EXPECT_EQ(expired.front()["params"].value("apiKeyIds", Json()), Json::array({p.a, p.b})) << text(expired.front());
  EXPECT_EQ(last_report(p, from).value("msg_key", Json()), "expired") << text(last_report(p, from));
  EXPECT_TRUE(warnings(p, "triggerSuccess", from).empty());
  EXPECT_TRUE(orders(p, p.a).empty() && orders(p, p.b).empty());
}

// A limit opening can rest at the exchange, which gives the case time to cancel A's order from
// outside before it trades. The plan has to read that as the quiet end of one account and go on
// with B.
TEST_F(PlanOrderMultiEndToEnd, AnOpeningTheExchangeCancelsEndsThatAccountQuietlyAndTheOtherTakesItsProfit) {
  const Plan p = listed("pmcancel", 104);
  Json plan = params(p, Json::array({entry(p.a, "total_amount", 2), entry(p.b, "total_amount", 2)}));
  plan["price_type"] = "limit";
  // The limit lies one below the trigger. At 99.5 the plan has fired, as 99.5 is under 100, but a
  // buy at 99 can't fill yet, so both openings stay open until the next move.
  plan["price"] = 99;
  const std::size_t from = host().frame_count();
  start(p, plan);
  ASSERT_TRUE(eventually([&] { return ended_with(p, "processRunning", from); })) << all_told(p, from);
  move(p, 99.5);
  ASSERT_TRUE(eventually([&] { return !warnings(p, "triggerSuccess", from).empty(); })) << all_told(p, from);
  // Both openings must be resting before one is cancelled. If B's came only after the price had
  // fallen further, it would be filled at once and the case would no longer show a resting order
  // that trades.
  ASSERT_TRUE(eventually([&] { return orders_of(exchange(), p.as_market(p.a), true).size() == 1 &&
                                      orders_of(exchange(), p.as_market(p.b), true).size() == 1; }));
  const support::SimOrder resting = orders_of(exchange(), p.as_market(p.a), true).front();
  EXPECT_EQ(resting.type, "limit");
  EXPECT_EQ(resting.price, 99);
  // A's opening goes without a fill; B's trades.
  exchange().cancel(p.a, resting.id);
  // 98.8 is below the limit of 99 and fills B's resting buy, yet far above the stop-loss of 90.
  // A's order has to be gone by now, or it would fill as well.
  move(p, 98.8);
  const Json booked = cancelled_beside_booked(p, from);
  ASSERT_FALSE(booked.is_null()) << all_told(p, from);
  // The cancelled account stays in the local log only.
  EXPECT_TRUE(warnings(p, "triggerFail", from).empty()) << all_told(p, from);
  the_other_alone_takes_its_profit(p, from);
}

// An opening the venue ends with nothing traded is a cancelled one: nothing is
// booked, no division by its empty fill, no close, and the other account goes on.
TEST_F(PlanOrderMultiEndToEnd, AnOpeningFinishedWithNothingFilledEndsThatAccountAsCancelledAndTheOtherTakesItsProfit) {
  const Plan p = listed("pmempty", 104);
  SimFailure empty = failure(SimFault::market_unfilled, "createOrder");
  // Only A's opening is affected; B's market order fills as usual at the same trigger.
  empty.api_key_id = p.a;
  exchange().inject(empty);
  const std::size_t from = host().frame_count();
  start(p, params(p, Json::array({entry(p.a, "total_amount", 2), entry(p.b, "total_amount", 2)})));
  ASSERT_TRUE(eventually([&] { return ended_with(p, "processRunning", from); })) << all_told(p, from);
  move(p, 99.5);
  const Json booked = cancelled_beside_booked(p, from);
  ASSERT_FALSE(booked.is_null()) << all_told(p, from);
  ASSERT_EQ(orders(p, p.a).size(), 1u) << describe(exchange(), p.as_market(p.a));
  // The exchange calls this order closed, just as it would a filled one, so the plan can't go by
  // the state alone. The filled amount of 0 is what makes it a cancelled opening.
  EXPECT_EQ(orders(p, p.a).front().state, "closed");
  EXPECT_EQ(orders(p, p.a).front().filled, 0);
  EXPECT_TRUE(warnings(p, "triggerFail", from).empty()) << all_told(p, from);
  the_other_alone_takes_its_profit(p, from);
  // Dividing by an empty fill or closing a position that isn't there would surface as an error of
  // the whole plan, so its absence is checked as well as the normal end.
  EXPECT_FALSE(ended_with(p, "processError", from)) << all_told(p, from);
}

// The engine is ended without a proper stop after the openings are booked, and a second one takes
// over from the last record. Order counts run across both engines, so an opening placed again
// would show as a third order.
TEST_F(PlanOrderMultiEndToEnd, ANewEngineGivenTheLastRecordPlacesNoOpeningAgainAndEndsEachAccountOnce) {
  struct Case {
    const char* name;
    double wallet_b;
    Json entry_b;
    // B failed at its opening before the crash: it ends as it was, and the plan ends with A.
    bool b_failed;
  };
  const std::vector<Case> cases = {
      {"pmrestart", 3000, Json{{"total_trade", 300}}, false},
      {"pmrestartfail", 0, Json{{"free_percent", 0.5}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Plan p = listed(c.name, 104, 3000, c.wallet_b);
    // The table can't name B's key, as it depends on the pair's name, so the key is added to a
    // copy of the entry here.
    Json b = c.entry_b;
    b["api_key_id"] = p.b;
    const Json plan = params(p, Json::array({entry(p.a, "total_amount", 2), b}));
    // Each engine runs under a host and a name of its own, ending in -1 and -2, and not under the
    // fixture's host. Frames read from the second therefore can't contain anything the first one
    // sent, and no frame count is needed.
    std::unique_ptr<support::TestHost> first = engine_running(exchange(), *feed_, std::string("e2e-") + c.name + "-1",
                                                              command("strategy", p.strategy_id, plan));
    ASSERT_TRUE(first);
    ASSERT_TRUE(eventually([&] { return reported_status(*first, p.strategy_id, "processRunning"); }));
    move(p, 99);
    // What counts as settled depends on the case: with B funded both fills must be booked, with B
    // empty A's fill and B's failure must both be recorded. A crash any earlier would test an
    // unfinished opening, which is the subject of the next case.
    const auto settled = [&](const Json& r) {
      if (!c.b_failed) return both_booked(p, r);
      return figure(account(r, p.a), "open_cost") > 0 &&
             account(r, p.b).value("strategyStatus", Json()) == "createOrderError";
    };
    ASSERT_FALSE(wait_record(*first, p.strategy_id, "stopOrderMultiInfo", settled).is_null());
    const Json last = crash_engine(first, p.strategy_id, "stopOrderMultiInfo");
    ASSERT_TRUE(last.is_object());
    // This mark is what tells the next engine that the trigger lies behind it. Without it, a price
    // of 99 would look like a reason to open once more.
    EXPECT_EQ(last.value("triggered", Json()), "1") << text(last);
    // The host hands the plan its last record with the launch parameters.
    Json resumed = plan;
    for (const auto& [key, value] : last.items()) {
      // The record's values replace the launch parameters of the same name, above all config_list,
      // which now holds order ids and booked fills. The three fields left out describe the message
      // itself and aren't parameters of the plan.
      if (key != "method" && key != "strategy_id" && key != "strategy_type") resumed[key] = value;
    }
    std::unique_ptr<support::TestHost> second = engine_running(
        exchange(), *feed_, std::string("e2e-") + c.name + "-2", command("strategy", p.strategy_id, resumed));
    ASSERT_TRUE(second);
    ASSERT_TRUE(eventually([&] { return reported_status(*second, p.strategy_id, "processRunning"); }));
    move(p, 111);
    ASSERT_TRUE(eventually([&] { return reported_status(*second, p.strategy_id, "processStop"); }, 20000ms));
    const auto told = [&](const char* key) {
      return keyed_warnings(*second, p.strategy_id, "stopOrderMultiWarning", key);
    };
    const std::vector<Json> profit = told("takeProfitSuccess");
    ASSERT_EQ(profit.size(), 1u);
    // An account that failed before the crash has nothing to close, so only A is expected in the
    // merged warning of that case.
    const Json closed = c.b_failed ? Json::array({p.a}) : Json::array({p.a, p.b});
    EXPECT_EQ(listed_keys(profit.front()), closed) << text(profit.front());
    // The first engine has already told of the trigger and of B's failure; the second must not
    // repeat either to the user.
    EXPECT_TRUE(told("triggerSuccess").empty());
    EXPECT_TRUE(told("triggerFail").empty());
    for (const std::string& key : {p.a, p.b}) {
      if (key == p.b && c.b_failed) {
        EXPECT_TRUE(orders(p, key).empty()) << describe(exchange(), p.as_market(key));
        continue;
      }
      // Two orders in all: the opening from the first engine and the close from the second.
      ASSERT_EQ(orders(p, key).size(), 2u) << describe(exchange(), p.as_market(key));
      EXPECT_EQ(orders(p, key).front().side, "buy") << key;
      EXPECT_EQ(orders(p, key).back().side, "sell") << key;
      EXPECT_EQ(exchange().position(p.identifier, "both", key).size, 0) << key;
    }
    const std::vector<Json> after = records(*second, p.strategy_id, "stopOrderMultiInfo");
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back().value("strategyStatus", Json()), "finished") << text(after.back());
    if (c.b_failed) {
      EXPECT_EQ(account(after.back(), p.b).value("strategyStatus", Json()), "createOrderError") << text(after.back());
    }
  }
}

TEST_F(PlanOrderMultiEndToEnd, AnOpeningCutOffByACrashAfterTheTriggerIsFoundOrPlacedOnceByTheNextEngine) {
  struct Case {
    const char* name;
    // Whether the exchange carried out B's request that was never answered.
    bool performed;
    // Whether the record handed back names B's request by its client id
    // (without it, the record is one from before the request went out).
    bool names_request;
  };
  // The three ways a crash can cut B's opening off. pmcutlost: the record names a request the
  // exchange never carried out, so it has to be placed. pmcutplaced: the request was carried out,
  // so the order has to be found and taken over. pmcutunsent: the record knows of no request and
  // the exchange has none, so the opening is placed for the first time.
  const std::vector<Case> cases = {
      {"pmcutlost", false, true},
      {"pmcutplaced", true, true},
      {"pmcutunsent", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Plan p = listed(c.name, 104);
    SimFailure cut;
    cut.fault = SimFault::no_answer;
    cut.operation = "createOrder";
    cut.performed = c.performed;
    cut.answer_at_ask = 0;
    // Only B's request is cut off. A's opening is answered as usual, so the record handed on mixes
    // one booked account with one whose outcome is unknown.
    cut.api_key_id = p.b;
    exchange().inject(cut);
    // The count covers the whole exchange and runs on from one round of the loop to the next, so
    // each round measures from its own starting figure.
    const int asked = exchange().asked("createOrder");
    const Json plan = params(p, Json::array({entry(p.a, "total_amount", 2), entry(p.b, "total_amount", 3)}));
    std::unique_ptr<support::TestHost> first = engine_running(exchange(), *feed_, std::string("e2e-") + c.name + "-1",
                                                              command("strategy", p.strategy_id, plan));
    ASSERT_TRUE(first);
    ASSERT_TRUE(eventually([&] { return reported_status(*first, p.strategy_id, "processRunning"); }));
    move(p, 99);
    // A is booked, and B's request is out, its answer never coming.
    const Json cut_off = wait_record(*first, p.strategy_id, "stopOrderMultiInfo", [&](const Json& r) {
      return figure(account(r, p.a), "open_cost") > 0 && !account(r, p.b).value("open_client_id", std::string()).empty();
    });
    ASSERT_FALSE(cut_off.is_null());
    // The record goes out before B's request does: the crash waits for both (A's and B's).
    ASSERT_TRUE(eventually([&] { return exchange().asked("createOrder") >= asked + 2; }));
    // Kept from before the crash. It is the one link between the record and an order whose
    // exchange id the plan never learned, and the checks below compare the order against it.
    const std::string client_id = account(cut_off, p.b).value("open_client_id", std::string());
    Json last = crash_engine(first, p.strategy_id, "stopOrderMultiInfo");
    ASSERT_TRUE(last.is_object());
    EXPECT_EQ(last.value("triggered", Json()), "1") << text(last);
    // The order id stays empty even where the order exists, since no answer ever brought it. The
    // next engine can't take an empty order_id as proof that nothing was placed.
    EXPECT_EQ(account(last, p.b).value("order_id", Json()), "") << text(last);
    EXPECT_EQ(orders(p, p.b).size(), c.performed ? 1u : 0u) << describe(exchange(), p.as_market(p.b));
    if (c.performed) EXPECT_EQ(orders(p, p.b).front().client_id, client_id);
    Json resumed = plan;
    for (const auto& [key, value] : last.items()) {
      if (key != "method" && key != "strategy_id" && key != "strategy_type") resumed[key] = value;
    }
    if (!c.names_request) {
      // Turns the record back into one from before the request: only B's client id is emptied,
      // while A's entry keeps its fill.
      for (Json& e : resumed["config_list"]) {
        if (e.value("api_key_id", Json()) == p.b) e["open_client_id"] = "";
      }
    }
    std::unique_ptr<support::TestHost> second = engine_running(
        exchange(), *feed_, std::string("e2e-") + c.name + "-2", command("strategy", p.strategy_id, resumed));
    ASSERT_TRUE(second);
    const auto warned = [&](const char* key) {
      return keyed_warnings(*second, p.strategy_id, "stopOrderMultiWarning", key);
    };
    // The trigger phase is told once, for both, when B's opening stands.
    ASSERT_TRUE(eventually([&] { return !warned("triggerSuccess").empty(); }, 20000ms))
        << told(*second, p.strategy_id, 0) << describe(exchange(), p.as_market(p.b));
    // A is listed too, although it opened under the first engine: that engine was still waiting
    // for B and had told of neither.
    EXPECT_EQ(listed_keys(warned("triggerSuccess").front()), Json::array({p.a, p.b}));
    ASSERT_FALSE(wait_record(*second, p.strategy_id, "stopOrderMultiInfo", [&](const Json& r) {
                   return both_booked(p, r);
                 }).is_null());
    move(p, 111);
    ASSERT_TRUE(eventually([&] { return reported_status(*second, p.strategy_id, "processStop"); }, 20000ms));
    EXPECT_EQ(warned("triggerSuccess").size(), 1u);
    EXPECT_TRUE(warned("triggerFail").empty());
    const std::vector<Json> profit = warned("takeProfitSuccess");
    ASSERT_EQ(profit.size(), 1u);
    EXPECT_EQ(listed_keys(profit.front()), Json::array({p.a, p.b})) << text(profit.front());
    // One opening and one close on each account: nothing placed twice.
    for (const auto& [key, size] : {std::pair{p.a, 2.0}, std::pair{p.b, 3.0}}) {
      ASSERT_EQ(orders(p, key).size(), 2u) << describe(exchange(), p.as_market(key));
      EXPECT_EQ(orders(p, key).front().side, "buy") << key;
      EXPECT_DOUBLE_EQ(orders(p, key).front().amount, size) << key;
      EXPECT_EQ(orders(p, key).back().side, "sell") << key;
      EXPECT_EQ(exchange().position(p.identifier, "both", key).size, 0) << key;
    }
    // The order is still the one from before the crash, recognised by its client id, so it was
    // taken over and not replaced by a new one.
    if (c.performed) EXPECT_EQ(orders(p, p.b).front().client_id, client_id);
  }
}

// Each plan here is wrong in config_list alone, the rest being the good one from params(), so the
// refusal can only come from the accounts.
TEST_F(PlanOrderMultiEndToEnd, BadPlansAreRefusedBeforeAnyAccountIsBuilt) {
  const Plan p = listed("pmrefuse", 104);
  struct Case {
    const char* name;
    Json config_list;
    const char* message;
  };
  // The messages say that the named parameter is wrong. A missing key and a repeated one share the
  // same message, and a total_trade of 0 counts as no size at all, which is why that message names
  // all three size fields.
  const std::vector<Case> cases = {
      {"no accounts", Json::array(), "参数config_list有误"},
      {"a key twice", Json::array({entry(p.a, "total_amount", 1), entry(p.a, "total_amount", 2)}),
       "参数config_list.api_key_id有误"},
      {"an entry without its key", Json::array({entry(p.a, "total_amount", 1), Json{{"total_amount", 1}}}),
       "参数config_list.api_key_id有误"},
      {"an entry without a size", Json::array({entry(p.a, "total_amount", 1), entry(p.b, "total_trade", 0)}),
       "参数config_list.total_amount / config_list.total_trade / config_list.free_percent有误"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json plan = params(p, c.config_list);
    // Sent directly and not through start(), which expects acceptance. A number is added to the id
    // for each case, pm-pmrefuse-1 and so on, so no answer can depend on an earlier plan with the
    // same id.
    const Json answer = send(command("strategy", p.strategy_id + "-" + std::to_string(++n), plan));
    EXPECT_EQ(answer.value("success", Json()), false) << text(answer);
    // The code is the same for all four plans; only the message tells which parameter was refused,
    // so both are checked.
    EXPECT_EQ(answer.value("code", Json()), 10016) << text(answer);
    EXPECT_EQ(answer.value("msg", Json()), c.message) << text(answer);
  }
}

}  // namespace
