#include "dao_v2/exchange/base.h"

#include <memory>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/process_config.h"
#include "dao/coin.h"
#include "dao_v2/exchange.h"
#include "exchange/socket_dao.h"
#include "exchange_v2/common/server_base.h"
#include "lib/log_util.h"
#include "lib/time_util.h"
#include "support/engine_context.h"
#include "support/fake_channel.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

using dao_v2::exchange::base::BaseDao;
using dao_v2::exchange::base::Channel;
using exceptions::common_exception::CommonException;
using exchange_v2::common::server_base::ServerBase;
using lib::Json;
using ProcessConfig = conf::process_config::ProcessConfig;

constexpr double NOW = 1700000000.0;
constexpr const char* IDENTIFIER = "pair:test";

// What a built object did: how often init ran, and what it was built with.
class BuiltDao : public BaseDao {
 public:
  using BaseDao::BaseDao;
  enum class Client { server, plain, none };
  Client client = Client::server;
  bool init_answer = true;
  bool init_raises = false;
  int init_calls = 0;
  lib::engine_context::EngineContextPtr context_at_init;

  asio::awaitable<bool> init() override {
    ++init_calls;
    context_at_init = engine_context();
    if (init_raises) throw CommonException("需要传入保证金币种");
    if (client == Client::server) {
      attach_exchange(std::make_shared<ServerBase>(conn_dao, Json(identifier), api_key_id));
    } else if (client == Client::plain) {
      attach_exchange(std::make_shared<::exchange::socket_dao::SocketDao>(conn_dao, Json(identifier)));
    }
    co_return init_answer;
  }
};

// One call of the constructor the factory was handed.
struct Construction {
  BaseDao::DaoChoice choice;
  std::string identifier;
  std::string symbol;
  std::optional<std::string> api_key_id;
  std::shared_ptr<BuiltDao> dao;
};

// The arguments of one get_dao call after the three required ones.
struct Call {
  std::optional<std::string> trade_type = std::nullopt;
  std::optional<bool> isolated = std::nullopt;
  std::optional<std::string> margin_coin = std::nullopt;
  std::optional<std::string> key_type = std::nullopt;
};

Json pair(const char* market, Json type, Json unit = nullptr, Json coin = "ETH", Json currency = "USDT") {
  return Json{{"market", market}, {"symbol", "ETHUSDT"}, {"type", std::move(type)}, {"unit", std::move(unit)},
              {"coin", std::move(coin)}, {"currency", std::move(currency)}};
}

Json with(Json conf, const char* key, Json value) {
  if (value.is_null() && std::string(key) != "api_type") {
    conf.erase(key);
  } else {
    conf[key] = std::move(value);
  }
  return conf;
}

class BaseFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib::log_util::reset_for_tests();
    conf::process_config::get().log_path.set(temp.path().string());
  }
  void TearDown() override {
    lib::time_util::reset_for_tests();
    lib::log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
  }

  void seed(Json conf) {
    engine->get<dao::coin::CoinContext>().store(IDENTIFIER, std::make_shared<const Json>(std::move(conf)),
                                                static_cast<std::int64_t>(NOW) + 600);
  }

  BaseDao::DaoConstructor recorder(BuiltDao::Client client = BuiltDao::Client::server, bool init_answer = true,
                                   bool init_raises = false) {
    return [this, client, init_answer, init_raises](const BaseDao::DaoChoice& choice, Channel conn_dao,
                                                    const std::string& identifier, const std::string& symbol,
                                                    const std::optional<std::string>& api_key_id) {
      auto dao = std::make_shared<BuiltDao>(conn_dao, identifier, symbol, api_key_id);
      dao->client = client;
      dao->init_answer = init_answer;
      dao->init_raises = init_raises;
      built.push_back({choice, identifier, symbol, api_key_id, dao});
      return std::shared_ptr<BaseDao>(dao);
    };
  }

  std::shared_ptr<BaseDao> get_dao(const Call& call, std::optional<std::string> request_origin = std::nullopt,
                                   BaseDao::DaoConstructor construct = nullptr) {
    if (!construct) construct = recorder();
    return clock.drive(loop, BaseDao::get_dao(engine, channel, IDENTIFIER, std::string("key-1"), request_origin,
                                              call.trade_type, call.isolated, call.margin_coin, call.key_type,
                                              std::move(construct)));
  }

  support::TempDir temp;
  support::EngineContextPtr engine = support::fresh_engine();
  std::shared_ptr<asio::io_context> loop = std::make_shared<asio::io_context>();
  std::shared_ptr<support::FakeChannel> channel = std::make_shared<support::FakeChannel>();
  // The wall clock reads NOW until a wait of the calls moves it. Its context
  // is its own, as a test may take a fresh engine context halfway.
  support::ManualClock clock{NOW};
  std::vector<Construction> built;
};

