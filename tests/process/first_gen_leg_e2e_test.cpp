// The first-generation order leg and its intents in the real engine binary,
// on the simulated exchange's Binance spot and USD-M and OKX spot and swap
// pairs, through the test host as the relay: a maker opening resting under
// the ask and filled when the book trades through it, the taker that takes
// over once the spread reverts after a part filled, a free taker fee making a
// maker intent a taker, the account checks' refusals as the host sees them,
// a lost placement answer, a busy exchange and a lookup the exchange does not
// know yet, and taker prices snapped to a coarse price grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/probe_script.h"
#include "support/strategy_e2e.h"

namespace {

using namespace support::strategy_e2e;

// What every intent of the venue table asks for, in coins.
constexpr double AMOUNT = 0.5;

// One venue's pair, what it books for AMOUNT, and a twin of the pair whose
// taker fee is nothing or paid back.
struct Venue {
  const char* name;
  const char* identifier;
  // Coins, or sheets of a hundredth of a coin on the OKX swap; and the part
  // of them that fills before the spread reverts.
  double size;
  double part;
  struct {
    const char* identifier;
    double taker_fee;
  } free_taker;
};

const std::vector<Venue> VENUES = {
    {"binance-spot", "flb_usdt:binance", 0.5, 0.2, {"fzb_usdt:binance", 0}},
    {"binance-usd", "flb_usdt_swap:binance", 0.5, 0.2, {"fzb_usdt_swap:binance", -0.0001}},
    {"okx-spot", "flo_usdt:okex", 0.5, 0.2, {"fzo_usdt:okex", -0.0001}},
    {"okx-swap", "flo_usdt_swap:okex", 50, 20, {"fzo_usdt_swap:okex", 0}},
};

constexpr double BID = 99.9;
constexpr double ASK = 100;
// One price step inside the ask: where a maker buy rests.
constexpr double MAKER_BID = 99.99;
// Five steps past the ask, no further than the taker slip: where a taker buy goes.
constexpr double TAKER_BID = 100.05;

// A spot pair whose price grid is 0.05 on prices of two places, its book off the grid.
constexpr const char* COARSE = "flt_usdt:binance";
constexpr double COARSE_BID = 999.97;
constexpr double COARSE_ASK = 1000.03;

// The pair of a venue's identifier: "<coin>_usdt[_swap]:<market>".
SimPair listed_pair(const std::string& identifier) {
  const std::string coin = identifier.substr(0, identifier.find('_'));
  const bool swap = identifier.find("_swap") != std::string::npos;
  if (identifier.ends_with(":okex")) return support::okex_pair(coin, swap ? "swap" : "spot");
  if (swap) {
    std::string upper = coin;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    return usd_perpetual(identifier, upper);
  }
  SimPair pair = usdt_pair(coin);
  pair.amount_precision = 3;
  pair.amount_min = 0.001;
  return pair;
}

// A leg step on the leg kept as "leg".
Json fgl(const std::string& op, Json fields = Json::object()) {
  fields["leg"] = "leg";
  return support::probe_step(("fgl_" + op).c_str(), std::move(fields));
}

// The leg of `identifier` on `key`, kept as "leg", with `fields` set.
Json leg_of(const char* identifier, const std::string& key, Json fields = Json::object()) {
  fields["identifier"] = identifier;
  fields["api_key_id"] = key;
  fields["as"] = "leg";
  return support::probe_step("fgl_get_order_base", std::move(fields));
}

Json wait_run() { return support::probe_step("fgl_wait", {{"run", "run"}}); }

class FirstGenLegEndToEnd : public StrategyEndToEnd {
 protected:
  FirstGenLegEndToEnd() : StrategyEndToEnd("dca") {}

