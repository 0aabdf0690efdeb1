// The order object's factory: the class table, the parameters it reads, its
// refusals (10016, 30001, 9901, 9902) and that a failed object is closed.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao/coin.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/exchange.h"
#include "dao_v2/exchange/huobipro/v1/coin_future.h"
#include "exceptions/common_exception.h"
#include "support/order_fixture.h"

namespace {

using dao_v2::common::order_base::choose_order_class;
using dao_v2::common::order_base::FactoryArgs;
using dao_v2::common::order_base::OrderArgs;
using dao_v2::common::order_base::OrderBase;
using dao_v2::common::order_base::OrderClassChoice;
using dao_v2::common::order_base::OrderFactoryBinding;
using dao_v2::common::order_base::OrderPtr;
using exceptions::common_exception::CommonException;
using lib::Json;

constexpr const char* IDENTIFIER = "ethusdt:gate";

TEST(OrderClassTableTest, ClassByPairTypeThenMarket) {
  struct Case {
    const char* type;
    const char* market;
    const char* class_name;  // null: none
    bool key_type;
  };
  const std::vector<Case> cases = {
      {"spot", "gate", "GateSpotOrder", true},          {"spot", "binance", "SpotBase", false},
      {"swap", "binance", "BinanceSwapOrder", true},    {"swap", "okex", "OKExSwapOrder", false},
      {"swap", "bitget", "BitgetV2FutureOrder", false}, {"swap", "pionex", "PionexSwapOrder", true},
      {"swap", "gate", "GateSwapOrder", true},          {"swap", "bybit", "SwapBase", false},
      {"swap", "huobipro", "SwapBase", false},          {"future", "binance", "BinanceFutureOrder", true},
      {"future", "okex", "OKExFutureOrder", false},     {"future", "bitget", "BitgetV2FutureOrder", false},
      {"future", "pionex", "PionexSwapOrder", true},    {"future", "gate", "GateFutureOrder", true},
      {"future", "bybit", "FutureBase", false},         {"margin", "binance", "BinanceMarginOrder", true},
      {"margin", "okex", "OKExMarginOrder", false},     {"margin", "gate", "MarginBase", false},
      {"option", "binance", nullptr, false},
  };
  for (const Case& c : cases) {
    const std::optional<OrderClassChoice> choice = choose_order_class(c.type, c.market);
    if (!c.class_name) {
      EXPECT_FALSE(choice) << c.type;
      continue;
    }
    ASSERT_TRUE(choice) << c.type << " " << c.market;
    EXPECT_EQ(choice->class_name, c.class_name);
    EXPECT_EQ(choice->takes_key_type, c.key_type) << c.class_name;
  }
}

// An order class whose set-up steps answer from the test.
class ScriptedOrder : public OrderBase {
 public:
  using OrderBase::OrderBase;
  std::function<bool()> on_init = [] { return true; };
  std::function<bool()> on_account_conf = [] { return true; };
  int closes = 0;
  int account_confs = 0;
  bool account_conf_throws = false;

  asio::awaitable<bool> init() override { co_return on_init(); }
  asio::awaitable<bool> init_account_conf(Json*, std::optional<std::int64_t>, bool throw_exception) override {
    ++account_confs;
    EXPECT_TRUE(throw_exception);
    co_return on_account_conf();
  }
  void close() override {
    ++closes;
    OrderBase::close();
  }
};

class FactoryTest : public support::order_fixture::OrderFixture<> {
 protected:
  void store_conf(Json conf, const char* identifier = IDENTIFIER) {
    coins().store(identifier, std::make_shared<const Json>(std::move(conf)),
                  static_cast<std::int64_t>(support::order_fixture::START) + 3600);
  }

