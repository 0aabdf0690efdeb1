// The account position monitors: the factory's choice, the prices of a
// close, and each monitor's profit, listing and close played from the
// relay's canonical replies.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "dao/coin.h"
#include "dao_v2/common/global_position_dao.h"
#include "dao_v2/common/global_position_factory.h"
#include "dao_v2/exchange/binance/v1/global_position_dao.h"
#include "dao_v2/exchange/binance/v1/spot_global_position_dao.h"
#include "dao_v2/exchange/binance/v1/unified_global_position_dao.h"
#include "dao_v2/exchange/okex/v1/global_position_dao.h"
#include "dao_v2/exchange/okex/v1/spot_global_position_dao.h"
#include "lib/engine_context.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/time_util.h"
#include "support/data_file.h"
#include "support/fake_channel.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

using lib::Json;
namespace gp = dao_v2::common::global_position_dao;
using dao_v2::common::global_position_factory::DaoArgs;
using dao_v2::common::global_position_factory::GlobalPositionFactory;
using dao_v2::exchange::binance::v1::global_position_dao::BinanceGlobalPositionDao;

namespace {

Json data(const std::string& name) { return lib::json_util::decode(support::data_file(name), Json(nullptr)); }

// A relay that answers by request path; a path may be scripted to refuse.
class MonitorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    lib::log_util::reset_for_tests();
    conf::process_config::get().log_path.set(temp.path().string());
    channel->fallback = [this](const support::FakeChannel::Call& call) {
      support::FakeChannel::Step step;
      const std::string url = call.data.value("url", std::string());
      if (refused.count(url)) {
        step.raise = true;
        step.code = refused[url];
        step.message = "X";
        return step;
      }
      auto found = replies.find(url);
      if (found != replies.end()) step.reply = found->second;
      return step;
    };
  }
  void TearDown() override {
    lib::time_util::reset_for_tests();
    lib::log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
  }

  template <class T>
  T run(asio::awaitable<T> coroutine) {
    return clock.drive(loop, std::move(coroutine));
  }
  // A pair the cache knows: its symbol on the swap market, its price precision.
  void know_pair(const std::string& symbol, const std::string& identifier, int precision = 2,
                 const char* market = "binance") {
    auto& coins = engine->get<dao::coin::CoinContext>();
    coins.map_symbol(dao::coin::Coin::symbol_key(market, "swap", symbol), identifier);
    Json conf = {{"price_precision", precision}, {"dbkey", identifier}};
    coins.store(identifier, std::make_shared<const Json>(std::move(conf)),
                static_cast<std::int64_t>(clock.wall()) + 3600);
  }
  DaoArgs args_of(std::shared_ptr<support::FakeChannel> on, const char* market) {
    DaoArgs args;
    args.conn_dao = std::move(on);
    args.market = market;
    args.api_key_id = "K1";
    args.context = engine;
    return args;
  }
  std::vector<Json> calls_to(const std::string& url) const {
    std::vector<Json> found;
    for (const auto& call : channel->calls) {
      if (call.data.value("url", std::string()) == url) found.push_back(call.data);
    }
    return found;
  }
  std::shared_ptr<BinanceGlobalPositionDao> binance(const char* conf = "binance/account_conf_hedge.json") {
    replies["/binance/usd/v6/account"] = data(conf);
    auto dao = std::make_shared<BinanceGlobalPositionDao>(channel, "K1", "ORIGIN", "u1", "binance", engine);
    EXPECT_TRUE(run(dao->init()));
    return dao;
  }

  support::TempDir temp;
  conf::loop_config::Loop loop = conf::loop_config::get_event_loop();
  lib::engine_context::EngineContextPtr engine = std::make_shared<lib::engine_context::EngineContext>();
  support::ManualClock clock{engine};
  std::shared_ptr<support::FakeChannel> channel = std::make_shared<support::FakeChannel>();
  std::map<std::string, Json> replies;
  std::map<std::string, Json> refused;
};

}  // namespace

// ---- prices and results -------------------------------------------------------------

TEST(GlobalPositionPrices, CloseIsRoundedAwayFromTheMarket) {
  struct Case {
    double current;
    const char* side;
    int precision;
    const char* price;
  };
  const std::vector<Case> cases = {
      {432.1, "long", 2, "431.66"},  {432.1, "short", 2, "432.54"}, {432.1, "LONG", 2, "431.66"},
      {1.2345, "long", 4, "1.2332"}, {1.2345, "short", 4, "1.2358"}, {0.05, "long", 2, "0.04"},
      {0.05, "both", 2, "0.06"},     {100, "short", 2, "100.1"},     {299.3, "long", 2, "299"},
  };
  for (const Case& c : cases) {
    const std::optional<double> over = gp::over_price(c.current, c.side, gp::CLOSE_OVER_RATIO);
    ASSERT_TRUE(over) << c.current;
    EXPECT_EQ(gp::rounded_close_price(*over, c.precision, gp::is_long(c.side)), c.price) << c.current << c.side;
  }
  EXPECT_FALSE(gp::over_price(std::nullopt, "long", 0.001));
  EXPECT_FALSE(gp::over_price(0.0, "short", 0.001));
  EXPECT_EQ(gp::plain_text(0.00001), "0.00001");
  EXPECT_EQ(gp::plain_text(2.50), "2.5");
  EXPECT_EQ(gp::plain_text(3.0), "3");
}

