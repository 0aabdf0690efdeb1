// The first-generation data-access object in the real engine binary, on the
// simulated exchange's Binance spot and USD-M and OKX spot and swap pairs,
// through the test host as the relay: every flat descriptor the object's
// market client sends, as the exchange received it; its failures, recoveries
// and network errors as the host sees them; placements resting, filling,
// refused and lost on the exchange's book; snapshots renewed once per five
// seconds of the engine's time; transfers refused before they go out and a
// server network error raised after its line.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/probe_script.h"
#include "support/strategy_e2e.h"

namespace {

using namespace support::strategy_e2e;

constexpr const char* PROBE_PAIR = "btc_usdt:binance";
constexpr const char* BINANCE_SPOT = "fgb_usdt:binance";
constexpr const char* BINANCE_USD = "fgb_usdt_swap:binance";
constexpr const char* OKX_SPOT = "fgo_usdt:okex";
constexpr const char* OKX_SWAP = "fgo_usdt_swap:okex";
constexpr const char* OKX_FUTURE = "fgo_usdt_future:okex";
constexpr double PRICE = 100;

// A step on the first-generation object kept as `dao`.
Json fg(const std::string& op, const char* dao, Json fields = Json::object()) {
  fields["dao"] = dao;
  return support::probe_step(("fg_" + op).c_str(), std::move(fields));
}

Json fg_dao(const char* identifier, const std::string& key, const char* as) {
  return support::probe_step("fg_get_dao", {{"identifier", identifier}, {"api_key_id", key}, {"as", as}});
}

// The requests of `operation` the exchange had from `key` on `identifier` (any pair when empty).
std::vector<Json> requests_of(const SimExchange& exchange, const char* operation, const std::string& key,
                              const std::string& identifier = "") {
  std::vector<Json> out;
  for (const Json& request : exchange.requests(operation)) {
    if (request.value("api_key_id", Json()) != key) continue;
    if (!identifier.empty() && request.value("db_key", Json()) != identifier) continue;
    out.push_back(request);
  }
  return out;
}

// Every key of both, compared one by one as values (a text "true" is no true).
void expect_same_descriptor(const Json& got, const Json& want) {
  const nlohmann::json got_map = nlohmann::json::parse(got.dump());
  const nlohmann::json want_map = nlohmann::json::parse(want.dump());
  for (const auto& [key, value] : want_map.items()) {
    EXPECT_TRUE(got_map.contains(key)) << "no " << key << " in " << text(got);
    if (got_map.contains(key)) EXPECT_EQ(got_map[key], value) << key << " in " << text(got);
  }
  for (const auto& [key, value] : got_map.items()) {
    EXPECT_TRUE(want_map.contains(key)) << "unexpected " << key << " in " << text(got);
  }
}

class FirstGenDaoEndToEnd : public StrategyEndToEnd {
 protected:
  FirstGenDaoEndToEnd() : StrategyEndToEnd("dca") {}

  static void SetUpTestSuite() {
    set_up_suite(ENGINE_WAIT_CAP);
    if (!exchange_) return;
    exchange_->add_pair(usdt_pair("btc"));
    SimPair spot = usdt_pair("fgb");
    spot.amount_precision = 3;
    spot.amount_min = 0.001;
    exchange_->add_pair(spot);
    exchange_->add_pair(usd_perpetual(BINANCE_USD, "FGB"));
    exchange_->add_pair(support::okex_pair("fgo"));
    exchange_->add_pair(support::okex_pair("fgo", "swap"));
    exchange_->add_pair(support::okex_pair("fgo", "future"));
    for (const char* identifier : {PROBE_PAIR, BINANCE_SPOT, BINANCE_USD, OKX_SPOT, OKX_SWAP, OKX_FUTURE}) {
      exchange_->set_price(identifier, PRICE);
    }
  }

  // An account of the case's own: spot USDT and a futures wallet.
  static std::string account(const std::string& name) {
    const std::string key = "key-fg-" + name;
    exchange_->set_balance("USDT", 1000, key);
    exchange_->set_futures_balance("USDT", 1000, key);
    return key;
  }