struct Row {
  const char* name;
  Json conf;
  Call call;
  const char* class_name;  // "" when no class serves the combination
  Json extra = Json::object();
};

std::vector<Row> decision_rows() {
  const Json binance_swap = pair("binance", "swap", "ETH", "eth", "usdt");
  const Json binance_coin_swap = pair("binance", "swap", "USD", "ETH", "usd");
  const Json bitget_swap = with(pair("bitget", "swap", "ETH"), "api_type", "umcbl");
  return {
      // Binance: margin first, whatever the product.
      {"binance margin isolated wins over unified", binance_swap, {"margin", true, std::nullopt, "unified"},
       "BinanceV1MarginDao", {{"isolated", true}}},
      {"binance margin unified", pair("binance", "spot"), {"margin", false, std::nullopt, "unified"},
       "BinanceV1UnifiedDao", {{"api_type", "margin"}}},
      {"binance margin unified, isolated none", pair("binance", "spot"), {"margin", std::nullopt, std::nullopt,
       "unified"}, "BinanceV1UnifiedDao", {{"api_type", "margin"}}},
      {"binance margin on a swap pair", binance_swap, {"margin", std::nullopt, std::nullopt, "normal"},
       "BinanceV1MarginDao", {{"isolated", nullptr}}},
      {"binance spot", pair("binance", "spot"), {}, "BinanceV1SpotDao"},
      {"binance spot with a unified key", pair("binance", "spot"), {std::nullopt, std::nullopt, std::nullopt,
       "unified"}, "BinanceV1SpotDao"},
      {"binance base-counted swap, unified", binance_swap, {"swap", std::nullopt, std::nullopt, "unified"},
       "BinanceV1UnifiedDao", {{"api_type", "usdt"}}},
      {"binance base-counted swap, case ignored", binance_swap, {}, "BinanceV1UsdDao"},
      {"binance coin equal to currency counts in base", pair("binance", "future", "usd", "USD", "usd"), {},
       "BinanceV1UsdDao"},
      {"binance quote-counted swap, unified", binance_coin_swap, {std::nullopt, std::nullopt, std::nullopt,
       "unified"}, "BinanceV1UnifiedDao", {{"api_type", "coin"}}},
      {"binance quote-counted future", pair("binance", "future", "usd", "BTC", "USD"), {}, "BinanceV1CoinDao"},
      {"binance contract without unit", pair("binance", "swap"), {}, ""},
      {"binance contract without coin", with(binance_swap, "coin", nullptr), {}, ""},
      {"binance contract without currency", with(binance_swap, "currency", nullptr), {}, ""},
      {"binance contract whose unit is neither", pair("binance", "swap", "BTC"), {}, ""},
      {"binance option", pair("binance", "option", "ETH"), {}, ""},
      {"binance trade type other than margin", pair("binance", "spot"), {"Margin", true}, "BinanceV1SpotDao"},
      // OKX.
      {"okex margin with a margin coin", pair("okex", "swap"), {"margin", true, "usdt"}, "OKExV1MarginDao",
       {{"isolated", true}, {"ccy", "USDT"}}},
      {"okex margin without a margin coin", pair("okex", "spot"), {"margin"}, "OKExV1MarginDao",
       {{"isolated", nullptr}}},
      {"okex spot", pair("okex", "spot"), {std::nullopt, true}, "OKExV1SpotDao"},
      {"okex swap", pair("okex", "swap"), {std::nullopt, false}, "OKExV1SwapDao", {{"isolated", false}}},
      {"okex future", pair("okex", "future"), {std::nullopt, true}, "OKExV1FutureDao", {{"isolated", true}}},
      {"okex option", pair("okex", "option"), {}, "OKExV1OptionDao", {{"isolated", nullptr}}},
      {"okex unknown product", pair("okex", "index"), {}, ""},
      // Bybit: contracts only, margin callers included.
      {"bybit base-counted swap", pair("bybit", "swap", "ETH"), {"margin"}, "BybitV7UsdDao"},
      {"bybit quote-counted future", pair("bybit", "future", "usdt"), {}, "BybitV7CoinDao"},
      {"bybit spot", pair("bybit", "spot"), {}, ""},
      {"bybit contract without unit", pair("bybit", "swap"), {}, ""},
      // Huobi.
      {"huobi spot", pair("huobipro", "spot"), {}, "HuobiproV1SpotDao"},
      {"huobi base-counted swap", pair("huobipro", "swap", "eth"), {std::nullopt, true}, "HuobiproV1UsdSwapDao",
       {{"isolated", true}}},
      {"huobi base-counted future", pair("huobipro", "future", "ETH"), {}, "HuobiproV1UsdSwapDao",
       {{"isolated", nullptr}}},
      {"huobi quote-counted swap", pair("huobipro", "swap", "USDT"), {std::nullopt, false},
       "HuobiproV1CoinSwapDao", {{"isolated", false}}},
      {"huobi quote-counted future", pair("huobipro", "future", "USDT"), {}, "HuobiproV1CoinFutureDao",
       {{"isolated", nullptr}}},
      {"huobi contract whose unit is neither", pair("huobipro", "swap", "BTC"), {}, ""},
      // Bitget: the product code is translated for both classes.
      {"bitget spot", with(pair("bitget", "spot"), "api_type", "dmcbl"), {std::nullopt, std::nullopt, "USDT"},
       "BitgetV2SpotDao", {{"margin_coin", "USDT"}, {"api_type", "USDC-FUTURES"}}},
      {"bitget spot without product code", pair("bitget", "spot"), {}, "BitgetV2SpotDao",
       {{"margin_coin", nullptr}, {"api_type", nullptr}}},
      {"bitget umcbl swap", bitget_swap, {std::nullopt, std::nullopt, "usdt"}, "BitgetV2FutureDao",
       {{"margin_coin", "usdt"}, {"api_type", "USDT-FUTURES"}}},
      {"bitget cmcbl future", with(pair("bitget", "future"), "api_type", "cmcbl"), {}, "BitgetV2FutureDao",
       {{"margin_coin", nullptr}, {"api_type", "COIN-FUTURES"}}},
      {"bitget other product code unchanged", with(pair("bitget", "swap"), "api_type", "USDT-FUTURES"), {},
       "BitgetV2FutureDao", {{"margin_coin", nullptr}, {"api_type", "USDT-FUTURES"}}},
      {"bitget swap without product code", pair("bitget", "swap"), {}, ""},
      {"bitget swap with product code null", with(pair("bitget", "swap"), "api_type", nullptr), {}, ""},
      // Gate.
      {"gate spot", pair("gate", "spot"), {std::nullopt, std::nullopt, std::nullopt, "unified"}, "GateV1SpotDao",
       {{"key_type", "unified"}}},
      {"gate swap", pair("gate", "swap"), {}, "GateV1SwapDao", {{"key_type", nullptr}}},
      {"gate future", pair("gate", "future"), {std::nullopt, std::nullopt, std::nullopt, "normal"},
       "GateV1FutureDao", {{"key_type", "normal"}}},
      {"gate option", pair("gate", "option"), {}, ""},
      // Pionex.
      {"pionex spot", pair("pionex", "spot"), {}, "PionexV1SpotDao"},
      {"pionex swap", pair("pionex", "swap"), {}, "PionexV1SwapDao"},
      {"pionex future", pair("pionex", "future"), {}, ""},
      // Outside the seven markets.
      {"unknown market", pair("kraken", "spot"), {}, ""},
      {"market in another case", pair("Binance", "spot"), {}, ""},
  };
}

