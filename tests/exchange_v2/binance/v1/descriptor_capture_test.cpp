// Writes the expected descriptors of every Binance product from the builders
// as they stand, one file per product under tests/data/binance/descriptors/,
// when ENGINE_WRITE_DESCRIPTORS is set; otherwise it does nothing.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_v2/binance/v1/binance_v1_base.h"
#include "exchange_v2/binance/v1/binance_v1_coin.h"
#include "exchange_v2/binance/v1/binance_v1_margin.h"
#include "exchange_v2/binance/v1/binance_v1_spot.h"
#include "exchange_v2/binance/v1/binance_v1_unified.h"
#include "exchange_v2/binance/v1/binance_v1_usd.h"

namespace {

using namespace exchange_v2::binance::v1;
using lib::Json;

std::optional<Json> opt(const Json& args, const char* key) {
  return args.contains(key) ? std::optional<Json>(args[key]) : std::nullopt;
}
std::optional<std::string> opt_text(const Json& args, const char* key) {
  return args.contains(key) ? std::optional<std::string>(args[key].get<std::string>()) : std::nullopt;
}

template <class C>
using Builders = std::map<std::string, std::function<Json(const C&, const Json&)>>;

Builders<binance_v1_base::BinanceBase> base_builders() {
  using B = binance_v1_base::BinanceBase;
  return {
      {"get_account_conf", [](const B&, const Json&) { return B::account_conf_request(); }},
      {"get_broker_info", [](const B&, const Json&) { return B::broker_info_request(); }},
      {"get_api_restrictions", [](const B&, const Json&) { return B::api_restrictions_request(); }},
      {"transfer",
       [](const B&, const Json& a) {
         return B::transfer_request(a["currency"].get<std::string>(), a["amount"], a["transfer_type"],
                                    opt_text(a, "from_symbol"), opt_text(a, "to_symbol"));
       }},
  };
}

// The order operations every product names alike.
template <class C>
void add_order_builders(Builders<C>& b) {
  b["create_order"] = [](const C& c, const Json& a) { return c.create_order_request(a["params"], a["extra"]); };
  b["get_order"] = [](const C& c, const Json& a) {
    return c.order_request(a["order_id"], a["is_filter"].get<bool>(), a["extra"]);
  };
  b["get_order_by_client_id"] = [](const C& c, const Json& a) {
    return c.order_by_client_id_request(a["client_id"], a["is_filter"].get<bool>());
  };
  b["get_open_orders"] = [](const C& c, const Json& a) { return c.open_orders_request(a["is_filter"].get<bool>()); };
  b["get_orders"] = [](const C& c, const Json&) { return c.orders_request(); };
  b["cancel_order"] = [](const C& c, const Json& a) { return c.cancel_order_request(a["order_id"]); };
  b["get_trade_fee"] = [](const C& c, const Json&) { return c.trade_fee_request(); };
}

struct Case {
  std::string operation;
  Json inputs;  // symbol (absent: none), identifier, the client's own state, args
};

Json inputs(Json args, Json client = Json::object()) {
  Json made = Json::object();
  made["symbol"] = client.contains("symbol") ? client["symbol"] : Json("ETHUSDT");
  if (made["symbol"].is_null()) made.erase("symbol");
  made["identifier"] = client.contains("identifier") ? client["identifier"] : Json("ethusdt:binance");
  for (const char* state : {"margin_type", "sub_api_type"}) {
    if (client.contains(state)) made[state] = client[state];
  }
  made["args"] = std::move(args);
  return made;
}

const Json NO_SYMBOL = Json{{"symbol", nullptr}};
const Json NO_IDENTIFIER = Json{{"identifier", nullptr}};

std::vector<Json> extras() {
  return {nullptr,
          Json::parse(R"({"forward": {"coin": "eth,usdt"}})"),
          Json::parse(R"({"forward": {"coin": "eth"}, "orders": {"a": 1}})"),
          Json::parse(R"({"orders": {"o": 1}, "forward": {"f": 2}})"),
          Json::parse(R"({"forward": {}, "orders": {}})"),
          Json::parse(R"({"forward": "coin", "orders": 3})"),
          Json::parse(R"({"forward": {"version": "v3", "symbol": "A,B", "tradeType": "usdt"}})"),
          Json::array({1})};
}

// The order cases every product shares, for one client state.
std::vector<Case> order_cases(const Json& client, bool trade_limit, bool cache = true) {
  std::vector<Case> out;
  auto add = [&](const char* op, Json args, Json c) { out.push_back({op, inputs(std::move(args), std::move(c))}); };
  const std::vector<std::pair<Json, Json>> placements = {
      {nullptr, nullptr},
      {Json::parse(R"({"side": "BUY", "type": "LIMIT", "price": "1.5"})"), nullptr},
      {Json::parse(R"({"symbol": "BTCUSDT", "side": "SELL"})"), nullptr},
      {Json::array({1, 2}), nullptr},
      {nullptr, Json::parse(R"({"orders": {"dbkey": "X", "isDual": "true"}})")},
      {nullptr, Json::parse(R"({"orders": ["X"]})")},
      {Json::parse(R"({"side": "BUY"})"), Json::parse(R"({"forward": {"coin": "eth"}, "orders": "text"})")},
      {nullptr, Json::parse(R"({"forward": {}})")},
      {nullptr, Json::parse(R"({"forward": {"tradeType": "x"}, "orders": {"x": 1}})")},
  };
  for (const auto& [params, extra] : placements) add("create_order", {{"params", params}, {"extra", extra}}, client);
  Json bare = client;
  bare["symbol"] = nullptr;
  bare["identifier"] = nullptr;
  add("create_order", {{"params", nullptr}, {"extra", nullptr}}, bare);
  const std::vector<std::tuple<Json, bool, Json>> lookups = {
      {123, false, nullptr},
      {"9", true, Json::parse(R"({"forward": {"filter": false, "x": 1}})")},
      {5, false, Json::parse(R"({"forward": {"order_id": "five"}, "orders": {"dbkey": "X"}})")},
      {5, true, nullptr},
      {1.5, false, Json::parse(R"({"forward": "x"})")},
      {nullptr, false, nullptr},
  };
  for (const auto& [id, filter, extra] : lookups) {
    add("get_order", {{"order_id", id}, {"is_filter", filter}, {"extra", extra}}, client);
  }
  add("get_order", {{"order_id", 7}, {"is_filter", false}, {"extra", nullptr}}, bare);
  for (bool filter : {false, true}) {
    add("get_order_by_client_id", {{"client_id", "c-1"}, {"is_filter", filter}}, client);
    add("get_open_orders", {{"is_filter", filter}}, client);
  }
  add("get_open_orders", {{"is_filter", false}}, bare);
  add("get_orders", Json::object(), client);
  add("get_orders", Json::object(), bare);
  add("get_order_trade", Json::object(), client);
  add("get_order_trade", {{"order_id", "77"}}, client);
  add("get_order_trade", {{"order_id", 42}}, client);
  add("get_order_trade", {{"order_id", nullptr}}, client);
  if (trade_limit) {
    add("get_order_trade", {{"order_id", "77"}, {"limit", 50}}, client);
    add("get_order_trade", {{"limit", 50}}, client);
  }
  for (const Json& last : !cache ? std::vector<Json>{} : std::vector<Json>{Json(nullptr), Json::object(), Json{{"count", 500}}, Json{{"endTradeId", nullptr}},
                           Json::array({1}), Json{{"endTradeId", 0}}, Json{{"endTradeId", 77}}}) {
    add("cache_order_trade", {{"limit", 1000}, {"last_data", last}}, client);
  }
  if (cache) add("cache_order_trade", {{"limit", 500}, {"last_data", {{"count", 500}, {"endTradeId", 991}}}}, client);
  add("cancel_order", {{"order_id", 7}}, client);
  add("cancel_order", {{"order_id", "42"}}, client);
  add("get_trade_fee", Json::object(), client);
  add("get_trade_fee", Json::object(), bare);
  return out;
}

void add(std::vector<Case>& out, const char* op, Json args, Json client = Json::object()) {
  out.push_back({op, inputs(std::move(args), std::move(client))});
}

std::vector<Case> base_cases(const Json& client) {
  std::vector<Case> out;
  add(out, "get_account_conf", Json::object(), client);
  add(out, "get_broker_info", Json::object(), client);
  add(out, "get_api_restrictions", Json::object(), client);
  const std::vector<Json> transfers = {
      Json::parse(R"({"currency": "usdt", "amount": 10, "transfer_type": "MAIN_UMFUTURE"})"),
      Json::parse(R"({"currency": "bnb", "amount": "0.5", "transfer_type": "MARGIN_MAIN"})"),
      Json::parse(R"({"currency": "usdt", "amount": 1.25, "transfer_type": "MAIN_ISOLATED_MARGIN",
                      "to_symbol": "ETHUSDT"})"),
      Json::parse(R"({"currency": "usdt", "amount": 2, "transfer_type": "ISOLATEDMARGIN_MARGIN",
                      "from_symbol": "BTCUSDT"})"),
      Json::parse(R"({"currency": "usdt", "amount": 2, "transfer_type": "ISOLATED_MARGIN_MAIN", "from_symbol": ""})"),
      Json::parse(R"({"currency": "Eth", "amount": 3, "transfer_type": "ISOLATEDMARGIN_ISOLATEDMARGIN",
                      "from_symbol": "ETHUSDT", "to_symbol": "ETHBTC"})"),
      Json::parse(R"({"currency": "1inch-é", "amount": null, "transfer_type": null})"),
  };
  for (const Json& t : transfers) add(out, "transfer", t, client);
  return out;
}