TEST(GlobalPositionResults, ReadsEachKindOfCloseResult) {
  EXPECT_TRUE(gp::placed(Json{{"orderId", 7}}));
  EXPECT_TRUE(gp::placed(Json{{"id", "a"}}));
  EXPECT_FALSE(gp::placed(Json{{"id", ""}, {"orderId", nullptr}}));
  EXPECT_FALSE(gp::placed(Json(nullptr)));
  const Json skip = {{"skip", true}, {"code", 1}, {"reason", "small"}};
  EXPECT_TRUE(gp::skipped(skip));
  EXPECT_FALSE(gp::placed(skip));
  EXPECT_EQ(gp::close_failure_text(Json{{"error", "e"}, {"message", "X"}}), "X");
  EXPECT_EQ(gp::close_failure_text(Json{{"error", "e"}, {"message", ""}}), "e");
  // An error entry that is no text still becomes text.
  EXPECT_EQ(gp::close_failure_text(Json{{"data", {{"msg", "bad"}}}}), "{\"msg\":\"bad\"}");
}

// ---- the factory --------------------------------------------------------------------

TEST_F(MonitorFixture, FactoryBuildsTheClassOfTheMarketAndSetsItUp) {
  replies["/binance/usd/v6/account"] = data("binance/account_conf_hedge.json");
  DaoArgs args = args_of(channel, "Binance");
  args.trade_type = "SWAP";
  gp::GlobalPositionDaoPtr dao = run(GlobalPositionFactory::create_dao(args));
  ASSERT_TRUE(dao);
  EXPECT_EQ(dao->class_name(), "BinanceGlobalPositionDao");
  EXPECT_EQ(dao->market, "binance");
  EXPECT_EQ(dao->log_data(), "[全仓位DAO:BinanceGlobalPositionDao]");

  args.market = "bybit";
  EXPECT_THROW(run(GlobalPositionFactory::create_dao(args)), std::invalid_argument);
  args.market = "binance";
  args.trade_type = "spot";
  args.market = "bybit";
  EXPECT_THROW(run(GlobalPositionFactory::create_dao(args)), std::invalid_argument);

  EXPECT_TRUE(GlobalPositionFactory::is_market_supported("BINANCE", "futures"));
  EXPECT_FALSE(GlobalPositionFactory::is_market_supported("bybit", "swap"));
}

TEST_F(MonitorFixture, FactoryNeverHandsOutAnObjectThatCouldNotBeSetUp) {
  // A client that cannot be built (no channel) fails its set-up.
  DaoArgs args = args_of(nullptr, "binance");
  try {
    run(GlobalPositionFactory::create_dao(args));
    FAIL() << "an object whose set-up failed was handed out";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("全仓位监控DAO失败"), std::string::npos) << e.what();
  }
}

// ---- Binance classic futures ---------------------------------------------------------

TEST_F(MonitorFixture, BinanceReadsThePositionModeAtSetUp) {
  EXPECT_EQ(binance("binance/account_conf_hedge.json")->position_mode, "dual");
  EXPECT_EQ(binance("binance/account_conf_oneway.json")->position_mode, "both");
  refused["/binance/usd/v6/account"] = 3001;
  auto unknown = binance();
  EXPECT_FALSE(unknown->position_mode);
  // Read again before a close-out; still unknown: no close may go out.
  EXPECT_FALSE(run(unknown->ready_to_close()));
  const Json result = run(unknown->over_price_close_position("ETHUSDT", "long", 1, "cross"));
  EXPECT_FALSE(gp::placed(result));
  EXPECT_TRUE(result.contains("error"));
  EXPECT_TRUE(calls_to("/binance/usd/v6/createOrder").empty());
  refused.clear();
  EXPECT_TRUE(run(unknown->ready_to_close()));
  EXPECT_EQ(unknown->position_mode, "dual");
}

TEST_F(MonitorFixture, BinanceProfitIsTheUsdBookPlusCoinsAtTheirPrice) {
  auto dao = binance();
  replies["/binance/usd/v6/balance"] = data("binance/account_usd_balance_loss.json");
  replies["/binance/coin/v6/balance"] = data("binance/account_coin_balance_empty.json");
  EXPECT_EQ(run(dao->get_total_unrealised_pnl_usdt()), -210.5);
  const Json forward = calls_to("/binance/usd/v6/balance").at(0)["send_data"]["forward"];
  EXPECT_EQ(forward.value("coin", ""), "usdt");
  EXPECT_EQ(forward.value("filterPosition", ""), "1");

  // A coin's profit counts at its USDT price: -210.5 + 0.01 * 60000.
  know_pair("BTCUSDT", "btcswapusdt:binance");
  replies["/binance/coin/v6/balance"] = data("binance/account_coin_balance_btc_profit.json");
  replies["/v3/minuteKline"] = Json{{"body", Json::array({Json{{"close", "60000"}}})}};
  EXPECT_DOUBLE_EQ(*run(dao->get_total_unrealised_pnl_usdt()), 389.5);
}