TEST_F(BaseFactoryTest, EveryRowOfTheDecisionTableAndCombinationsNoRowTakes) {
  for (const Row& row : decision_rows()) {
    SCOPED_TRACE(row.name);
    engine = support::fresh_engine();
    built.clear();
    seed(row.conf);
    std::shared_ptr<BaseDao> dao = get_dao(row.call);
    if (std::string(row.class_name).empty()) {
      EXPECT_EQ(dao, nullptr);
      EXPECT_TRUE(built.empty());  // nothing built, so no init either
      continue;
    }
    ASSERT_EQ(built.size(), 1u);
    const Construction& made = built.front();
    EXPECT_EQ(made.choice.class_name, row.class_name);
    // A name the package binding does not know would be refused for good.
    EXPECT_NE(dao_v2::exchange::find_class(made.choice.class_name), nullptr);
    EXPECT_EQ(made.choice.extra, row.extra) << made.choice.extra.dump();
    EXPECT_EQ(made.identifier, IDENTIFIER);
    EXPECT_EQ(made.symbol, "ETHUSDT");
    EXPECT_EQ(made.api_key_id, "key-1");
    EXPECT_EQ(dao, made.dao);
    EXPECT_EQ(made.dao->init_calls, 1);
    // Straight from the pair cache: nothing asked of the host.
    EXPECT_TRUE(channel->calls.empty());
  }
}

