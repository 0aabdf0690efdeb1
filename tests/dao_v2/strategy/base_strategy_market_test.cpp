// The strategy's price cache (the ticker carried forward by the relay's
// newest candle), the wait for a fresh price and the lookup of a pair's
// configuration.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "conf/api_code_config.h"
#include "conf/loop_config.h"
#include "dao/coin.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/market_cache.h"
#include "dao_v2/strategy/base_strategy.h"
#include "exceptions/common_exception.h"
#include "lib/time_util.h"
#include "model/market_data.h"
#include "support/manual_clock.h"
#include "support/report_channel.h"

namespace {

using dao_v2::strategy::base_strategy::BaseStrategy;
using dao_v2::strategy::base_strategy::StrategyMaster;
using exceptions::common_exception::CommonException;
using lib::Json;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr double T0 = 1700000000.0;
constexpr std::int64_t T = 1700000000;
const std::string PAIR = "btcusdt:binance";

// A data-access object whose ticker the test pushes and whose relay answers
// candles from a script: one reply per request, an empty body once it has
// run out; a reply that is a text is raised as a failure.
class CandleDao : public dao_v2::exchange::base::BaseDao {
 public:
  CandleDao() : BaseDao(nullptr, PAIR, "BTCUSDT", std::string("key-1")) {
    // Every read asks the relay, so each call sees its own reply.
    kline_update_interval = 0;
  }
  std::deque<Json> replies;
  std::vector<double> request_times;

  // Fields as the feed gives them: raw JSON texts.
  void push_ticker(const Fields& fields) {
    model::market_data::TickerSnapshot update;
    for (const auto& [key, raw] : fields) update.fields.add(key, raw);
    _handler_ticker(identifier, update);
  }

  asio::awaitable<Json> _get_server_kline_details(Json) override {
    request_times.push_back(lib::time_util::steady_seconds());
    Json reply = Json{{"body", Json::array()}};
    if (!replies.empty()) {
      reply = std::move(replies.front());
      replies.pop_front();
    }
    if (reply.is_string()) throw std::runtime_error(reply.get<std::string>());
    co_return reply;
  }
};

// A relay item; a null close leaves the key out.
Json candle(std::int64_t time, Json high, Json low, Json close = nullptr) {
  Json item{{"time", time}, {"high", std::move(high)}, {"low", std::move(low)}};
  if (!close.is_null()) item["close"] = std::move(close);
  return item;
}
Json body(std::vector<Json> items) { return Json{{"body", Json(std::move(items))}}; }

class Market : public ::testing::Test {
 protected:
  // The exchange clock's offset state goes with the test.
  ~Market() override { lib::time_util::reset_for_tests(); }

  // A strategy and data-access objects in the test's context, without a master.
  std::shared_ptr<BaseStrategy> make() {
    auto made = std::make_shared<BaseStrategy>(Json::object(), std::weak_ptr<StrategyMaster>(), "sid");
    made->engine_context = engine;
    made->identifier = PAIR;
    return made;
  }
  std::shared_ptr<CandleDao> candle_dao() {
    auto made = std::make_shared<CandleDao>();
    made->set_engine_context(engine);
    return made;
  }
  template <class T>
  T run(asio::awaitable<T> work) {
    return clock.drive(loop, std::move(work));
  }
  void run(asio::awaitable<void> work) { clock.drive(loop, std::move(work)); }