TEST_F(MonitorFixture, BinanceProfitIsNotAvailableWhenAnyPartFails) {
  auto dao = binance();
  replies["/binance/usd/v6/balance"] = data("binance/account_usd_balance_loss.json");
  replies["/binance/coin/v6/balance"] = data("binance/account_coin_balance_btc_profit.json");
  // The coin with a profit has no price: leaving it out would give a wrong total.
  EXPECT_FALSE(run(dao->get_total_unrealised_pnl_usdt()));

  replies["/binance/coin/v6/balance"] = data("binance/account_coin_balance_empty.json");
  refused["/binance/usd/v6/balance"] = 3001;
  EXPECT_FALSE(run(dao->get_total_unrealised_pnl_usdt()));
  refused.clear();
  refused["/binance/coin/v6/balance"] = 3001;
  EXPECT_FALSE(run(dao->get_total_unrealised_pnl_usdt()));
  refused.clear();
  replies["/binance/usd/v6/balance"] = Json{{"other", 1}};
  EXPECT_FALSE(run(dao->get_total_unrealised_pnl_usdt()));
}

TEST_F(MonitorFixture, BinanceListsHedgeAndOneWayPositionsBySide) {
  auto dao = binance();
  replies["/binance/usd/v6/position"] = data("binance/account_usd_positions_hedge.json");
  replies["/binance/coin/v6/position"] = data("binance/account_positions_empty.json");
  const std::optional<Json> hedge = run(dao->get_all_positions_detail());
  ASSERT_TRUE(hedge);
  const Json& sides = (*hedge)["details"];
  EXPECT_EQ(sides["long"].size(), 1u);  // size 0, no symbol and no map are not listed
  EXPECT_EQ(sides["long"]["ETHUSDT"]["total"], 2.5);
  EXPECT_EQ(sides["long"]["ETHUSDT"]["marginType"], "cross");
  EXPECT_EQ(sides["short"]["BTCUSDT"]["total"], 0.01);
  EXPECT_EQ(sides["short"]["BTCUSDT"]["side"], "short");
  EXPECT_EQ(sides["short"]["BTCUSDT"]["marginType"], "isolated");
  EXPECT_EQ(sides["short"]["ETHUSDT"]["total"], 1.0);  // both directions of one contract
  EXPECT_EQ(dao->cache_position_details, sides);

  // One-way: the side of an item is the sign of its size, in either book.
  replies["/binance/usd/v6/position"] = data("binance/account_usd_positions_oneway.json");
  replies["/binance/coin/v6/position"] = data("binance/account_coin_positions_oneway.json");
  const Json oneway = (*run(dao->get_all_positions_detail()))["details"];
  EXPECT_EQ(oneway["long"]["ETHUSDT"]["total"], 2.5);
  EXPECT_EQ(oneway["long"]["ETHUSDT"]["side"], "both");
  EXPECT_EQ(oneway["short"]["BTCUSDT"]["total"], 0.01);
  EXPECT_EQ(oneway["short"]["ETHUSD_PERP"]["total"], 3.0);
  EXPECT_FALSE(oneway["long"].contains("XRPUSDT"));
  EXPECT_FALSE(oneway["short"].contains("XRPUSDT"));
}

TEST_F(MonitorFixture, BinanceListingWithAFailedPartIsAFailure) {
  auto dao = binance();
  replies["/binance/usd/v6/position"] = data("binance/account_usd_positions_hedge.json");
  replies["/binance/coin/v6/position"] = data("binance/account_positions_empty.json");
  ASSERT_TRUE(run(dao->update_positions()));
  const Json last = dao->cache_position_details;
  refused["/binance/coin/v6/position"] = 3001;
  EXPECT_FALSE(run(dao->get_all_positions_detail()));
  EXPECT_FALSE(run(dao->update_positions()));
  refused.clear();
  replies["/binance/usd/v6/position"] = Json{{"positions", "not a list"}};
  EXPECT_FALSE(run(dao->update_positions()));
  // The last whole listing stays; nothing half built replaces it.
  EXPECT_EQ(dao->cache_position_details, last);
}