TEST_F(BaseFactoryTest, TheChoiceAloneNeedsARecordWithAMarket) {
  EXPECT_FALSE(BaseDao::choose_dao_class(Json(nullptr), std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_FALSE(BaseDao::choose_dao_class(Json::array(), std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_FALSE(BaseDao::choose_dao_class(with(pair("binance", "spot"), "market", 7), std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt));
  auto choice = BaseDao::choose_dao_class(pair("gate", "swap"), std::nullopt, std::nullopt, std::nullopt, "normal");
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->class_name, "GateV1SwapDao");
}

// The object lives in the caller's context from its first hook on, and the
// context is where the pair record is looked up; without one the factory
// refuses before asking anything.
TEST_F(BaseFactoryTest, TheObjectIsBuiltIntoTheCallersContextBeforeItsInit) {
  seed(pair("binance", "spot"));
  std::shared_ptr<BaseDao> dao = get_dao({});
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].dao->context_at_init, engine);
  EXPECT_EQ(dao->engine_context(), engine);
  EXPECT_TRUE(channel->calls.empty());

  // Another context has no record: the same call asks the host.
  engine = support::fresh_engine();
  channel->fallback = [](const support::FakeChannel::Call&) {
    support::FakeChannel::Step step;
    step.reply = Json::object();
    return step;
  };
  EXPECT_THROW(get_dao({}), CommonException);
  EXPECT_FALSE(channel->calls.empty());

  const std::size_t asked = channel->calls.size();
  EXPECT_THROW(clock.drive(loop, BaseDao::get_dao(nullptr, channel, IDENTIFIER, std::string("key-1"))),
               std::logic_error);
  EXPECT_EQ(channel->calls.size(), asked);
  BuiltDao unset(channel, IDENTIFIER, "ETHUSDT", "key-1");
  EXPECT_THROW(unset.engine_context(), std::logic_error);
}

TEST_F(BaseFactoryTest, AMissingConfigurationRaisesWithTheRelayCode) {
  channel->fallback = [](const support::FakeChannel::Call&) {
    support::FakeChannel::Step step;
    step.reply = Json::object();
    return step;
  };
  try {
    get_dao({});
    FAIL() << "no error";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_request_code(), conf::api_code_config::TRADING_CONFIG_NOT_FOUND);
    EXPECT_EQ(e.get_code(), conf::constant_config::COMMON_ERROR_CODE);
    EXPECT_EQ(e.get_message(), std::string("获取交易对") + IDENTIFIER + "配置失败");
  }
  EXPECT_FALSE(channel->calls.empty());  // it was asked of the host
  EXPECT_TRUE(built.empty());
}