template <class C>
Json run(const C& client, const Builders<C>& builders, const std::vector<Case>& cases) {
  Json file = Json::array();
  for (const Case& k : cases) {
    auto found = builders.find(k.operation);
    if (found == builders.end()) {
      ADD_FAILURE() << "no builder " << k.operation;
      continue;
    }
    Json entry = Json::object();
    entry["operation"] = k.operation;
    entry["inputs"] = k.inputs;
    entry["descriptor"] = found->second(client, k.inputs["args"]);
    file.push_back(std::move(entry));
  }
  return file;
}

std::optional<std::string> symbol_of(const Json& in) {
  return in.contains("symbol") ? std::optional<std::string>(in["symbol"].get<std::string>()) : std::nullopt;
}

// Each case on its own client, built from the case's inputs.
template <class C, class Make>
Json run_each(Make make, const Builders<C>& builders, const std::vector<Case>& cases) {
  Json file = Json::array();
  for (const Case& k : cases) {
    std::shared_ptr<C> client = make(k.inputs);
    Json one = run(*client, builders, {k});
    for (Json& e : one) file.push_back(std::move(e));
  }
  return file;
}

void write(const std::string& name, const Json& cases) {
  std::filesystem::path dir = std::filesystem::path(ENGINE_TEST_DATA_DIR) / "binance" / "descriptors";
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / (name + ".json"));
  out << cases.dump(2) << "\n";
}