TEST_F(MonitorFixture, BinanceClosesWithOneIocLimitThroughThePrice) {
  struct Case {
    const char* conf;
    const char* symbol;
    const char* side;
    double amount;
    const char* url;
    Json expected;
  };
  know_pair("ETHUSDT", "ethswapusdt:binance", 2);
  know_pair("ETHUSD_PERP", "ethperpusd:binance", 2);
  replies["/v3/minuteKline"] = data("binance/account_kline_432_1.json");
  const std::vector<Case> cases = {
      {"binance/account_conf_hedge.json", "ETHUSDT", "long", 2.5, "/binance/usd/v6/createOrder",
       {{"symbol", "ETHUSDT"}, {"side", "SELL"}, {"type", "LIMIT"}, {"quantity", "2.5"}, {"price", "431.66"},
        {"timeInForce", "IOC"}, {"positionSide", "LONG"}}},
      {"binance/account_conf_hedge.json", "ETHUSDT", "short", 0.01, "/binance/usd/v6/createOrder",
       {{"symbol", "ETHUSDT"}, {"side", "BUY"}, {"type", "LIMIT"}, {"quantity", "0.01"}, {"price", "432.54"},
        {"timeInForce", "IOC"}, {"positionSide", "SHORT"}}},
      // One-way: reduce-only, never a position side, in either book.
      {"binance/account_conf_oneway.json", "ETHUSDT", "long", 3, "/binance/usd/v6/createOrder",
       {{"symbol", "ETHUSDT"}, {"side", "SELL"}, {"type", "LIMIT"}, {"quantity", "3"}, {"price", "431.66"},
        {"timeInForce", "IOC"}, {"reduceOnly", "true"}}},
      {"binance/account_conf_oneway.json", "ETHUSD_PERP", "short", 3, "/binance/coin/v6/createOrder",
       {{"symbol", "ETHUSD_PERP"}, {"side", "BUY"}, {"type", "LIMIT"}, {"quantity", "3"}, {"price", "432.54"},
        {"timeInForce", "IOC"}, {"reduceOnly", "true"}}},
  };
  for (const Case& c : cases) {
    auto dao = binance(c.conf);
    replies[c.url] = Json{{"orderId", 11}};
    channel->calls.clear();
    const Json result = run(dao->over_price_close_position(c.symbol, c.side, c.amount, "cross"));
    EXPECT_TRUE(gp::placed(result)) << c.symbol << c.side;
    const std::vector<Json> sent = calls_to(c.url);
    ASSERT_EQ(sent.size(), 1u) << c.symbol << c.side;
    Json body = sent[0]["sign_data"]["body"];
    body.erase("newClientOrderId");
    for (const auto& field : c.expected.items()) {
      EXPECT_EQ(body[field.key()], field.value()) << c.symbol << c.side << " " << field.key();
    }
    EXPECT_EQ(body.contains("positionSide"), c.expected.contains("positionSide")) << c.symbol << c.side;
    EXPECT_EQ(body.contains("reduceOnly"), c.expected.contains("reduceOnly")) << c.symbol << c.side;
  }
}

TEST_F(MonitorFixture, BinanceCloseWithoutAPriceSendsNothingAndARefusalIsAnErrorRecord) {
  auto dao = binance();
  know_pair("ETHUSDT", "ethswapusdt:binance", 2);
  replies["/v3/minuteKline"] = Json{{"body", Json::array()}};
  EXPECT_TRUE(run(dao->over_price_close_position("ETHUSDT", "long", 1, "cross")).is_null());
  EXPECT_TRUE(calls_to("/binance/usd/v6/createOrder").empty());

  replies["/v3/minuteKline"] = data("binance/account_kline_432_1.json");
  refused["/binance/usd/v6/createOrder"] = 3001;
  const Json result = run(dao->over_price_close_position("ETHUSDT", "long", 1, "cross"));
  EXPECT_FALSE(gp::placed(result));
  EXPECT_EQ(result["code"], 3001);
  EXPECT_EQ(gp::close_failure_text(result), "X");
}

// ---- Binance portfolio margin ---------------------------------------------------------

namespace {

using dao_v2::exchange::binance::v1::unified_global_position_dao::BinanceUnifiedGlobalPositionDao;

// The portfolio client of a sub-type asks under one relay path for both books.
std::string book_of(const Json& call) {
  return call["send_data"]["forward"].value("tradeType", std::string());
}

}  // namespace

TEST_F(MonitorFixture, UnifiedAccountIsChosenForUnifiedKeysAndClosesCoinMarginedThroughItsOwnBook) {
  replies["/binance/unified/v6/accountConfig"] = data("binance/account_conf_oneway.json");
  DaoArgs args = args_of(channel, "binance");
  args.account_type = "Unified";
  gp::GlobalPositionDaoPtr made = run(GlobalPositionFactory::create_dao(args));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->log_data(), "[统一账户全仓位DAO:BinanceUnifiedGlobalPositionDao]");
  auto dao = std::dynamic_pointer_cast<BinanceUnifiedGlobalPositionDao>(made);
  ASSERT_TRUE(dao);
  EXPECT_EQ(dao->position_mode, "both");

  // Both books come under one path; the coin book's answer is told apart by its type.
  const Json usd = data("binance/account_unified_usdt_positions.json");
  const Json coin = data("binance/account_unified_coin_positions.json");
  channel->fallback = [usd, coin](const support::FakeChannel::Call& call) {
    support::FakeChannel::Step step;
    const std::string url = call.data.value("url", std::string());
    if (url == "/binance/unified/v6/position") step.reply = book_of(call.data) == "coin" ? coin : usd;
    if (url == "/binance/unified/v6/account") step.reply = data("binance/account_unified_summary_without_total.json");
    if (url == "/v3/minuteKline") step.reply = Json{{"body", Json::array({Json{{"close", "2500"}}})}};
    if (url == "/binance/unified/v6/createOrder") step.reply = Json{{"orderId", 5}};
    return step;
  };
  const Json sides = (*run(dao->get_all_positions_detail()))["details"];
  EXPECT_EQ(sides["long"]["ETHUSDT"]["total"], 2.0);
  EXPECT_EQ(sides["short"]["ETHUSD_PERP"]["total"], 3.0);
  EXPECT_EQ(sides["short"]["ETHUSD_PERP"]["free"], 3.0);

  // Without the summary's total: 12.5 USDT plus -0.01 ETH at 2500.
  know_pair("ETHUSDT", "ethswapusdt:binance", 2);
  know_pair("ETHUSD_PERP", "ethusdperp:binance", 2);
  EXPECT_DOUBLE_EQ(*run(dao->get_total_unrealised_pnl_usdt()), -12.5);

  channel->calls.clear();
  EXPECT_TRUE(gp::placed(run(dao->over_price_close_position("ETHUSD_PERP", "short", 3, "cross"))));
  const std::vector<Json> sent = calls_to("/binance/unified/v6/createOrder");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(book_of(sent[0]), "coin");
  EXPECT_EQ(sent[0]["sign_data"]["body"]["reduceOnly"], "true");
  EXPECT_EQ(sent[0]["sign_data"]["body"]["price"], "2502.5");
}