TEST_F(BaseFactoryTest, ARecordWithoutMarketOrSymbolGivesNoneWithoutBuilding) {
  for (const char* key : {"market", "symbol"}) {
    SCOPED_TRACE(key);
    for (bool erase : {false, true}) {
      engine = support::fresh_engine();
      Json conf = pair("binance", "spot");
      if (erase) {
        conf.erase(key);
      } else {
        conf[key] = nullptr;
      }
      seed(conf);
      EXPECT_EQ(get_dao({}), nullptr);
    }
  }
  EXPECT_TRUE(built.empty());
}

TEST_F(BaseFactoryTest, TheRequestOriginAndTheEngineContextGoOnTheObjectAndItsClient) {
  seed(pair("okex", "spot"));

  auto plain = get_dao({});
  auto plain_client = std::dynamic_pointer_cast<ServerBase>(plain->exchange);
  ASSERT_NE(plain_client, nullptr);
  EXPECT_EQ(plain->request_origin, "");
  EXPECT_EQ(plain_client->request_origin, ProcessConfig::default_request_origin);
  // The client joins its shared sockets where its object keeps its caches.
  EXPECT_EQ(plain->engine_context(), engine);
  EXPECT_EQ(plain_client->engine_context(), engine);

  auto grid = get_dao({}, ProcessConfig::grid_order_request_origin);
  auto grid_client = std::dynamic_pointer_cast<ServerBase>(grid->exchange);
  ASSERT_NE(grid_client, nullptr);
  EXPECT_EQ(grid->request_origin, "grid");
  EXPECT_EQ(grid_client->request_origin, "grid");
  EXPECT_NE(plain, grid);  // every call builds its own object
}

TEST_F(BaseFactoryTest, AFalseInitStillGivesTheObjectAndOnlyItTakesTheOrigin) {
  seed(pair("gate", "spot"));
  auto dao = get_dao({}, "quant:dca", recorder(BuiltDao::Client::none, false));
  ASSERT_NE(dao, nullptr);
  EXPECT_EQ(dao->exchange, nullptr);
  EXPECT_EQ(dao->request_origin, "quant:dca");

  // A client that sends no origin tag is left alone.
  auto other = get_dao({}, "quant:dca", recorder(BuiltDao::Client::plain));
  ASSERT_NE(other->exchange, nullptr);
  EXPECT_EQ(other->request_origin, "quant:dca");
}

TEST_F(BaseFactoryTest, ErrorsOfConstructionAndInitPassThrough) {
  seed(with(pair("bitget", "swap"), "api_type", "umcbl"));
  try {
    get_dao({}, "grid", recorder(BuiltDao::Client::server, true, true));
    FAIL() << "no error";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_message(), "需要传入保证金币种");
  }
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built.front().dao->request_origin, "");

  BaseDao::DaoConstructor failing = [](const BaseDao::DaoChoice&, Channel, const std::string&,
                                       const std::string&, const std::optional<std::string>&)
      -> std::shared_ptr<BaseDao> { throw std::runtime_error("no memory"); };
  EXPECT_THROW(get_dao({}, std::nullopt, failing), std::runtime_error);
}

TEST_F(BaseFactoryTest, AClassTheBindingDoesNotBuildYetIsRefused) {
  // Every class a pair chooses has a maker, so the refusal is reached through
  // a constructor that hands the package a row it lists without one.
  seed(pair("huobipro", "future", "USDT"));
  BaseDao::DaoConstructor unbuilt = [](const BaseDao::DaoChoice& choice, Channel conn_dao,
                                       const std::string& identifier, const std::string& symbol,
                                       const std::optional<std::string>& api_key_id) {
    return dao_v2::exchange::construct(
        "BinanceV1BaseDao", dao_v2::exchange::DaoArgs{std::move(conn_dao), identifier, symbol, api_key_id, choice.extra});
  };
  try {
    clock.drive(loop, BaseDao::get_dao(engine, channel, IDENTIFIER, std::string("key-1"), std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, std::nullopt, std::move(unbuilt)));
    FAIL() << "no error";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 10030);
  }
}