  static void SetUpTestSuite() {
    set_up_suite(ENGINE_WAIT_CAP);
    if (!exchange_) return;
    exchange_->add_pair(usdt_pair("btc"));
    exchange_->set_price("btc_usdt:binance", ASK);
    for (const Venue& v : VENUES) {
      exchange_->add_pair(listed_pair(v.identifier));
      SimPair twin = listed_pair(v.free_taker.identifier);
      twin.taker_fee = v.free_taker.taker_fee;
      exchange_->add_pair(twin);
      exchange_->set_price(v.identifier, ASK);
      exchange_->set_price(v.free_taker.identifier, ASK);
    }
    SimPair coarse = listed_pair(COARSE);
    coarse.price_step = 0.05;
    exchange_->add_pair(coarse);
    exchange_->set_price(COARSE, COARSE_ASK);
  }

  // One pair's part of a case: an account of its own (1000 USDT spot and in
  // the futures wallet), a strategy id of its own, the pair's book laid
  // afresh whatever an earlier case left, and the host frames from then on.
  struct Trial {
    std::string key;
    std::string id;
    std::size_t from = 0;
  };
  Trial trial(const std::string& name, const char* identifier, double bid = BID, double ask = ASK) {
    Trial t{"key-fgl-" + name, "fgl-" + name};
    exchange().set_balance("USDT", 1000, t.key);
    exchange().set_futures_balance("USDT", 1000, t.key);
    exchange().set_book(identifier, bid, ask);
    t.from = host().frame_count();
    return t;
  }
  Trial trial(const char* name, const Venue& v) { return trial(std::string(name) + "-" + v.name, v.identifier); }

  Json run(const std::string& strategy_id, const Json& script) {
    Json results = support::run_probe_script(host(), strategy_id, script, "btc_usdt:binance", DEADLINE);
    if (results.size() != script.size()) ADD_FAILURE() << text(results);
    return results;
  }
  // The script on a thread of its own, while the case plays the exchange.
  std::future<Json> run_in_background(const std::string& strategy_id, const Json& script) {
    return std::async(std::launch::async, [this, strategy_id, script] { return run(strategy_id, script); });
  }

  // A report method the host leaves unanswered until the case opens it: a
  // "report" step of that method holds the script there.
  std::shared_ptr<std::atomic<bool>> gate(const std::string& method) {
    auto open = std::make_shared<std::atomic<bool>>(false);
    host().on_method(method, support::RequestHandler([open](const support::Request&) -> std::optional<support::Reply> {
                       if (!*open) return std::nullopt;
                       return support::Reply::ok();
                     }));
    return open;
  }
  static Json gate_step(const std::string& method) {
    return support::probe_step("report", {{"method", method}, {"info", Json::object()}, {"timeout", 600}});
  }

  bool contract(const Venue& v) { return exchange().pair(v.identifier)->is_contract(); }
  std::vector<SimOrder> orders(const std::string& key, const std::string& identifier) {
    return orders_of(exchange(), Market{identifier, "", key, ""});
  }
  // The first order of the key on the pair, once it is there.
  std::optional<SimOrder> first_order(const std::string& key, const std::string& identifier) {
    if (!eventually([&] { return !orders(key, identifier).empty(); })) return std::nullopt;
    return orders(key, identifier).front();
  }
  std::size_t asked(const char* operation, const std::string& key) {
    const std::vector<Json> requests = exchange().requests(operation);
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&key](const Json& request) {
      return request.value("api_key_id", Json()) == key;
    }));
  }
  std::vector<Json> lines(const std::string& strategy_id, const char* log_key, std::size_t from) {
    return keyed_logs(host(), strategy_id, log_key, from);
  }
  // A taker opening of AMOUNT on the venue's pair while `fault` meets the
  // trial's requests: the leg, the summary and the leg's record after it.
  Json open_under(const Trial& t, const Venue& v, SimFailure fault) {
    fault.api_key_id = t.key;
    exchange().inject(fault);
    return run(t.id, Json::array({leg_of(v.identifier, t.key),
                                  fgl("taker_open_long", {{"price", ASK}, {"amount", AMOUNT}}), fgl("state")}));
  }
  // The intent's one order traded whole, and was booked once with all of it.
  void expect_one_fill(const Trial& t, const Venue& v, const Json& summary) {
    const std::vector<SimOrder> placed = orders(t.key, v.identifier);
    ASSERT_EQ(placed.size(), 1u) << describe(exchange(), Market{v.identifier, "", t.key, ""});
    EXPECT_EQ(placed[0].state, "closed");
    EXPECT_EQ(summary.value("order_id", Json()), Json(placed[0].id)) << text(summary);
    EXPECT_DOUBLE_EQ(figure(summary, "sheet"), v.size) << text(summary);
    const std::vector<Json> details = lines(t.id, "orderDetails", t.from);
    ASSERT_EQ(details.size(), 1u) << "booked once";
    EXPECT_DOUBLE_EQ(figure(details[0].value("params", Json::object()), "amount"), v.size) << text(details[0]);
  }
  // An intent a check refused before anything went out: its empty summary,
  // and the params of the one "log" line of `log_key` the host had of it.
  Json refusal(const Trial& t, const Json& summary, const char* log_key) {
    EXPECT_EQ(figure(summary, "sheet"), 0) << text(summary);
    EXPECT_TRUE(summary.value("order_id", Json()).is_null()) << text(summary);
    const std::vector<Json> refused = lines(t.id, log_key, t.from);
    EXPECT_EQ(refused.size(), 1u) << log_key;
    if (refused.empty()) return Json::object();
    EXPECT_EQ(refused[0].value("log_type", Json()), "log") << text(refused[0]);
    return refused[0].value("params", Json::object());
  }
};