  // Builds ScriptedOrder objects, keeping what it was asked; `account_type`
  // is what the key's account check answers.
  OrderFactoryBinding binding(std::optional<std::string> account_type = std::nullopt) {
    OrderFactoryBinding result;
    result.construct = [this](const OrderClassChoice& choice, const OrderArgs& args) -> OrderPtr {
      chosen.push_back(choice);
      built_args.push_back(args);
      built = std::make_shared<ScriptedOrder>(args.master, args.conn_dao, args.identifier, args.api_key_id,
                                              args.request_origin, args.isolated, args.margin_coin);
      built->key_type = args.key_type;
      if (prepare) prepare(*built);
      return built;
    };
    result.check_account_type = [account_type](std::optional<std::string>, auto, std::string,
                                               std::optional<std::string>)
        -> asio::awaitable<std::optional<std::string>> { co_return account_type; };
    return result;
  }

  OrderPtr make(Json params, bool api_key_must = true, OrderFactoryBinding with = {}) {
    if (!with.construct) with = binding();
    return run(OrderBase::get_order_by_params(engine, {}, channel, std::move(params), "origin", api_key_must, with));
  }

  // Runs the factory and hands back the CommonException it raised.
  CommonException failure(Json params, bool api_key_must = true, OrderFactoryBinding with = {}) {
    try {
      make(std::move(params), api_key_must, std::move(with));
    } catch (const CommonException& e) {
      return e;
    }
    ADD_FAILURE() << "no CommonException";
    return CommonException();
  }