// ---- Binance spot ---------------------------------------------------------------------

namespace {

using dao_v2::exchange::binance::v1::spot_global_position_dao::BinanceSpotGlobalPositionDao;

// Candles per pair: BTC at 61000, BNB at 310 unless the test says otherwise.
support::FakeChannel::Step spot_reply(const support::FakeChannel::Call& call, const std::map<std::string, Json>& closes,
                                      const std::map<std::string, Json>& replies) {
  support::FakeChannel::Step step;
  const std::string url = call.data.value("url", std::string());
  if (url == "/v3/minuteKline") {
    auto found = closes.find(call.data["send_data"].value("dbKey", std::string()));
    if (found != closes.end()) step.reply = Json{{"body", Json::array({Json{{"close", found->second}}})}};
    return step;
  }
  auto found = replies.find(url);
  if (found != replies.end()) step.reply = found->second;
  return step;
}

// The relay of a spot monitor: candles by pair from `closes`, other paths from
// `replies`, a path in `refused` refused with 3001.
std::function<support::FakeChannel::Step(const support::FakeChannel::Call&)> spot_replies(
    const std::map<std::string, Json>& closes, const std::map<std::string, Json>& replies,
    const std::map<std::string, Json>& refused) {
  return [&closes, &replies, &refused](const support::FakeChannel::Call& call) {
    support::FakeChannel::Step step = spot_reply(call, closes, replies);
    if (refused.count(call.data.value("url", std::string()))) {
      step.raise = true;
      step.code = 3001;
    }
    return step;
  };
}

}  // namespace

TEST_F(MonitorFixture, SpotHoldingsAreValuedFromTheAverageCostListAndSoldBelowThePrice) {
  DaoArgs args = args_of(channel, "binance");
  args.trade_type = "spot";
  args.userid = "u1";
  gp::GlobalPositionDaoPtr made = run(GlobalPositionFactory::create_dao(args));
  auto dao = std::dynamic_pointer_cast<BinanceSpotGlobalPositionDao>(made);
  ASSERT_TRUE(dao);
  std::map<std::string, Json> closes = {{"btcusdt:binance", "61000"}, {"bnbusdt:binance", "310"}};
  replies["/v3/spotPositionList"] = data("binance/account_spot_position_list.json");
  replies["/binance/v6/balance"] = data("binance/account_spot_balance.json");
  replies["/binance/v6/createOrder"] = Json{{"orderId", 9}};
  channel->fallback = spot_replies(closes, replies, refused);

  // BTC 0.5 from 60000.5 and BNB 2 (free and locked) from 300; DOGE holds nothing.
  const Json sides = (*run(dao->get_all_positions_detail()))["details"];
  EXPECT_EQ(sides["long"].size(), 2u);
  EXPECT_EQ(sides["long"]["BTC"]["total"], 0.5);
  EXPECT_EQ(sides["long"]["BNB"]["total"], 2.0);
  EXPECT_EQ(sides["long"]["BNB"]["marginType"], "cash");
  EXPECT_TRUE(sides["short"].empty());
  const std::vector<Json> asked = calls_to("/v3/spotPositionList");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0]["userid"], "u1");
  EXPECT_DOUBLE_EQ(*run(dao->get_total_unrealised_pnl_usdt()), (61000 - 60000.5) * 0.5 + (310 - 300) * 2);

  // A holding without a price makes the figure not available.
  closes.erase("bnbusdt:binance");
  EXPECT_FALSE(run(dao->get_total_unrealised_pnl_usdt()));
  refused["/v3/spotPositionList"] = 3001;
  EXPECT_FALSE(run(dao->get_all_positions_detail()));
  refused.clear();

  // 432.1 at 2 places: sold at 431.66; a coin under the pair's minimum is skipped.
  closes["btcusdt:binance"] = "432.1";
  Json conf = {{"price_precision", 2}, {"amount_precision", 4}, {"amount_min", 0.001}, {"dbkey", "btcusdt:binance"}};
  engine->get<dao::coin::CoinContext>().store("btcusdt:binance", std::make_shared<const Json>(std::move(conf)),
                                              static_cast<std::int64_t>(clock.wall()) + 3600);
  channel->calls.clear();
  EXPECT_TRUE(gp::placed(run(dao->over_price_close_position("BTC", "long", 0.50009, "cash"))));
  const std::vector<Json> sent = calls_to("/binance/v6/createOrder");
  ASSERT_EQ(sent.size(), 1u);
  const Json body = sent[0]["sign_data"]["body"];
  EXPECT_EQ(body["symbol"], "BTCUSDT");
  EXPECT_EQ(body["side"], "SELL");
  EXPECT_EQ(body["price"], "431.66");
  EXPECT_EQ(body["quantity"], "0.5");
  EXPECT_EQ(body["timeInForce"], "IOC");
  const Json dust = run(dao->over_price_close_position("BTC", "long", 0.0009, "cash"));
  EXPECT_TRUE(gp::skipped(dust));
  EXPECT_EQ(dust["reason"], "below_amount_min");
  EXPECT_EQ(calls_to("/binance/v6/createOrder").size(), 1u);
}