// One lot under the ask, post-only; once the book's ask comes down through
// it the order fills at its own price, and the summary is that fill, booked once.
TEST_F(FirstGenLegEndToEnd, AMakerOpeningRestsUnderTheAskAndIsBookedOnceWhenTheBookTradesThroughIt) {
  for (const Venue& v : VENUES) {
    SCOPED_TRACE(v.name);
    const Trial t = trial("maker", v);
    std::future<Json> script = run_in_background(
        t.id, Json::array({leg_of(v.identifier, t.key),
                           fgl("maker_open_long", {{"price", ASK}, {"amount", AMOUNT}, {"background", "run"}}),
                           wait_run(), fgl("state")}));
    const std::optional<SimOrder> resting = first_order(t.key, v.identifier);
    if (resting) {
      EXPECT_EQ(resting->type, "limit_maker");
      EXPECT_EQ(resting->side, "buy");
      EXPECT_DOUBLE_EQ(resting->price, MAKER_BID);
      EXPECT_DOUBLE_EQ(resting->amount, v.size);
      EXPECT_TRUE(resting->is_open());
    }
    // The ask comes down through the resting bid.
    exchange().set_book(v.identifier, BID - 1, MAKER_BID - 0.01);
    const Json results = script.get();
    ASSERT_TRUE(resting) << "nothing was placed";
    ASSERT_EQ(results.size(), 4u);
    const SimPair pair = *exchange().pair(v.identifier);
    EXPECT_EQ(results[0].value("class", Json()), contract(v) ? "FirstGenSwapLeg" : "FirstGenSpotLeg")
        << text(results[0]);
    EXPECT_EQ(results[0]["fee"].value("open_maker", Json()), pair.maker_fee) << text(results[0]);
    EXPECT_EQ(results[0].value("ask", Json()), ASK) << text(results[0]);
    EXPECT_EQ(text(results[1]), R"({"started": "run"})");

    const std::vector<SimOrder> placed = orders(t.key, v.identifier);
    ASSERT_EQ(placed.size(), 1u) << describe(exchange(), Market{v.identifier, "", t.key, ""});
    EXPECT_EQ(placed[0].state, "closed");
    const std::vector<support::SimFill> fills = exchange().fills(placed[0].id);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_TRUE(fills[0].maker);
    EXPECT_DOUBLE_EQ(fills[0].price, MAKER_BID);

    const Json& summary = results[2];
    EXPECT_EQ(summary.value("order_id", Json()), Json(placed[0].id)) << text(summary);
    EXPECT_DOUBLE_EQ(figure(summary, "sheet"), v.size) << text(summary);
    EXPECT_DOUBLE_EQ(figure(summary, "amount"), AMOUNT) << text(summary);
    EXPECT_DOUBLE_EQ(figure(summary, "price"), MAKER_BID) << text(summary);
    EXPECT_EQ(summary.value("fee_ratio", Json()), pair.maker_fee) << text(summary);
    EXPECT_NEAR(figure(summary, "fee"), -fills[0].fee, 1e-9) << text(summary);
    EXPECT_EQ(summary.value("is_finish", Json()), true) << text(summary);
    EXPECT_EQ(summary.value("is_stop", Json()), false) << text(summary);
    EXPECT_EQ(results[3].value("marks", Json()), 0);

    // The host saw one placement at the maker price and one finished order.
    const std::vector<Json> created = lines(t.id, "createOrder", t.from);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].value("log_type", Json()), "bid");
    EXPECT_EQ(figure(created[0].value("params", Json::object()), "price"), MAKER_BID) << text(created[0]);
    EXPECT_EQ(lines(t.id, "orderDetails", t.from).size(), 1u) << "booked once";
  }
}