  conf::loop_config::Loop loop = conf::loop_config::get_event_loop();
  lib::engine_context::EngineContextPtr engine = std::make_shared<lib::engine_context::EngineContext>();
  // A context of its own: cases swap the engine, which would take the clock along.
  support::ManualClock clock{T0, T0};
};

TEST_F(Market, OneRefreshOfTheTickerAndTheCandles) {
  struct Case {
    const char* name;
    Fields ticker;  // empty: no ticker cached
    std::vector<Json> candles;
    std::optional<double> price;
    std::int64_t price_time, kline_time;
    double high, low;
  };
  const std::string ms = std::to_string(T * 1000 + 123);
  const std::string t = std::to_string(T);
  const std::vector<Case> cases{
      {"an older candle's close is skipped, the newest wins",
       {{"last", "100.7"}, {"ts", std::to_string(T + 90)}},
       {candle(T + 40, 101, 99, 100), candle(T + 100, 102, 100, 101.5)},
       101.5, T + 100, T + 100, 102, 100},
      {"ticker time in milliseconds", {{"last", "100"}, {"ts", ms}}, {}, 100, T, 0, 0, 0},
      {"ticker time in seconds", {{"last", "100"}, {"ts", t}}, {}, 100, T, 0, 0, 0},
      {"eleven nines are seconds", {{"last", "100"}, {"ts", "99999999999"}}, {}, 100, 99999999999, 0, 0, 0},
      {"timestamp before ts", {{"last", "100"}, {"timestamp", t}, {"ts", ms}}, {}, 100, T, 0, 0, 0},
      {"an unreadable timestamp falls back to ts", {{"last", "100"}, {"timestamp", "\"soon\""}, {"ts", t}}, {},
       100, T, 0, 0, 0},
      {"a ticker without time yields to any candle", {{"last", "100"}}, {candle(T - 500, 91, 89, 90)}, 90, T - 500,
       T - 500, 91, 89},
      {"a ticker at 0 counts as none", {{"last", "0"}, {"ts", t}}, {}, std::nullopt, 0, 0, 0, 0},
      {"no ticker: the candles still count", {}, {candle(T, 101, 99, 100)}, 100, T, T, 101, 99},
      {"a candle older than the ticker moves the range only", {{"last", "100"}, {"ts", std::to_string(T + 90)}},
       {candle(T + 40, 110, 90, 95)}, 100, T + 90, T + 40, 110, 90},
      {"a candle at the ticker's time wins the tie", {{"last", "100"}, {"ts", t}}, {candle(T, 102, 98, 101)}, 101, T,
       T, 102, 98},
      {"a candle without close moves the range only", {{"last", "100"}, {"ts", t}},
       {candle(T + 60, 105, 95)}, 100, T, T + 60, 105, 95},
      {"a candle without bounds keeps the range", {},
       {candle(T, 101, 99, 100), candle(T + 60, nullptr, nullptr, 100.5)}, 100.5, T + 60, T + 60, 101, 99},
      {"of two candles of one time the later wins", {},
       {candle(T + 60, 101, 99, 100), candle(T + 60, 103, 98, 102)}, 102, T + 60, T + 60, 103, 98},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine = std::make_shared<lib::engine_context::EngineContext>();
    auto strategy = make();
    auto dao = candle_dao();
    strategy->one_dao = dao;
    if (!c.ticker.empty()) dao->push_ticker(c.ticker);
    dao->replies.push_back(body(c.candles));
    run(strategy->update_price_data());
    EXPECT_EQ(strategy->last_ticker_price, c.price);
    EXPECT_EQ(strategy->last_ticker_time, c.price_time);
    EXPECT_EQ(strategy->last_kline_time, c.kline_time);
    EXPECT_EQ(strategy->last_kline_max_price, c.high);
    EXPECT_EQ(strategy->last_kline_min_price, c.low);
    EXPECT_EQ(strategy->last_kline_data.size(), c.candles.size());
  }
}

TEST_F(Market, RefreshesCarryTheirStateForward) {
  auto strategy = make();
  auto dao = candle_dao();
  strategy->one_dao = dao;
  strategy->cache_trade.resize(2);

  dao->push_ticker({{"last", "100"}, {"ts", std::to_string(T + 100)}});
  dao->replies.push_back(body({candle(T + 100, 102, 100, 101.5)}));
  run(strategy->update_price_data());
  EXPECT_EQ(strategy->last_ticker_price, 101.5);
  EXPECT_EQ(strategy->last_kline_data,
            Json::parse(R"([{"check_time":1700000100,"high":102.0,"low":100.0,"close":101.5}])"));

  // An older ticker moves the price time back; an older candle leaves the
  // newest candle's time and range alone.
  dao->push_ticker({{"last", "99"}, {"ts", std::to_string(T + 50)}});
  dao->replies.push_back(body({candle(T + 40, 110, 90, 95)}));
  run(strategy->update_price_data());
  EXPECT_EQ(strategy->last_ticker_price, 99);
  EXPECT_EQ(strategy->last_ticker_time, T + 50);
  EXPECT_EQ(strategy->last_kline_time, T + 100);
  EXPECT_EQ(strategy->last_kline_max_price, 102);
  EXPECT_EQ(strategy->last_kline_min_price, 100);

  // The same candle time again: its new range and close are taken.
  dao->replies.push_back(body({candle(T + 100, 104, 101, 103)}));
  run(strategy->update_price_data());
  EXPECT_EQ(strategy->last_kline_max_price, 104);
  EXPECT_EQ(strategy->last_kline_min_price, 101);
  EXPECT_EQ(strategy->last_ticker_price, 103);
  EXPECT_EQ(strategy->last_ticker_time, T + 100);

  // A failed relay request: the figures and the candle list stay as they were.
  const Json kept = strategy->last_kline_data;
  dao->replies.push_back("relay down");
  run(strategy->update_price_data());
  EXPECT_EQ(strategy->last_kline_data, kept);
  EXPECT_EQ(strategy->last_kline_max_price, 104);
  EXPECT_EQ(strategy->last_ticker_price, 103);

  // Another object given: that one is read, the strategy's is not.
  auto other = candle_dao();
  other->push_ticker({{"last", "200"}, {"ts", std::to_string(T + 500)}});
  const std::size_t asked = dao->request_times.size();
  run(strategy->update_price_data(other));
  EXPECT_EQ(strategy->last_ticker_price, 200);
  EXPECT_EQ(dao->request_times.size(), asked);

  // The trade cache belongs to the trade reader.
  EXPECT_EQ(strategy->cache_trade.size(), 2u);
}

TEST_F(Market, TheCandleRecordFollowsTheCandlesOfEachRefresh) {
  auto strategy = make();
  auto dao = candle_dao();
  strategy->one_dao = dao;
  const Json first = Json::parse(R"([{"check_time":1700000060,"high":102.0,"low":98.0,"close":101.0}])");
  const auto refresh = [&](std::vector<Json> candles) {
    dao->replies.push_back(body(std::move(candles)));
    run(strategy->update_price_data());
  };
  refresh({candle(T + 60, 102, 98, 101)});
  EXPECT_EQ(strategy->last_kline_data, first);
  refresh({candle(T + 60, 102, 98, 101)});
  EXPECT_EQ(strategy->last_kline_data, first);
  // A record emptied by hand is built again from the same candles.
  strategy->last_kline_data = Json::array();
  refresh({candle(T + 60, 102, 98, 101)});
  EXPECT_EQ(strategy->last_kline_data, first);
  // The forming candle moved on, then a new one came, then none.
  refresh({candle(T + 60, 104, 98, 103)});
  ASSERT_EQ(strategy->last_kline_data.size(), 1u);
  EXPECT_EQ(strategy->last_kline_data[0]["high"], 104.0);
  refresh({candle(T + 60, 104, 98, 103), candle(T + 120, 103, 103, 103)});
  EXPECT_EQ(strategy->last_kline_data.size(), 2u);
  refresh({});
  EXPECT_EQ(strategy->last_kline_data, Json::array());
  EXPECT_EQ(dao->request_times.size(), 6u);
}

TEST_F(Market, WithoutADataAccessObjectNothingChanges) {
  auto strategy = make();
  strategy->last_kline_data = Json::array({candle(T, 1, 1, 1)});
  run(strategy->update_price_data());
  EXPECT_FALSE(strategy->last_ticker_price.has_value());
  EXPECT_EQ(strategy->last_kline_time, 0);
  EXPECT_EQ(run(strategy->get_last_kline()), strategy->last_kline_data);
}

TEST_F(Market, LastKlineReadsTheCandlesOnly) {
  auto strategy = make();
  auto dao = candle_dao();
  strategy->one_dao = dao;
  dao->push_ticker({{"last", "500"}, {"ts", std::to_string(T + 1000)}});
  dao->replies.push_back(body({candle(T + 60, 102, 98, 101)}));
  const Json got = run(strategy->get_last_kline());
  EXPECT_EQ(got, Json::parse(R"([{"check_time":1700000060,"high":102.0,"low":98.0,"close":101.0}])"));
  EXPECT_EQ(strategy->last_kline_data, got);
  EXPECT_EQ(strategy->last_kline_time, T + 60);
  EXPECT_EQ(strategy->last_kline_max_price, 102);
  EXPECT_EQ(strategy->last_ticker_price, 101);  // the candle's close, not the ticker's last
  EXPECT_EQ(strategy->last_ticker_time, T + 60);

  // A failed request answers the list held before.
  dao->replies.push_back("relay down");
  EXPECT_EQ(run(strategy->get_last_kline()), got);
  EXPECT_EQ(strategy->last_kline_data, got);
}

TEST_F(Market, WaitForLatestPriceTriesUntilThePriceIsFresh) {
  struct Case {
    const char* name;
    bool with_dao;
    std::optional<std::int64_t> ticker_age;  // seconds; none: no ticker
    std::vector<Json> replies;
    int max_retries;
    double sleep_time, valid_duration;
    std::size_t requests;
    double waited;
  };
  const std::vector<Case> cases{
      {"119 s old is fresh", true, 119, {}, 3, 1, 120, 1, 0},
      {"120 s old is stale", true, 120, {}, 3, 1, 120, 3, 3},
      {"a fresh candle on the second try", true, 500, {body({}), body({candle(T + 1, 101, 99, 100)})}, 3, 1, 120, 2,
       1},
      {"a ticker without time is stale", true, std::nullopt, {}, 3, 1, 120, 3, 3},
      {"its own tries, pause and age", true, 30, {}, 2, 0.5, 30, 2, 1},
      {"no data-access object", false, std::nullopt, {}, 3, 1, 120, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine = std::make_shared<lib::engine_context::EngineContext>();
    auto strategy = make();
    auto dao = candle_dao();
    if (c.with_dao) strategy->one_dao = dao;
    if (c.ticker_age) {
      dao->push_ticker({{"last", "100"}, {"ts", std::to_string(T + static_cast<std::int64_t>(clock.wall() - T0) -
                                                               *c.ticker_age)}});
    } else {
      dao->push_ticker({{"last", "100"}});
    }
    for (const auto& reply : c.replies) dao->replies.push_back(reply);
    const double start = clock.steady();
    run(strategy->wait_for_latest_price(c.max_retries, c.sleep_time, c.valid_duration));
    EXPECT_EQ(dao->request_times.size(), c.requests);
    EXPECT_DOUBLE_EQ(clock.steady() - start, c.waited);
    EXPECT_EQ(strategy->last_ticker_price.has_value(), c.with_dao);
  }
}

// Answers every request as a host that knows no pair, counting the requests.
class UnknownPairChannel : public support::ReportChannel {
 public:
  int requests = 0;

 protected:
  asio::awaitable<Json> send_request_impl(Json, std::string, std::optional<double>, bool,
                                          lib::request_channel::ProcessPtr) override {
    ++requests;
    co_return Json::object();
  }
};

asio::awaitable<void> look_up(std::shared_ptr<BaseStrategy> strategy, std::string identifier,
                              dao::coin::PairConfig* found, std::optional<CommonException>* failure) {
  try {
    *found = co_await strategy->get_identifier_conf(std::move(identifier));
  } catch (const CommonException& e) {
    *failure = e;
  }
}

TEST_F(Market, PairConfigurationIsFoundOrAStrategyError) {
  auto channel = std::make_shared<UnknownPairChannel>();
  auto strategy = make();
  strategy->conn_dao = channel;
  strategy->strategy_status = "initFailed";

  // A known pair: the very record the configuration cache holds, no request.
  const auto record = std::make_shared<const Json>(Json{{"symbol", "BTCUSDT"}});
  engine->get<dao::coin::CoinContext>().store(PAIR, record, T + 3600);
  dao::coin::PairConfig found;
  std::optional<CommonException> failure;
  run(look_up(strategy, PAIR, &found, &failure));
  EXPECT_FALSE(failure);
  EXPECT_EQ(found, record);
  EXPECT_EQ(channel->requests, 0);

  // A pair the host does not know: one answer is final.
  found = nullptr;
  run(look_up(strategy, "nope:binance", &found, &failure));
  EXPECT_EQ(found, nullptr);
  ASSERT_TRUE(failure);
  EXPECT_EQ(channel->requests, 1);
  EXPECT_EQ(failure->get_message(), "获取交易对nope:binance配置有误");
  EXPECT_EQ(failure->get_log_key(), std::optional<std::string>("trading_conf_error"));
  EXPECT_EQ(failure->get_params(), (Json{{"trading", "nope:binance"}}));
  EXPECT_EQ(failure->get_code(), 10013);
  EXPECT_EQ(failure->get_request_code(), conf::api_code_config::TRADING_CONFIG_NOT_FOUND);
  EXPECT_EQ(failure->get_strategy_status(), "initFailed");
}

}  // namespace