  std::vector<OrderClassChoice> chosen;
  std::vector<OrderArgs> built_args;
  std::shared_ptr<ScriptedOrder> built;
  std::function<void(ScriptedOrder&)> prepare;
};

TEST_F(FactoryTest, MissingParametersAreRefusedWith10016) {
  struct Case {
    Json params;
    bool api_key_must;
    const char* key;
  };
  const std::vector<Case> cases = {
      {Json::object(), true, "identifier"},
      {Json{{"identifier", IDENTIFIER}}, true, "api_key_id"},
      // The nested map alone is read when it is one.
      {Json{{"identifier", IDENTIFIER}, {"api_key_id", "k"}, {"trade_conf", {{"api_key_id", "k"}}}}, true,
       "identifier"},
  };
  for (const Case& c : cases) {
    const CommonException e = failure(c.params, c.api_key_must);
    EXPECT_EQ(e.get_code(), 10016);
    EXPECT_EQ(e.get_message(), std::string("参数") + c.key + "有误");
    EXPECT_EQ(e.get_log_key(), "params_error");
    EXPECT_EQ(e.get_params(), (Json{{"param", c.key}}));
  }
  EXPECT_TRUE(chosen.empty());
}

TEST_F(FactoryTest, PairConfigurationMissingOrIncomplete) {
  CommonException missing = failure(Json{{"identifier", IDENTIFIER}, {"api_key_id", "k"}});
  EXPECT_EQ(missing.get_message(), std::string("获取交易对") + IDENTIFIER + "配置失败");
  EXPECT_EQ(missing.get_request_code(), 30001);
  EXPECT_EQ(missing.get_code(), 304);

  for (const Json& conf : {Json{{"market", "gate"}}, Json{{"type", "spot"}}}) {
    store_conf(conf);
    const CommonException e = failure(Json{{"identifier", IDENTIFIER}, {"api_key_id", "k"}});
    EXPECT_EQ(e.get_message(), std::string("交易对") + IDENTIFIER + "配置有误");
    EXPECT_EQ(e.get_code(), 304);
  }
  // "margin" needs no type of the pair's own.
  store_conf(Json{{"market", "okex"}});
  make(Json{{"identifier", IDENTIFIER}, {"api_key_id", "k"}, {"trade_type", "margin"}});
  EXPECT_EQ(chosen.back().class_name, "OKExMarginOrder");
}

TEST_F(FactoryTest, ParametersReachTheClassChosenByPairTypeAndMarket) {
  struct Case {
    Json conf;
    Json params;
    std::optional<std::string> account_type;
    const char* class_name;
    Json isolated;
    std::optional<std::string> key_type;
  };
  const Json base{{"identifier", IDENTIFIER}, {"api_key_id", "k"}};
  auto with = [&base](Json extra) {
    Json params = base;
    params.update(extra);
    return params;
  };
  const std::vector<Case> cases = {
      {{{"type", "spot"}, {"market", "binance"}}, with({{"trade_type", "margin"}}), "normal", "BinanceMarginOrder",
       nullptr, "normal"},
      {{{"type", "spot"}, {"market", "binance"}}, with({{"trade_type", "swap"}}), std::nullopt, "SpotBase", nullptr,
       std::nullopt},
      {{{"type", "swap"}, {"market", "gate"}}, with({{"isolated", "true"}, {"account_type", "unified"}}),
       std::nullopt, "GateSwapOrder", true, "unified"},
      {{{"type", "swap"}, {"market", "binance"}}, with({{"isolated", "false"}, {"account_type", "normal"}}),
       "unified", "BinanceSwapOrder", false, "unified"},
      // The OKX classes take no key type.
      {{{"type", "swap"}, {"market", "okex"}}, with({{"isolated", "TRUE"}, {"account_type", "unified"}}),
       std::nullopt, "OKExSwapOrder", "TRUE", std::nullopt},
      {{{"type", "future"}, {"market", "bybit"}}, with({{"isolated", true}}), std::nullopt, "FutureBase", true,
       std::nullopt},
      {{{"type", "spot"}, {"market", "gate"}}, Json{{"trade_conf", base}, {"isolated", true}}, std::nullopt,
       "GateSpotOrder", nullptr, std::nullopt},
      {{{"type", "spot"}, {"market", "gate"}}, with({{"trade_conf", "x"}, {"margin_coin", "USDT"}}), std::nullopt,
       "GateSpotOrder", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    store_conf(c.conf);
    const OrderPtr order = make(c.params, true, binding(c.account_type));
    ASSERT_TRUE(order);
    EXPECT_EQ(chosen.back().class_name, c.class_name);
    EXPECT_EQ(built_args.back().isolated, c.isolated) << c.class_name;
    EXPECT_EQ(order->key_type, c.key_type) << c.class_name;
    EXPECT_EQ(order->identifier, IDENTIFIER);
    EXPECT_EQ(order->api_key_id, "k");
    EXPECT_EQ(order->request_origin, "origin");
    EXPECT_TRUE(order->api_key_must);
    EXPECT_EQ(built->account_confs, 1);
    EXPECT_EQ(built->closes, 0);
  }
  EXPECT_EQ(built_args.back().margin_coin, "USDT");
}

TEST_F(FactoryTest, WithoutAnApiKeyNoAccountIsConfigured) {
  store_conf(Json{{"type", "spot"}, {"market", "gate"}});
  const OrderPtr order = run(OrderBase::get_empty_order_by_param(engine, {}, channel, Json{{"identifier", IDENTIFIER}},
                                                                 "origin", binding()));
  ASSERT_TRUE(order);
  EXPECT_FALSE(order->api_key_must);
  EXPECT_FALSE(order->api_key_id);
  EXPECT_EQ(built->account_confs, 0);
}

// The object gets the strategy's context before its set-up runs (its data
// access is built from it); a strategy without one is refused before anything is built.
TEST_F(FactoryTest, TheObjectLivesInTheStrategysContextFromItsInit) {
  store_conf(Json{{"type", "spot"}, {"market", "gate"}});
  const Json params{{"identifier", IDENTIFIER}, {"api_key_id", "k"}};
  lib::engine_context::EngineContextPtr at_init;
  prepare = [&at_init](ScriptedOrder& o) {
    o.on_init = [&at_init, &o] {
      at_init = o.engine_context();
      return true;
    };
  };
  const OrderPtr order = make(params);
  EXPECT_EQ(at_init, engine);
  EXPECT_EQ(order->engine_context(), engine);

  chosen.clear();
  EXPECT_THROW(run(OrderBase::get_order_by_params(nullptr, {}, channel, params, "origin", true, binding())),
               std::logic_error);
  EXPECT_TRUE(chosen.empty());
}

TEST_F(FactoryTest, FailuresCloseTheObject) {
  store_conf(Json{{"type", "spot"}, {"market", "gate"}});
  const Json params{{"identifier", IDENTIFIER}, {"api_key_id", "k"}};

  prepare = [](ScriptedOrder& o) { o.on_init = [] { return false; }; };
  CommonException no_dao = failure(params);
  EXPECT_EQ(no_dao.get_code(), 9901);
  EXPECT_EQ(no_dao.get_message(), "初始化失败");
  EXPECT_EQ(no_dao.get_log_key(), "processError");
  EXPECT_EQ(no_dao.get_params(), (Json{{"error", "Can't find order dao"}}));
  EXPECT_EQ(built->closes, 1);
  EXPECT_FALSE(built->run_state);
  EXPECT_EQ(built->account_confs, 0);

  prepare = [](ScriptedOrder& o) {
    o.on_init = []() -> bool { throw CommonException({.message = "m", .request_code = 30001}); };
  };
  CommonException passed = failure(params);
  EXPECT_EQ(passed.get_message(), "m");
  EXPECT_EQ(passed.get_request_code(), 30001);
  EXPECT_EQ(built->closes, 1);

  prepare = [](ScriptedOrder& o) {
    o.on_account_conf = []() -> bool {
      throw CommonException({.message = "初始化账户配置失败", .code = 9902});
    };
  };
  EXPECT_EQ(failure(params).get_code(), 9902);
  EXPECT_EQ(built->closes, 1);

  prepare = [](ScriptedOrder& o) { o.on_init = []() -> bool { throw std::runtime_error("boom"); }; };
  EXPECT_THROW(make(params), std::runtime_error);
  EXPECT_EQ(built->closes, 1);
}

TEST_F(FactoryTest, PairTypesWithoutAClassAndUnbuiltClassesAreRefused) {
  store_conf(Json{{"type", "option"}, {"market", "binance"}});
  const Json params{{"identifier", IDENTIFIER}, {"api_key_id", "k"}};
  EXPECT_EQ(failure(params).get_code(), 9901);
  EXPECT_TRUE(chosen.empty());

  // An order object whose data access the package lists without a maker: its set-up is refused with the package's code.
  store_conf(Json{{"type", "future"}, {"market", "gate"}});
  prepare = [](ScriptedOrder& o) {
    o.on_init = [&o] {
      dao_v2::exchange::construct("BinanceV1BaseDao", {o.conn_dao.lock(), o.identifier, "ETH_USDT", o.api_key_id});
      return true;
    };
  };
  EXPECT_EQ(failure(params).get_code(), 10030);
  EXPECT_EQ(built->closes, 1);
}

TEST_F(FactoryTest, TheHuobiCoinMarginedFutureGetsItsOwnDataAccess) {
  store_conf(Json{{"coin", "ETH"},         {"currency", "USDT"},   {"price_precision", 2},
                  {"amount_precision", 4}, {"price_step", 0.01},   {"price_min", 0.01},
                  {"amount_min", 0.001},   {"symbol", "ETH_USDT"}, {"type", "future"},
                  {"unit", "USDT"},        {"contract_val", 10},   {"market", "huobipro"},
                  {"name", "ETH/USDT"}});
  OrderFactoryBinding package;
  package.check_account_type = binding().check_account_type;
  const OrderPtr order = run(OrderBase::get_order_by_params(engine, {}, channel, Json{{"identifier", IDENTIFIER}, {"api_key_id", "k"}},
                                                            "origin", true, package));
  ASSERT_TRUE(order);
  EXPECT_NE(std::dynamic_pointer_cast<dao_v2::exchange::huobipro::v1::coin_future::HuobiproV1CoinFutureDao>(order->dao),
            nullptr);
}

}  // namespace