// A maker opening part filled when its spread reverts: the rest goes out at
// once as a plain limit at the taker price and fills; the summary adds both,
// and the reverted spread is no refusal at the host.
TEST_F(FirstGenLegEndToEnd, ASpreadThatRevertsAfterAPartFilledSendsTheRestAsATaker) {
  for (const Venue& v : VENUES) {
    SCOPED_TRACE(v.name);
    const Trial t = trial("fall-back", v);
    const std::string gate_method = std::string("legGate-") + v.name;
    std::shared_ptr<std::atomic<bool>> open = gate(gate_method);
    std::future<Json> script = run_in_background(
        t.id, Json::array({leg_of(v.identifier, t.key, {{"low_open_ratio", 0.001}}),
                           fgl("maker_open_long",
                               {{"price", ASK}, {"amount", AMOUNT}, {"cancel_ratio", 0.002}, {"background", "run"}}),
                           gate_step(gate_method), fgl("set", {{"low_open_ratio", 0.003}}), wait_run()}));
    const std::optional<SimOrder> resting = first_order(t.key, v.identifier);
    if (resting) exchange().fill_order(resting->id, v.part);
    *open = true;
    const Json results = script.get();
    ASSERT_TRUE(resting) << "nothing was placed";
    ASSERT_EQ(results.size(), 5u);

    const std::vector<SimOrder> placed = orders(t.key, v.identifier);
    ASSERT_EQ(placed.size(), 2u) << describe(exchange(), Market{v.identifier, "", t.key, ""});
    EXPECT_EQ(placed[0].type, "limit_maker");
    EXPECT_EQ(placed[0].state, "partial_canceled");
    EXPECT_DOUBLE_EQ(placed[0].filled, v.part);
    EXPECT_EQ(placed[1].type, "limit");
    EXPECT_EQ(placed[1].side, "buy");
    EXPECT_DOUBLE_EQ(placed[1].price, TAKER_BID);
    EXPECT_DOUBLE_EQ(placed[1].amount, v.size - v.part);
    EXPECT_EQ(placed[1].state, "closed");
    double fees = 0;
    for (const SimOrder& order : placed) {
      for (const support::SimFill& fill : exchange().fills(order.id)) fees += fill.fee;
    }

    const SimPair pair = *exchange().pair(v.identifier);
    const Json& summary = results[4];
    EXPECT_EQ(summary.value("order_id", Json()), Json(placed[1].id)) << text(summary);
    EXPECT_DOUBLE_EQ(figure(summary, "sheet"), v.size) << text(summary);
    EXPECT_DOUBLE_EQ(figure(summary, "amount"), AMOUNT) << text(summary);
    // The part at the maker's own price, the rest at the ask it took.
    EXPECT_NEAR(figure(summary, "price"), (v.part * MAKER_BID + (v.size - v.part) * ASK) / v.size, 1e-8)
        << text(summary);
    EXPECT_EQ(summary.value("fee_ratio", Json()), pair.taker_fee) << "the taker's: " << text(summary);
    EXPECT_NEAR(figure(summary, "fee"), -fees, 1e-9) << text(summary);

    EXPECT_TRUE(lines(t.id, "ratioLow", t.from).empty()) << "a fall-back is no refusal";
    EXPECT_EQ(lines(t.id, "createOrder", t.from).size(), 2u);
    EXPECT_EQ(lines(t.id, "orderDetails", t.from).size(), 2u);
  }
}