// ---- OKX swaps ------------------------------------------------------------------------

namespace {

using dao_v2::exchange::okex::v1::global_position_dao::OkxGlobalPositionDao;
using dao_v2::exchange::okex::v1::spot_global_position_dao::OkxSpotGlobalPositionDao;

}  // namespace

TEST_F(MonitorFixture, FactoryBuildsTheOkxMonitorsUnderEitherNameAndForUnifiedKeys) {
  struct Case {
    const char* market;
    const char* trade_type;
    const char* account_type;
    const char* class_name;
  };
  replies["/okex/v6/account"] = data("okex/relay_account_conf.json");
  const std::vector<Case> cases = {
      {"okx", "futures", nullptr, "OkxGlobalPositionDao"},
      {"OKEX", "swap", nullptr, "OkxGlobalPositionDao"},
      // No portfolio-margin class of its own: the classic one serves.
      {"okx", "futures", "unified", "OkxGlobalPositionDao"},
      {"okex", "spot", nullptr, "OkxSpotGlobalPositionDao"},
  };
  for (const Case& c : cases) {
    DaoArgs args = args_of(channel, c.market);
    args.trade_type = c.trade_type;
    if (c.account_type) args.account_type = c.account_type;
    gp::GlobalPositionDaoPtr dao = run(GlobalPositionFactory::create_dao(args));
    ASSERT_TRUE(dao) << c.market << " " << c.trade_type;
    EXPECT_EQ(dao->class_name(), c.class_name) << c.market << " " << c.trade_type;
  }
  EXPECT_TRUE(GlobalPositionFactory::is_market_supported("okx", "spot"));
}

TEST_F(MonitorFixture, OkxListsNetPositionsBySignAndLongShortOnesBySide) {
  struct Case {
    const char* conf;
    const char* positions;
    Json longs;   // symbol -> {total, free, marginType}
    Json shorts;
  };
  auto row = [](double total, double free, const char* margin) {
    return Json{{"total", total}, {"free", free}, {"marginType", margin}};
  };
  const std::vector<Case> cases = {
      // Net: the sign of the size; a later row of one instrument and direction replaces the earlier.
      {"okex/relay_account_conf.json", "okex/relay_contract_positions_oneway.json",
       Json{{"ETH-USDT-SWAP", row(5, 5, "isolated")}, {"BTC-USDT-SWAP", row(1, 0, "cross")},
            {"BTC-USD-251226", row(4, 4, "CROSS")}},
       Json{{"ETH-USDT-SWAP", row(3, 2, "cross")}}},
      // Long/short: the side; rows without a margin type or a size are left out.
      {"okex/account_conf_long_short.json", "okex/relay_contract_positions_hedge.json",
       Json{{"ETH-USDT-SWAP", row(9, 9, "isolated")}}, Json{{"ETH-USDT-SWAP", row(1, 1, "cross")}}},
  };
  for (const Case& c : cases) {
    replies["/okex/v6/account"] = data(c.conf);
    replies["/okex/v6/position"] = data(c.positions);
    auto dao = std::make_shared<OkxGlobalPositionDao>(channel, "K1", "ORIGIN", "u1", "okx", engine);
    ASSERT_TRUE(run(dao->init()));
    const std::optional<Json> listing = run(dao->get_all_positions_detail());
    ASSERT_TRUE(listing) << c.positions;
    for (const auto& side : {std::make_pair("long", &c.longs), std::make_pair("short", &c.shorts)}) {
      const Json& got = (*listing)["details"][side.first];
      EXPECT_EQ(got.size(), side.second->size()) << c.positions << " " << side.first << " " << got.dump();
      for (const auto& want : side.second->items()) {
        ASSERT_TRUE(got.contains(want.key())) << c.positions << " " << side.first << " " << want.key();
        const Json& entry = got[want.key()];
        EXPECT_EQ(entry["total"], want.value()["total"]) << c.positions << " " << want.key();
        EXPECT_EQ(entry["free"], want.value()["free"]) << c.positions << " " << want.key();
        EXPECT_EQ(entry["marginType"], want.value()["marginType"]) << c.positions << " " << want.key();
        EXPECT_EQ(entry["symbol"], want.key());
      }
    }
    EXPECT_EQ(dao->cache_position_details, (*listing)["details"]);
  }
}