  Json run(const std::string& strategy_id, const Json& script, std::chrono::milliseconds wait = DEADLINE) {
    Json results = support::run_probe_script(host(), strategy_id, script, PROBE_PAIR, wait);
    if (results.size() != script.size()) ADD_FAILURE() << text(results);
    return results;
  }

  // The host logs of the strategy under `log_key` from frame `from` on, once
  // `count` of them have come (fewer when they did not come in time).
  std::vector<Json> logs_once(const std::string& strategy_id, const char* log_key, std::size_t count,
                              std::size_t from) {
    eventually([&] { return keyed_logs(host(), strategy_id, log_key, from).size() >= count; });
    return keyed_logs(host(), strategy_id, log_key, from);
  }

  static SimFailure on_key(SimFault fault, const char* operation, const std::string& key) {
    SimFailure out = failure(fault, operation);
    out.api_key_id = key;
    return out;
  }
};

// Every descriptor the object sends, per verb and per operation, on the four
// pairs, as the exchange received it. "<order_id>" and "<client_id>" stand
// for the first placement's ids.
TEST_F(FirstGenDaoEndToEnd, EveryDescriptorReachesTheExchangeKeyForKey) {
  const std::string key = account("wire");
  struct Case {
    Json step;
    const char* operation;
    Json want;
  };
  const std::string id = "fg-wire";
  // The runner's channel names the strategy on each.
  auto pair_request = [&key, &id](const char* method, const char* identifier, Json more = Json::object()) {
    Json out{{"method", method}, {"db_key", identifier}, {"api_key_id", key}, {"strategy_id", id},
             {"strategy_type", "dca"}};
    out.update(more);
    return out;
  };
  std::vector<Case> cases;
  // verb, side, op, post_only, price_type.
  const Json verbs = Json::array({
      {"maker_open_long", "bid", "open", true, "limit"},      {"taker_open_long", "bid", "open", false, "limit"},
      {"market_open_long", "bid", "open", false, "market"},   {"maker_close_long", "ask", "close", true, "limit"},
      {"taker_close_long", "ask", "close", false, "limit"},   {"market_close_long", "ask", "close", false, "market"},
      {"maker_open_short", "ask", "open", true, "limit"},     {"taker_open_short", "ask", "open", false, "limit"},
      {"market_open_short", "ask", "open", false, "market"},  {"maker_close_short", "bid", "close", true, "limit"},
      {"taker_close_short", "bid", "close", false, "limit"},  {"market_close_short", "bid", "close", false, "market"},
  });
  for (const Json& v : verbs) {
    // Limits away from the book so that they rest; market orders name no price.
    const bool market = v[4] == "market";
    const bool bid = v[1] == "bid";
    const Json price = market ? Json(nullptr) : Json(bid ? 90.5 : 110.25);
    const Json price_text = market ? Json(nullptr) : Json(bid ? "90.5" : "110.25");
    cases.push_back({fg(v[0].get<std::string>(), "bu", {{"price", price}, {"amount", 0.012}}), "createOrder",
                     pair_request("create_order", BINANCE_USD,
                                  {{"price", price_text},
                                   {"amount", "0.012"},
                                   {"post_only", v[3]},
                                   {"side", v[1]},
                                   {"op", v[2]},
                                   {"price_type", v[4]}})});
  }
  const Json first{{"order", "maker_open_long"}};
  cases.push_back({fg("get_order", "bu", first), "getOrder", pair_request("order", BINANCE_USD, {{"order_id", "<order_id>"}})});
  cases.push_back({fg("get_order_by_client_id", "bu", first), "getOrderByClientId",
                   pair_request("order_by_client_id", BINANCE_USD, {{"client_id", "<client_id>"}})});
  cases.push_back({fg("cancel_order", "bu", first), "cancelOrder",
                   pair_request("cancel_order", BINANCE_USD, {{"order_id", "<order_id>"}})});
  cases.push_back({fg("get_order_trade", "bu"), "orderTrade", pair_request("order_trade", BINANCE_USD)});
  cases.push_back({fg("get_order_trade", "bu", first), "orderTrade",
                   pair_request("order_trade", BINANCE_USD, {{"orderId", "<order_id>"}})});
  cases.push_back({fg("update_balance", "bs", {{"is_update", true}}), "balance",
                   pair_request("balance", BINANCE_SPOT, {{"is_fresh", true}})});
  cases.push_back({fg("update_balance", "os", {{"is_update", true}}), "balance",
                   pair_request("balance", OKX_SPOT, {{"is_fresh", true}})});
  cases.push_back({fg("update_balance", "ow"), "balance", pair_request("balance", OKX_SWAP, {{"is_fresh", true}})});
  cases.push_back({fg("update_balance", "of"), "balance", pair_request("balance", OKX_FUTURE, {{"is_fresh", true}})});
  cases.push_back({fg("update_position", "of"), "position", pair_request("position", OKX_FUTURE, {{"is_fresh", true}})});
  cases.push_back({fg("update_position", "ow"), "position", pair_request("position", OKX_SWAP, {{"is_fresh", true}})});
  cases.push_back({fg("update_position", "bu"), "position", pair_request("position", BINANCE_USD, {{"is_fresh", true}})});
  cases.push_back({fg("get_max_free_size", "bs"), "maxFreeSize", pair_request("get_max_free_size", BINANCE_SPOT)});
  cases.push_back({fg("get_max_withdraw", "ow", {{"value", "USDT"}}), "maxWithdraw",
                   pair_request("get_max_withdraw", OKX_SWAP, {{"coin", "USDT"}})});
  cases.push_back({fg("transfer", "bs", {{"currency", "USDT"}, {"amount", 5}, {"to_dao", "bu"}}), "transfer",
                   pair_request("transfer", BINANCE_SPOT,
                                {{"currency", "USDT"}, {"amount", 5}, {"from_db_key", BINANCE_SPOT},
                                 {"to_db_key", BINANCE_USD}})});
  cases.push_back({fg("get_trade_fee", "os"), "getTradeFee", pair_request("trade_fee", OKX_SPOT)});
  cases.push_back({fg("get_fund_ratio", "bu"), "fund_ratio", pair_request("fund_ratio", BINANCE_USD)});
  cases.push_back({fg("get_fund_history", "ow", {{"value", 1700000000000}}), "fundDetails",
                   pair_request("fund_history", OKX_SWAP, {{"start_time", 1700000000000}})});
  cases.push_back({fg("get_fund_history", "ow"), "fundDetails", pair_request("fund_history", OKX_SWAP)});
  cases.push_back({fg("get_leverage", "ow"), "leverage", pair_request("get_leverage", OKX_SWAP)});
  cases.push_back({fg("adjust_leverage", "ow", {{"value", 5}}), "adjustLeverage",
                   pair_request("leverage", OKX_SWAP, {{"leverage", 5}})});
  cases.push_back({fg("adjust_margin_type_to_isolated", "ow"), "setMarginMode",
                   pair_request("margin_type", OKX_SWAP, {{"margin_type", "ISOLATED"}})});
  cases.push_back({fg("adjust_margin_type_to_crossed", "ow"), "setMarginMode",
                   pair_request("margin_type", OKX_SWAP, {{"margin_type", "CROSSED"}})});
  cases.push_back({fg("get_margin_mode", "ow"), "marginMode", pair_request("get_margin_mode", OKX_SWAP)});
  cases.push_back({fg("get_position_mode", "ow"), "positionMode", pair_request("get_position_mode", OKX_SWAP)});
  cases.push_back({fg("adjust_position_type_to_double", "ow"), "setPositionMode",
                   pair_request("position_model", OKX_SWAP, {{"position_model", "true"}})});
  cases.push_back({fg("adjust_position_type_to_single", "ow"), "setPositionMode",
                   pair_request("position_model", OKX_SWAP, {{"position_model", "false"}})});

  Json script = Json::array({fg_dao(BINANCE_SPOT, key, "bs"), fg_dao(BINANCE_USD, key, "bu"),
                             fg_dao(OKX_SPOT, key, "os"), fg_dao(OKX_SWAP, key, "ow"),
                             fg_dao(OKX_FUTURE, key, "of"), fg_dao("fgx_usdt:binance", key, "none")});
  const std::size_t daos = script.size();
  for (const Case& c : cases) script.push_back(c.step);
  const Json results = run(id, script);
  ASSERT_EQ(results.size(), script.size());
  // The pair's type alone picks the class; a pair the relay does not know has none.
  EXPECT_EQ(text(results[0]), R"({"class": "SpotDao", "name": "FGB/USDT", "coin_key": "fgb", "currency_key": "usdt"})");
  EXPECT_EQ(results[1].value("class", Json()), "SwapDao");
  EXPECT_EQ(results[2].value("class", Json()), "SpotDao");
  EXPECT_EQ(results[3].value("class", Json()), "SwapDao");
  EXPECT_EQ(text(results[4]), R"({"class": "FutureDao", "name": "FGO/USDT", "coin_key": "fgo", "currency_key": "usdt"})");
  EXPECT_EQ(text(results[5]), R"({"none": true})");
  const Json placed = results[daos].value("order", Json::object());
  ASSERT_EQ(results[daos].value("outcome", Json()), "placed") << text(results[daos]);
  const Json order_id = placed.value("order_id", Json());
  const Json client_id = placed.value("client_id", Json());

  std::map<std::string, std::size_t> next;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(text(cases[i].step));
    const std::vector<Json> got = requests_of(exchange(), cases[i].operation, key);
    const std::size_t at = next[cases[i].operation]++;
    ASSERT_LT(at, got.size()) << "not sent";
    Json want = cases[i].want;
    for (auto& [name, value] : want.items()) {
      if (value == "<order_id>") value = order_id;
      if (value == "<client_id>") value = client_id;
    }
    expect_same_descriptor(got[at], want);
  }
  // Nothing more of any of them.
  for (const auto& [operation, count] : next) {
    EXPECT_EQ(requests_of(exchange(), operation.c_str(), key).size(), count) << operation;
  }
}