// The exchange's fee table says taking costs nothing (or pays): a maker
// intent goes out as a plain limit and trades at once.
TEST_F(FirstGenLegEndToEnd, AFreeTakerFeeMakesAMakerIntentATaker) {
  for (const Venue& v : VENUES) {
    SCOPED_TRACE(v.name);
    const Trial t = trial(std::string("free-") + v.name, v.free_taker.identifier);
    const Json results = run(t.id, Json::array({leg_of(v.free_taker.identifier, t.key),
                                                fgl("maker_open_long", {{"price", ASK}, {"amount", AMOUNT}})}));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["fee"].value("open_taker", Json()), v.free_taker.taker_fee) << text(results[0]);
    const std::vector<SimOrder> placed = orders(t.key, v.free_taker.identifier);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].type, "limit") << "no post-only";
    EXPECT_DOUBLE_EQ(placed[0].price, TAKER_BID);
    EXPECT_EQ(placed[0].state, "closed");
    EXPECT_DOUBLE_EQ(figure(results[1], "sheet"), v.size) << text(results[1]);
    EXPECT_EQ(results[1].value("fee_ratio", Json()), v.free_taker.taker_fee) << text(results[1]);
  }
}

// The account checks before a placement, as the host sees them: an opening
// the funds cannot carry, and on a contract a close beyond the position;
// nothing goes out for either.
TEST_F(FirstGenLegEndToEnd, TheAccountChecksRefuseATooLargeOpeningAndACloseBeyondThePosition) {
  for (const Venue& v : VENUES) {
    SCOPED_TRACE(v.name);
    const Trial t = trial("checks", v);
    Json script =
        Json::array({leg_of(v.identifier, t.key), fgl("maker_open_long", {{"price", ASK}, {"amount", 1000}})});
    if (contract(v)) {
      script.push_back(fgl("taker_open_long", {{"price", ASK}, {"amount", AMOUNT}}));
      script.push_back(fgl("maker_close_long", {{"price", BID}, {"amount", 2 * AMOUNT}}));
    }
    const Json results = run(t.id, script);
    ASSERT_EQ(results.size(), script.size());

    const Json funds = refusal(t, results[1], "balanceNotEnough");
    // 1000 coins at the maker price, against the 1000 USDT the account has free.
    EXPECT_NEAR(figure(funds, "limit_balance"), 1000 * MAKER_BID, 1e-6) << text(funds);
    EXPECT_DOUBLE_EQ(figure(funds, "now_balance"), 1000) << text(funds);
    if (!contract(v)) {
      EXPECT_TRUE(orders(t.key, v.identifier).empty()) << describe(exchange(), Market{v.identifier, "", t.key, ""});
      continue;
    }
    EXPECT_DOUBLE_EQ(figure(results[2], "sheet"), v.size) << text(results[2]);
    const Json position = refusal(t, results[3], "positionNotEnough");
    EXPECT_DOUBLE_EQ(figure(position, "limit_position"), 2 * v.size) << text(position);
    EXPECT_DOUBLE_EQ(figure(position, "now_position"), v.size) << text(position);
    // Only the opening reached the exchange.
    EXPECT_EQ(orders(t.key, v.identifier).size(), 1u) << describe(exchange(), Market{v.identifier, "", t.key, ""});
  }
}

// The exchange takes the order but its answer is lost: the leg finds the one
// order by the relay's client id and books it once.
TEST_F(FirstGenLegEndToEnd, ALostPlacementAnswerGivesOneOrderBookedOnce) {
  for (const Venue& v : VENUES) {
    SCOPED_TRACE(v.name);
    const Trial t = trial("lost", v);
    const Json results = open_under(t, v, lost_placement_answer());
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(asked("createOrder", t.key), 1u) << "never placed again";
    EXPECT_GE(asked("getOrderByClientId", t.key), 1u);
    expect_one_fill(t, v, results[1]);
    EXPECT_TRUE(lines(t.id, "orderError", t.from).empty());
    EXPECT_EQ(results[2].value("marks", Json()), 0);
  }
}