TEST_F(MonitorFixture, OkxListingOrProfitWithAFailedPartIsNotAvailable) {
  replies["/okex/v6/account"] = data("okex/relay_account_conf.json");
  replies["/okex/v6/position"] = data("okex/relay_contract_positions_oneway.json");
  auto dao = std::make_shared<OkxGlobalPositionDao>(channel, "K1", std::nullopt, std::nullopt, "okx", engine);
  ASSERT_TRUE(run(dao->init()));
  ASSERT_TRUE(run(dao->update_positions()));
  const Json last = dao->cache_position_details;
  for (const Json& reply : {Json{{"positions", 3}}, Json("text")}) {
    replies["/okex/v6/position"] = reply;
    EXPECT_FALSE(run(dao->update_positions())) << reply.dump();
  }
  refused["/okex/v6/position"] = 3001;
  EXPECT_FALSE(run(dao->get_all_positions_detail()));
  // The last whole listing stays; an emptied one would close nothing and say success.
  EXPECT_EQ(dao->cache_position_details, last);

  // -210.5 USDT and -0.001 BTC, with BTC priced from its candles or else its ticker.
  replies["/okex/v6/balance"] = data("okex/account_swap_balance_pnl.json");
  EXPECT_FALSE(run(dao->get_total_unrealised_pnl_usdt())) << "a coin without any price was left out";
  replies["/okex/v6/getTicker"] = data("okex/account_ticker_btc_swap.json");
  EXPECT_DOUBLE_EQ(*run(dao->get_total_unrealised_pnl_usdt()), -210.5 - 60);
  const std::vector<Json> ticker = calls_to("/okex/v6/getTicker");
  ASSERT_FALSE(ticker.empty());
  EXPECT_EQ(ticker[0]["sign_data"]["params"]["instId"], "BTC-USDT-SWAP");
  refused["/okex/v6/balance"] = 3001;
  EXPECT_FALSE(run(dao->get_total_unrealised_pnl_usdt()));
  refused.clear();
  replies["/okex/v6/balance"] = Json{{"timestamp", 1}};
  EXPECT_FALSE(run(dao->get_total_unrealised_pnl_usdt()));
}

TEST_F(MonitorFixture, OkxClosesWithOneIocLimitReduceOnlyInNetModeAndOnItsSideOtherwise) {
  struct Case {
    const char* conf;
    const char* side;
    double amount;
    Json expected;
    const char* dual;
  };
  know_pair("ETH-USDT-SWAP", "ethswapusdt:okex", 2, "okex");
  replies["/v3/minuteKline"] = data("binance/account_kline_432_1.json");
  replies["/okex/v6/createOrder"] = Json{{"id", "7"}};
  const std::vector<Case> cases = {
      {"okex/relay_account_conf.json", "long", 3,
       {{"instId", "ETH-USDT-SWAP"}, {"side", "sell"}, {"ordType", "ioc"}, {"sz", "3"}, {"px", "431.66"},
        {"tdMode", "cross"}, {"posSide", "net"}, {"reduceOnly", true}}, "false"},
      {"okex/account_conf_long_short.json", "short", 2.9,
       {{"instId", "ETH-USDT-SWAP"}, {"side", "buy"}, {"ordType", "ioc"}, {"sz", "2"}, {"px", "432.54"},
        {"tdMode", "cross"}, {"posSide", "short"}}, "true"},
      {"okex/account_conf_long_short.json", "LONG", 0.4,
       {{"instId", "ETH-USDT-SWAP"}, {"side", "sell"}, {"ordType", "ioc"}, {"sz", "1"}, {"px", "431.66"},
        {"tdMode", "cross"}, {"posSide", "long"}}, "true"},
  };
  for (const Case& c : cases) {
    replies["/okex/v6/account"] = data(c.conf);
    auto dao = std::make_shared<OkxGlobalPositionDao>(channel, "K1", "ORIGIN", "u1", "okx", engine);
    ASSERT_TRUE(run(dao->init()));
    channel->calls.clear();
    EXPECT_TRUE(gp::placed(run(dao->over_price_close_position("ETH-USDT-SWAP", c.side, c.amount, "CROSS")))) << c.side;
    const std::vector<Json> sent = calls_to("/okex/v6/createOrder");
    ASSERT_EQ(sent.size(), 1u) << c.side;
    Json body = sent[0]["sign_data"]["body"];
    body.erase("clOrdId");
    body.erase("tag");
    EXPECT_EQ(body, c.expected) << c.side << " " << body.dump();
    EXPECT_EQ(sent[0]["send_data"]["orders"]["isDual"], c.dual) << sent[0].dump();
  }

  // An unknown mode is read again before a close-out; while unknown nothing goes out.
  refused["/okex/v6/account"] = 3001;
  auto unknown = std::make_shared<OkxGlobalPositionDao>(channel, "K1", "ORIGIN", "u1", "okx", engine);
  ASSERT_TRUE(run(unknown->init()));
  EXPECT_FALSE(run(unknown->ready_to_close()));
  channel->calls.clear();
  EXPECT_FALSE(gp::placed(run(unknown->over_price_close_position("ETH-USDT-SWAP", "long", 1, "cross"))));
  EXPECT_TRUE(calls_to("/okex/v6/createOrder").empty());
  refused.clear();
  EXPECT_TRUE(run(unknown->ready_to_close()));

  // No candle: nothing is sent.
  replies["/v3/minuteKline"] = Json{{"body", Json::array()}};
  EXPECT_TRUE(run(unknown->over_price_close_position("ETH-USDT-SWAP", "long", 1, "cross")).is_null());
  EXPECT_TRUE(calls_to("/okex/v6/createOrder").empty());
}