// Two failures and a success: two failure lines and one recovery at the
// host; a network error at the host is "networkError" with no params; a
// post-only order that would trade goes out as a "log"; is_send false, or a
// retried placement refused with the retry code, keeps a failure in the
// local log.
TEST_F(FirstGenDaoEndToEnd, FailuresRecoveriesAndNetworkErrorsAsTheHostSeesThem) {
  const std::string key = account("health");
  SimFailure leverage = on_key(SimFault::refused, "leverage", key);
  leverage.times = 2;
  exchange().inject(leverage);
  SimFailure network = on_key(SimFault::refused, "marginMode", key);
  network.refusal_code = 20504;
  exchange().inject(network);
  exchange().inject(on_key(SimFault::refused, "maxWithdraw", key));
  exchange().inject(on_key(SimFault::refused, "fundDetails", key));
  // The relay's retry code on two placements at 90.
  SimFailure retry = on_key(SimFault::retry, "createOrder", key);
  retry.times = 2;
  retry.signed_fields = {{"price", "90"}};
  exchange().inject(retry);
  const std::string id = "fg-health";
  const std::size_t from = host().frame_count();
  const Json results = run(id, Json::array({
                                   fg_dao(BINANCE_USD, key, "h"),
                                   fg("get_leverage", "h"),
                                   fg("get_leverage", "h"),
                                   fg("state", "h"),
                                   fg("get_leverage", "h"),
                                   fg("state", "h"),
                                   fg("get_margin_mode", "h"),
                                   fg("maker_open_long", "h", {{"price", PRICE * 1.2}, {"amount", 0.01}}),
                                   fg("get_max_withdraw", "h", {{"value", "USDT"}, {"is_send", false}}),
                                   fg("taker_open_long", "h", {{"price", 90}, {"amount", 0.01}, {"is_retry", true}}),
                                   fg("taker_open_long", "h", {{"price", 90}, {"amount", 0.01}}),
                                   fg("get_fund_history", "h"),
                               }));
  ASSERT_EQ(results.size(), 12u);
  EXPECT_TRUE(results[1].is_null() && results[2].is_null()) << text(results);
  EXPECT_EQ(results[3].value("get_leverage_state", Json()), false);
  EXPECT_EQ(results[3].value("check_api_state", Json()), false);
  EXPECT_TRUE(results[3].value("error_time", Json()).is_number());
  EXPECT_EQ(results[4].value("leverage", Json()), 20) << text(results[4]);
  EXPECT_EQ(results[5].value("get_leverage_state", Json()), true);
  EXPECT_EQ(results[5].value("check_api_state", Json()), true);
  EXPECT_TRUE(results[6].is_null());
  EXPECT_EQ(results[7].value("outcome", Json()), "refused") << text(results[7]);
  EXPECT_EQ(results[7]["order"].value("code", Json()), 10024) << text(results[7]);
  EXPECT_TRUE(results[8].is_null());
  // A retried placement refused with the retry code is the caller's to place again.
  for (std::size_t i : {9u, 10u}) {
    EXPECT_EQ(results[i].value("outcome", Json()), "refused") << text(results[i]);
    EXPECT_EQ(results[i]["order"].value("code", Json()), 10001) << text(results[i]);
  }
  EXPECT_TRUE(results[11].is_null());

  // The last line waited for; lines go out in the order they were made.
  EXPECT_EQ(logs_once(id, "fundHistoryFail", 1, from).size(), 1u);
  EXPECT_EQ(keyed_logs(host(), id, "getLeverageFail", from).size(), 2u);
  EXPECT_EQ(keyed_logs(host(), id, "getLeverageSuccess", from).size(), 1u);
  const std::vector<Json> network_lines = keyed_logs(host(), id, "networkError", from);
  ASSERT_EQ(network_lines.size(), 1u);
  EXPECT_EQ(network_lines[0].value("log_type", Json()), "error");
  EXPECT_EQ(text(network_lines[0].value("params", Json())), "{}");
  EXPECT_TRUE(keyed_logs(host(), id, "getMarginModeFail", from).empty());
  // The post-only refusal as a plain log, the retried one not at all, the one not retried as an error.
  const std::vector<Json> placements = keyed_logs(host(), id, "createOrderFail", from);
  ASSERT_EQ(placements.size(), 2u);
  EXPECT_EQ(placements[0].value("log_type", Json()), "log");
  EXPECT_EQ(placements[1].value("log_type", Json()), "error");
  EXPECT_TRUE(keyed_logs(host(), id, "getMaxWithdrawFail", from).empty());
}