// Every placement refused as too many requests: ten tries, paced, then one
// error line and the owner's error mark; nothing stands on the exchange.
TEST_F(FirstGenLegEndToEnd, TooManyRequestsOnEveryPlacementEndsInBoundedRetriesAndOneErrorLine) {
  for (const Venue& v : VENUES) {
    SCOPED_TRACE(v.name);
    const Trial t = trial("busy", v);
    SimFailure busy = failure(SimFault::too_many_requests, "createOrder");
    busy.lasting = std::chrono::hours(1);
    const Json results = open_under(t, v, busy);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(asked("createOrder", t.key), 10u);
    EXPECT_TRUE(orders(t.key, v.identifier).empty());
    const std::vector<Json> errors = lines(t.id, "orderError", t.from);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].value("params", Json::object()).value("error", Json()), "下单 10 次均未成功")
        << text(errors[0]);
    EXPECT_EQ(lines(t.id, "createOrder", t.from).size(), 10u);
    EXPECT_EQ(figure(results[1], "sheet"), 0) << text(results[1]);
    EXPECT_TRUE(results[1].value("order_id", Json()).is_null()) << text(results[1]);
    EXPECT_EQ(results[2].value("marks", Json()), 1);
    exchange().clear_failures();
  }
}

// The exchange does not list the fresh order at the first lookup: the leg
// asks again and books the fill once, never a zero fill in its place.
TEST_F(FirstGenLegEndToEnd, ANotFoundLookupRightAfterThePlacementBooksNoZeroFill) {
  for (const Venue& v : VENUES) {
    SCOPED_TRACE(v.name);
    const Trial t = trial("unlisted", v);
    SimFailure unlisted = failure(SimFault::refused, "getOrder");
    unlisted.refusal_code = 10002;
    const Json results = open_under(t, v, unlisted);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(exchange().pending_failures(), 0u) << "the lookup was refused";
    EXPECT_GE(asked("getOrder", t.key), 2u) << "asked again";
    expect_one_fill(t, v, results[1]);
  }
}

// On a price grid coarser than the book's prices, a taker buy is snapped up
// and a taker sell down, so both still cross; each trades at the book.
TEST_F(FirstGenLegEndToEnd, TakerPricesAreSnappedUpToBuyAndDownToSellOnACoarseGrid) {
  const Trial t = trial("coarse", COARSE, COARSE_BID, COARSE_ASK);
  exchange().set_balance("FLT", 1, t.key);
  const Json results =
      run(t.id, Json::array({leg_of(COARSE, t.key), fgl("taker_open_long", {{"price", COARSE_ASK}, {"amount", 0.1}}),
                             fgl("taker_close_long", {{"price", COARSE_BID}, {"amount", 0.1}})}));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].value("price_lot", Json()), 0.05) << text(results[0]);
  const std::vector<SimOrder> placed = orders(t.key, COARSE);
  ASSERT_EQ(placed.size(), 2u);
  // Five steps past the book (1000.28 and 999.72) onto the grid, nearer than the slip.
  EXPECT_EQ(placed[0].side, "buy");
  EXPECT_DOUBLE_EQ(placed[0].price, 1000.3);
  EXPECT_EQ(placed[1].side, "sell");
  EXPECT_DOUBLE_EQ(placed[1].price, 999.7);
  for (const SimOrder& order : placed) EXPECT_EQ(order.state, "closed") << order.side;
  EXPECT_NEAR(figure(results[1], "price"), COARSE_ASK, 1e-8) << text(results[1]);
  EXPECT_NEAR(figure(results[2], "price"), COARSE_BID, 1e-8) << text(results[2]);
  const std::vector<Json> created = lines(t.id, "createOrder", t.from);
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0].value("params", Json::object()).value("price", Json()), "1000.3") << text(created[0]);
  EXPECT_EQ(created[1].value("params", Json::object()).value("price", Json()), "999.7") << text(created[1]);
}

}  // namespace