// ---- OKX spot -------------------------------------------------------------------------

TEST_F(MonitorFixture, OkxSpotHoldingsAreValuedFromTheAverageCostListAndSoldBelowThePrice) {
  replies["/okex/v6/account"] = data("okex/account_conf_long_short.json");  // level 3: cross
  DaoArgs args = args_of(channel, "okx");
  args.trade_type = "spot";
  args.userid = "u1";
  auto dao = std::dynamic_pointer_cast<OkxSpotGlobalPositionDao>(run(GlobalPositionFactory::create_dao(args)));
  ASSERT_TRUE(dao);
  EXPECT_EQ(dao->td_mode, "cross");
  std::map<std::string, Json> closes = {{"btcusdt:okex", "61000"}, {"okbusdt:okex", "41"}};
  replies["/v3/spotPositionList"] = data("okex/account_spot_position_list.json");
  replies["/okex/v6/balance"] = data("okex/account_spot_balance.json");
  replies["/okex/v6/createOrder"] = Json{{"id", "9"}};
  channel->fallback = spot_replies(closes, replies, refused);

  // BTC 0.5 from 60000.5 and OKB 2 (free and locked) from 40, its pair named by the coin; DOGE holds nothing.
  const Json sides = (*run(dao->get_all_positions_detail()))["details"];
  EXPECT_EQ(sides["long"].size(), 2u) << sides.dump();
  EXPECT_EQ(sides["long"]["BTC"]["total"], 0.5);
  EXPECT_EQ(sides["long"]["OKB"]["total"], 2.0);
  EXPECT_TRUE(sides["short"].empty());
  const std::vector<Json> asked = calls_to("/v3/spotPositionList");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0]["userid"], "u1");
  EXPECT_EQ(asked[0]["send_data"]["keys"][0]["market"], "okx");
  EXPECT_DOUBLE_EQ(*run(dao->get_total_unrealised_pnl_usdt()), (61000 - 60000.5) * 0.5 + (41 - 40) * 2);
  closes.erase("okbusdt:okex");
  EXPECT_FALSE(run(dao->get_total_unrealised_pnl_usdt()));
  refused["/okex/v6/balance"] = 3001;
  EXPECT_FALSE(run(dao->get_all_positions_detail()));
  refused.clear();

  // 432.1 at 2 places: sold at 431.66 on the coin's USDT pair; a coin under the pair's minimum is skipped.
  closes["btcusdt:okex"] = "432.1";
  Json conf = {{"price_precision", 2}, {"amount_precision", 4}, {"amount_min", 0.001}, {"dbkey", "btcusdt:okex"}};
  engine->get<dao::coin::CoinContext>().store("btcusdt:okex", std::make_shared<const Json>(std::move(conf)),
                                              static_cast<std::int64_t>(clock.wall()) + 3600);
  channel->calls.clear();
  EXPECT_TRUE(gp::placed(run(dao->over_price_close_position("BTC", "long", 0.50009, "cross"))));
  const std::vector<Json> sent = calls_to("/okex/v6/createOrder");
  ASSERT_EQ(sent.size(), 1u);
  Json body = sent[0]["sign_data"]["body"];
  body.erase("clOrdId");
  body.erase("tag");
  EXPECT_EQ(body, (Json{{"instId", "BTC-USDT"}, {"side", "sell"}, {"ordType", "ioc"}, {"sz", "0.5"},
                        {"px", "431.66"}, {"tdMode", "cross"}}));
  EXPECT_EQ(sent[0]["send_data"]["orders"]["dbkey"], "btcusdt:okex");
  const Json dust = run(dao->over_price_close_position("BTC", "long", 0.0009, "cross"));
  EXPECT_TRUE(gp::skipped(dust));
  EXPECT_EQ(dust["reason"], "below_amount_min");
  EXPECT_EQ(calls_to("/okex/v6/createOrder").size(), 1u);
}