TEST_F(BaseFactoryTest, AccountTypeIsAskedOnlyForBinance) {
  for (std::optional<std::string> market : {std::optional<std::string>("okex"), std::optional<std::string>(),
                                            std::optional<std::string>("gate")}) {
    EXPECT_EQ(clock.drive(loop, BaseDao::check_account_type(engine, market, channel, IDENTIFIER, "key-1")),
              std::nullopt);
  }
  EXPECT_TRUE(channel->calls.empty());
  // Binance asks the host for the key's portfolio account.
  channel->reply({{"accountType", "PM_1"}});
  EXPECT_EQ(clock.drive(loop, BaseDao::check_account_type(engine, "binance", channel, IDENTIFIER, "key-1")), "unified");
  ASSERT_EQ(channel->calls.size(), 1u);
  EXPECT_EQ(channel->calls[0].data["sign_data"]["request_url"], "/sapi/v1/portfolio/account");
}

struct Prefix {
  const std::string& origin;
  const char* str;
  const char* number;
};

TEST_F(BaseFactoryTest, StrategyTypeCodeOfEveryRequestOrigin) {
  const Prefix prefixes[] = {
      {ProcessConfig::default_request_origin, "QANT", "9001"},
      {ProcessConfig::arb_request_origin, "ARBG", "9011"},
      {ProcessConfig::auto_request_origin, "AUTO", "9021"},
      {ProcessConfig::reverse_request_origin, "REVS", "9031"},
      {ProcessConfig::draw_order_request_origin, "DRAW", "9041"},
      {ProcessConfig::stop_order_request_origin, "TRIG", "9051"},
      {ProcessConfig::split_order_request_origin, "SPLT", "9061"},
      {ProcessConfig::iceberg_order_request_origin, "ICBG", "9071"},
      {ProcessConfig::twap_order_request_origin, "TWAP", "9081"},
      {ProcessConfig::grab_open_request_origin, "GRBO", "9091"},
      {ProcessConfig::grid_order_request_origin, "GRID", "9101"},
      {ProcessConfig::spread_order_request_origin, "SPRD", "9111"},
      {ProcessConfig::customize_order_request_origin, "CUST", "9121"},
      {ProcessConfig::dca_order_request_origin, "DCAA", "9131"},
      {ProcessConfig::multi_dca_order_request_origin, "MDCA", "9141"},
      {ProcessConfig::follow_order_request_origin, "FOLW", "9151"},
      {ProcessConfig::ieo_order_request_origin, "IEOO", "9161"},
      {ProcessConfig::tri_arb_request_origin, "TRAB", "9171"},
      {ProcessConfig::hedged_grid_order_request_origin, "HGRD", "9181"},
      {ProcessConfig::global_position_stop_request_origin, "GPST", "9191"},
      {ProcessConfig::signal_order_request_origin, "SGNL", "9201"},
      {ProcessConfig::timed_close_order_request_origin, "TDCL", "9211"},
      {ProcessConfig::ray_line_order_request_origin, "RAYL", "9221"},
  };
  EXPECT_EQ(std::size(prefixes), 23u);
  auto built_dao = std::make_shared<BuiltDao>(channel, IDENTIFIER, "ETHUSDT", "key-1");
  BuiltDao& dao = *built_dao;
  auto code = [&](std::string type) { return clock.drive(loop, dao.get_client_id_strategy_type(type)); };
  const std::string str(conf::constant_config::CLIENT_ID_TYPE_STR);
  const std::string number(conf::constant_config::CLIENT_ID_TYPE_NUMBER);
  for (const Prefix& prefix : prefixes) {
    SCOPED_TRACE(prefix.origin);
    dao.request_origin = prefix.origin;
    EXPECT_EQ(code(str), prefix.str);
    EXPECT_EQ(code(number), prefix.number);
    EXPECT_EQ(code("other"), "");
  }
  for (const char* origin : {"", "quant:unknown", "GRID"}) {
    SCOPED_TRACE(origin);
    dao.request_origin = origin;
    EXPECT_EQ(code(str), "");
    EXPECT_EQ(code(number), "");
  }
  // The process's own table is the one read.
  conf::process_config::get().strategy_type_prefix_list["quant:new"] = {{"str", "NEWW"}};
  dao.request_origin = "quant:new";
  EXPECT_EQ(code(str), "NEWW");
  EXPECT_EQ(code(number), "");
}

}  // namespace