// On the exchange's book: a maker order rests, a taker order fills and its
// fill is read back; a placement whose answer was lost carries the relay's
// client id, by which the one order it made is found; a lookup of an order
// the exchange does not know is the placeholder, a cancelled order is not.
TEST_F(FirstGenDaoEndToEnd, PlacementsRestFillGetLostAndAreFoundOnTheBook) {
  struct Case {
    const char* name;
    const char* identifier;
    // What the filled buy holds afterwards, as the object reads it.
    const char* holding;
    // The record the account is read in at the end.
    Json record;
  };
  for (const Case& c : {Case{"okx-swap", OKX_SWAP, "get_long_total_position",
                             fg("get_position", "b", {{"side", "long"}, {"is_update", true}})},
                        Case{"binance-spot", BINANCE_SPOT, "get_coin_total_balance",
                             fg("get_currency_balance", "b", {{"is_update", true}})}}) {
    SCOPED_TRACE(c.name);
    const std::string key = account(std::string("book-") + c.name);
    SimFailure lost = on_key(SimFault::no_answer, "createOrder", key);
    lost.performed = true;
    lost.answer_at_ask = 2;
    lost.answer_code = 5001;
    lost.signed_fields = {{"price", "96"}};
    exchange().inject(lost);
    const Json results = run(std::string("fg-book-") + c.name,
                             Json::array({
                                 fg_dao(c.identifier, key, "b"),
                                 fg("maker_open_long", "b", {{"price", 95}, {"amount", 2}, {"as", "rest"}}),
                                 fg("taker_open_long", "b", {{"price", 105}, {"amount", 3}, {"as", "take"}}),
                                 fg("get_order", "b", {{"order", "rest"}}),
                                 fg("get_order", "b", {{"order", "take"}}),
                                 fg(c.holding, "b", {{"is_update", true}}),
                                 fg("maker_open_long", "b", {{"price", 96}, {"amount", 1}, {"as", "lost"}}),
                                 fg("get_order_by_client_id", "b", {{"order", "lost"}}),
                                 fg("get_order", "b", {{"order_id", 987654321}}),
                                 fg("state", "b"),
                                 fg("cancel_order", "b", {{"order", "rest"}}),
                                 fg("get_order", "b", {{"order", "rest"}}),
                                 c.record,
                             }));
    ASSERT_EQ(results.size(), 13u);
    EXPECT_EQ(results[1].value("outcome", Json()), "placed") << text(results[1]);
    EXPECT_EQ(results[2].value("outcome", Json()), "placed") << text(results[2]);
    const Json rest_id = results[1]["order"].value("order_id", Json());
    ASSERT_TRUE(rest_id.is_number_integer()) << text(results[1]);
    // The maker order went on the book as post-only, and rested until the case cancelled it.
    const std::optional<SimOrder> rested = exchange().order(rest_id.get<std::int64_t>());
    ASSERT_TRUE(rested);
    EXPECT_EQ(rested->type, "limit_maker");
    EXPECT_EQ(rested->side, "buy");
    EXPECT_EQ(rested->state, "canceled");
    EXPECT_EQ(rested->filled, 0);

    EXPECT_EQ(results[3].value("state", Json()), "open") << text(results[3]);
    EXPECT_EQ(results[3].value("filled", Json()), 0);
    // The taker order traded at once at the exchange's price, and reads so.
    const Json& taken = results[4];
    EXPECT_EQ(taken.value("state", Json()), "closed") << text(taken);
    EXPECT_EQ(taken.value("filled", Json()), 3);
    EXPECT_EQ(taken.value("average_price", Json()), PRICE);
    EXPECT_EQ(taken.value("side", Json()), "bid");
    EXPECT_EQ(taken.value("op", Json()), "open");
    EXPECT_LT(figure(taken, "fee"), 0) << text(taken);
    const std::vector<support::SimFill> fills = exchange().fills(taken.value("order_id", std::int64_t{0}));
    ASSERT_EQ(fills.size(), 1u);
    const bool contract = exchange().pair(c.identifier)->is_contract();
    const double held = contract ? 3 : exchange().balance("FGB", key).total;
    ASSERT_TRUE(results[5].is_number()) << text(results[5]);
    EXPECT_EQ(results[5].get<double>(), held);
    EXPECT_GT(held, 2.99);

    // The lost answer: refused by the relay's time-out, with the relay's client id.
    const Json& lost_placement = results[6];
    EXPECT_EQ(lost_placement.value("outcome", Json()), "refused") << text(lost_placement);
    EXPECT_EQ(lost_placement["order"].value("code", Json()), 5001) << text(lost_placement);
    EXPECT_TRUE(lost_placement["order"].value("order_id", Json()).is_null());
    const Json lost_client_id = lost_placement["order"].value("client_id", Json());
    ASSERT_TRUE(lost_client_id.is_string()) << text(lost_placement);
    int made = 0;
    for (const SimOrder& o : exchange().orders()) made += o.account == key && Json(o.client_id) == lost_client_id;
    EXPECT_EQ(made, 1);
    // By which the one order it made is found.
    const Json& found = results[7];
    EXPECT_EQ(found.value("is_empty", Json()), false) << text(found);
    EXPECT_EQ(found.value("client_id", Json()), lost_client_id);
    EXPECT_EQ(found.value("state", Json()), "open");
    EXPECT_EQ(found.value("price", Json()), 96);
    EXPECT_EQ(found.value("order_id", Json()),
              Json(exchange().order_by_client_id(lost_client_id.get<std::string>())->id));

    // Not found: the placeholder, the flag kept; a cancelled order is no placeholder.
    EXPECT_EQ(results[8].value("is_empty", Json()), true) << text(results[8]);
    EXPECT_EQ(results[8].value("state", Json()), "canceled");
    EXPECT_EQ(results[8].value("order_id", Json()), 987654321);
    EXPECT_EQ(results[9].value("get_order_state", Json()), true) << text(results[9]);
    EXPECT_EQ(results[10].value("order_id", Json()), rest_id) << text(results[10]);
    EXPECT_EQ(results[11].value("state", Json()), "canceled") << text(results[11]);
    EXPECT_EQ(results[11].value("is_empty", Json()), false);

    // The account as the exchange keeps it: the long side, or the quote asset less what the open order holds.
    const Json& record = results[12];
    if (contract) {
      EXPECT_EQ(record.value("total", Json()), 3) << text(record);
      EXPECT_EQ(record.value("average_price", Json()), PRICE) << text(record);
      EXPECT_EQ(record.value("isolated", Json()), false) << text(record);
    } else {
      const support::SimBalance usdt = exchange().balance("USDT", key);
      EXPECT_EQ(record.value("total", Json()), usdt.total) << text(record);
      EXPECT_EQ(record.value("free", Json()), usdt.free) << text(record);
      EXPECT_LT(usdt.free, usdt.total);
    }
  }
}