TEST(DescriptorCapture, WritesTheExpectedDescriptorsWhenAsked) {
  if (std::getenv("ENGINE_WRITE_DESCRIPTORS") == nullptr) GTEST_SKIP() << "ENGINE_WRITE_DESCRIPTORS not set";

  // The account-level client.
  {
    auto make = [](const Json& in) {
      return std::make_shared<binance_v1_base::BinanceBase>(nullptr, in["identifier"], symbol_of(in), "key-7");
    };
    std::vector<Case> cases = base_cases(Json::object());
    for (Case& k : base_cases(NO_SYMBOL)) cases.push_back(k);
    write("base", run_each<binance_v1_base::BinanceBase>(make, base_builders(), cases));
  }
  // Spot.
  {
    using C = binance_v1_spot::BinanceSpot;
    Builders<C> b;
    add_order_builders(b);
    b["get_balance"] = [](const C& c, const Json& a) { return c.balance_request(a["extra"]); };
    b["get_order_trade"] = [](const C& c, const Json& a) {
      return c.order_trade_request(opt(a, "order_id").value_or(nullptr), opt(a, "limit").value_or(nullptr));
    };
    b["cache_order_trade"] = [](const C& c, const Json& a) {
      return c.cache_order_trade_request(a["limit"], a["last_data"]);
    };
    std::vector<Case> cases = order_cases(Json::object(), true);
    for (const Json& e : extras()) add(cases, "get_balance", {{"extra", e}});
    auto make = [](const Json& in) { return std::make_shared<C>(nullptr, in["identifier"], symbol_of(in), "key-7"); };
    write("spot", run_each<C>(make, b, cases));
  }
  // Margin, on the cross and the isolated account.
  {
    using C = binance_v1_margin::BinanceMargin;
    Builders<C> b;
    add_order_builders(b);
    b["get_balance"] = [](const C& c, const Json& a) { return c.balance_request(a["extra"]); };
    b["get_order_trade"] = [](const C& c, const Json& a) {
      return c.order_trade_request(opt(a, "order_id").value_or(nullptr));
    };
    b["cache_order_trade"] = [](const C& c, const Json& a) {
      return c.cache_order_trade_request(a["limit"], a["last_data"]);
    };
    b["borrow"] = [](const C& c, const Json& a) { return c.borrow_request(a["asset"], a["amount"]); };
    b["repay"] = [](const C& c, const Json& a) { return c.repay_request(a["asset"], a["amount"]); };
    b["max_borrow"] = [](const C& c, const Json& a) { return c.max_borrow_request(a["asset"]); };
    std::vector<Case> cases;
    for (const char* type : {"cross", "isolated", "ISOLATED"}) {
      Json client = {{"margin_type", type}};
      for (Case& k : order_cases(client, false)) cases.push_back(k);
      for (const Json& e : extras()) add(cases, "get_balance", {{"extra", e}}, client);
      Json bare = client;
      bare["symbol"] = nullptr;
      add(cases, "get_balance", {{"extra", nullptr}}, bare);
      add(cases, "borrow", {{"asset", "usdt"}, {"amount", "10.5"}}, client);
      add(cases, "borrow", {{"asset", "Eth"}, {"amount", 1}}, bare);
      add(cases, "repay", {{"asset", "usdt"}, {"amount", 3}}, client);
      add(cases, "repay", {{"asset", "eth"}, {"amount", nullptr}}, client);
      add(cases, "max_borrow", {{"asset", "eth"}}, client);
      add(cases, "max_borrow", {{"asset", "usdt"}}, bare);
    }
    auto make = [](const Json& in) {
      auto made = std::make_shared<C>(nullptr, in["identifier"], symbol_of(in), "key-7");
      made->margin_type = in["margin_type"].get<std::string>();
      return made;
    };
    write("margin", run_each<C>(make, b, cases));
  }
  // Portfolio margin, for each sub-type and one the client does not know.
  {
    using C = binance_v1_unified::BinanceUnified;
    Builders<C> b;
    add_order_builders(b);
    b["get_order_trade"] = [](const C& c, const Json& a) {
      return c.order_trade_request(opt(a, "order_id").value_or(nullptr));
    };
    b["cache_order_trade"] = [](const C& c, const Json& a) {
      return c.cache_order_trade_request(a["limit"], a["last_data"]);
    };
    b["get_account_conf"] = [](const C& c, const Json&) { return c.account_conf_request(); };
    b["get_position_mode"] = [](const C& c, const Json&) { return c.position_mode_request(); };
    b["get_balance"] = [](const C& c, const Json& a) { return c.balance_request(a["rate_coin"], a["coin"]); };
    b["get_position"] = [](const C& c, const Json& a) { return c.position_request(a["extra"]); };
    b["get_position_and_balance"] = [](const C& c, const Json&) { return c.position_and_balance_request(); };
    b["get_leverage"] = [](const C& c, const Json&) { return c.leverage_request(); };
    b["get_fund_ratio"] = [](const C& c, const Json&) { return c.fund_ratio_request(); };
    b["adjust_leverage"] = [](const C& c, const Json& a) { return c.adjust_leverage_request(a["leverage"]); };
    b["get_fund_history"] = [](const C& c, const Json&) { return c.fund_history_request(); };
    std::vector<Case> cases;
    for (const char* type : {"usdt", "coin", "margin", "swap"}) {
      Json client = {{"sub_api_type", type}};
      Json bare = client;
      bare["symbol"] = nullptr;
      for (Case& k : order_cases(client, false)) cases.push_back(k);
      for (const char* op : {"get_account_conf", "get_position_mode", "get_position_and_balance", "get_leverage",
                             "get_fund_ratio", "get_fund_history"}) {
        add(cases, op, Json::object(), client);
        add(cases, op, Json::object(), bare);
      }
      add(cases, "get_balance", {{"rate_coin", ""}, {"coin", nullptr}}, client);
      add(cases, "get_balance", {{"rate_coin", "usdt,bnb"}, {"coin", nullptr}}, client);
      add(cases, "get_balance", {{"rate_coin", "x"}, {"coin", "eth,usdt"}}, client);
      for (const Json& e : extras()) add(cases, "get_position", {{"extra", e}}, client);
      for (const Json& l : {Json(10), Json(20.0), Json(12.9), Json("15"), Json(" 7 "), Json(125), Json(-3.5)}) {
        add(cases, "adjust_leverage", {{"leverage", l}}, client);
      }
      add(cases, "adjust_leverage", {{"leverage", 3}}, bare);
    }
    Json odd = {{"sub_api_type", "usdt"}, {"symbol", "BTC USD&x=1"}};
    add(cases, "get_fund_ratio", Json::object(), odd);
    add(cases, "get_fund_ratio", Json::object(), {{"sub_api_type", "usdt"}, {"symbol", "1000PEPEUSDT"}});
    auto make = [](const Json& in) {
      return std::make_shared<C>(nullptr, in["identifier"], symbol_of(in), "key-7",
                                 in["sub_api_type"].get<std::string>());
    };
    write("unified", run_each<C>(make, b, cases));
  }
  // The two futures products.
  auto futures = [](const char* name, auto make, bool usd) {
    using C = binance_v1_future::BinanceFuture;
    Builders<C> b;
    add_order_builders(b);
    b["get_order_trade"] = [](const C& c, const Json& a) {
      return c.order_trade_request(opt(a, "order_id").value_or(nullptr));
    };
    b["get_position_mode"] = [](const C& c, const Json&) { return c.position_mode_request(); };
    b["adjust_margin_mode"] = [](const C& c, const Json& a) {
      return c.adjust_margin_mode_request(a["margin_type"], a["extra"]);
    };
    b["get_balance"] = [](const C& c, const Json& a) { return c.balance_request(a["extra"]); };
    b["get_position"] = [](const C& c, const Json& a) { return c.position_request(a["extra"]); };
    b["get_all_positions"] = [](const C& c, const Json& a) { return c.all_positions_request(a["symbol"]); };
    b["get_fund_ratio"] = [](const C& c, const Json&) { return c.fund_ratio_request(); };
    b["adjust_leverage"] = [](const C& c, const Json& a) { return c.adjust_leverage_request(a["leverage"]); };
    b["get_fund_history"] = [](const C& c, const Json&) { return c.fund_history_request(); };
    if (usd) {
      using U = binance_v1_usd::BinanceUsd;
      b["get_account_conf"] = [](const C& c, const Json&) { return static_cast<const U&>(c).account_conf_request(); };
      b["get_leverage"] = [](const C& c, const Json&) { return static_cast<const U&>(c).leverage_request(); };
      b["get_multi_margin"] = [](const C& c, const Json&) {
        return static_cast<const U&>(c).multi_margin_request();
      };
    } else {
      b["get_account_conf"] = [](const C&, const Json&) { return C::account_conf_request(); };
    }
    std::vector<Case> cases = order_cases(Json::object(), false, false);
    Json bare = NO_SYMBOL;
    for (const char* op : {"get_position_mode", "get_fund_ratio", "get_fund_history", "get_account_conf"}) {
      add(cases, op, Json::object());
      add(cases, op, Json::object(), bare);
    }
    if (usd) {
      for (const char* op : {"get_leverage", "get_multi_margin"}) {
        add(cases, op, Json::object());
        add(cases, op, Json::object(), bare);
      }
    }
    for (const Json& m : {Json("isolated"), Json("cross"), Json(nullptr), Json("ISOLATED"), Json("anything"), Json(1)}) {
      add(cases, "adjust_margin_mode", {{"margin_type", m}, {"extra", nullptr}});
    }
    for (const Json& e : extras()) {
      add(cases, "adjust_margin_mode", {{"margin_type", "cross"}, {"extra", e}});
      add(cases, "get_balance", {{"extra", e}});
      add(cases, "get_position", {{"extra", e}});
    }
    add(cases, "get_balance", {{"extra", nullptr}}, bare);
    add(cases, "get_balance", {{"extra", nullptr}}, {{"symbol", "BTC USD&x=1"}});
    add(cases, "get_fund_ratio", Json::object(), {{"symbol", "BTC USD&x=1"}});
    for (const Json& s : {Json(nullptr), Json(42), Json("BTCUSDT"), Json("")}) add(cases, "get_all_positions", {{"symbol", s}});
    for (const Json& l : {Json(20.0), Json("20"), Json(20.7), Json(125), Json(" 3 ")}) {
      add(cases, "adjust_leverage", {{"leverage", l}});
    }
    add(cases, "adjust_leverage", {{"leverage", 3}}, bare);
    write(name, run_each<C>(make, b, cases));
  };
  futures(
      "usd",
      [](const Json& in) -> std::shared_ptr<binance_v1_future::BinanceFuture> {
        return std::make_shared<binance_v1_usd::BinanceUsd>(nullptr, in["identifier"], symbol_of(in), "key-7");
      },
      true);
  futures(
      "coin",
      [](const Json& in) -> std::shared_ptr<binance_v1_future::BinanceFuture> {
        return std::make_shared<binance_v1_coin::BinanceCoin>(nullptr, in["identifier"], symbol_of(in), "key-7");
      },
      false);
}

}  // namespace