// A snapshot is asked for once per five seconds of the engine's time however
// often it is read, and at once when forced; a spot object never asks for a
// position.
TEST_F(FirstGenDaoEndToEnd, SnapshotsAreRenewedOncePerFiveSecondsOfEngineTimeUnlessForced) {
  const std::string key = account("snapshots");
  constexpr std::int64_t SPAN_MS = 12000;
  constexpr std::int64_t INTERVAL_MS = 5000;
  const Json poll_balance{{"read", "get_free_balance"}, {"span_ms", SPAN_MS}, {"every_ms", 200}};
  const Json poll_position{{"read", "get_long_total_position"}, {"span_ms", SPAN_MS}, {"every_ms", 200}};
  const Json results = run("fg-snapshots",
                           Json::array({
                               fg_dao(OKX_SWAP, key, "s"),
                               fg("poll", "s", poll_balance),
                               fg("get_free_balance", "s", {{"is_update", true}}),
                               fg("poll", "s", poll_position),
                               fg("get_long_total_position", "s", {{"is_update", true}}),
                               fg_dao(BINANCE_SPOT, key, "spot"),
                               fg("get_long_total_position", "spot", {{"is_update", true}}),
                               fg("update_position", "spot"),
                           }),
                           DEADLINE + engine_time(std::chrono::milliseconds(2 * SPAN_MS)));
  ASSERT_EQ(results.size(), 8u);
  struct Polled {
    const char* name;
    std::size_t result;
    const char* operation;
  };
  for (const Polled& p : {Polled{"balance", 1, "balance"}, Polled{"position", 3, "position"}}) {
    SCOPED_TRACE(p.name);
    const Json& poll = results[p.result];
    const Json refreshes = poll.value("refreshes", Json::array());
    EXPECT_GT(poll.value("calls", 0), 10) << text(poll);
    // The first read asks; the snapshot then serves every read for five seconds.
    ASSERT_GE(refreshes.size(), 2u) << text(poll);
    EXPECT_EQ(refreshes[0], 0) << text(poll);
    for (std::size_t i = 1; i < refreshes.size(); ++i) {
      EXPECT_GT(refreshes[i].get<std::int64_t>() - refreshes[i - 1].get<std::int64_t>(), INTERVAL_MS) << text(poll);
    }
    EXPECT_LE(refreshes.size(), static_cast<std::size_t>(SPAN_MS / INTERVAL_MS + 1)) << text(poll);
    // One request per renewal, and one for the forced read.
    EXPECT_EQ(requests_of(exchange(), p.operation, key, OKX_SWAP).size(), refreshes.size() + 1);
  }
  EXPECT_EQ(results[1].value("last", Json()), 1000) << text(results[1]);
  EXPECT_EQ(results[3].value("last", Json()), 0) << text(results[3]);
  EXPECT_TRUE(results[6].is_null()) << text(results[6]);
  EXPECT_TRUE(requests_of(exchange(), "position", key, BINANCE_SPOT).empty());
}

// A transfer with both ends or neither end given is refused before it goes
// out; one with an end goes out and moves the funds; a refusal fills the
// caller's record and answers false; the server network error is raised
// after its line and its record.
TEST_F(FirstGenDaoEndToEnd, TransfersRefusedBeforeTheyGoOutAndTheServerNetworkErrorRaised) {
  const std::string key = account("transfer");
  const std::string id = "fg-transfer";
  const std::size_t from = host().frame_count();
  const Json results = run(id, Json::array({
                                   fg_dao(BINANCE_SPOT, key, "t"),
                                   fg_dao(BINANCE_USD, key, "tu"),
                                   fg("transfer", "t", {{"currency", "USDT"}, {"amount", 1}, {"to", BINANCE_USD},
                                                         {"from", OKX_SPOT}}),
                                   fg("transfer", "t", {{"currency", "USDT"}, {"amount", 1}}),
                                   fg("transfer", "t", {{"currency", "USDT"}, {"amount", 5}, {"to_dao", "tu"}}),
                               }));
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(text(results[2]), R"({"result": false})");
  EXPECT_EQ(text(results[3]), R"({"result": false})");
  EXPECT_EQ(text(results[4]), R"({"result": true})");
  EXPECT_EQ(requests_of(exchange(), "transfer", key).size(), 1u);
  EXPECT_EQ(exchange().balance("USDT", key).total, 995);
  EXPECT_EQ(exchange().margin("USDT", key).wallet, 1005);

  exchange().inject(on_key(SimFault::retry, "transfer", key));
  const Json refused = run(id + "-refused",
                           Json::array({
                               fg_dao(BINANCE_USD, key, "tu"),
                               fg("transfer", "tu", {{"currency", "USDT"}, {"amount", 1}, {"to", BINANCE_SPOT},
                                                      {"fail_data", {{"leg", "a"}}}}),
                               fg("transfer", "tu", {{"currency", "USDT"}, {"amount", 100000}, {"to", BINANCE_SPOT},
                                                      {"fail_data", {{"leg", "b"}}}}),
                           }));
  ASSERT_EQ(refused.size(), 3u);
  const Json& raised = refused[1];
  EXPECT_EQ(raised["raised"].value("code", Json()), 10001) << text(raised);
  EXPECT_EQ(raised["fail_data"].value("leg", Json()), "a") << text(raised);
  EXPECT_EQ(raised["fail_data"].value("log_key", Json()), "transferFail") << text(raised);
  EXPECT_EQ(raised["fail_data"].value("log_type", Json()), "error") << text(raised);
  EXPECT_TRUE(raised["fail_data"].value("params", Json()).is_object()) << text(raised);
  const Json& beyond = refused[2];
  EXPECT_EQ(beyond.value("result", Json()), false) << text(beyond);
  EXPECT_EQ(beyond["fail_data"].value("leg", Json()), "b");
  EXPECT_EQ(beyond["fail_data"].value("log_key", Json()), "transferFail");
  EXPECT_EQ(requests_of(exchange(), "transfer", key).size(), 3u);
  // Both lines reached the host.
  const std::vector<Json> lines = logs_once(id + "-refused", "transferFail", 2, from);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(exchange().balance("USDT", key).total, 995);
}

}  // namespace
