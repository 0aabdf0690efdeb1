#include "dao_v2/common/base_conf.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <chrono>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "conf/loop_config.h"
#include "exceptions/log_exception.h"
#include "lib/time_util.h"
#include "support/fake_channel.h"
#include "support/manual_clock.h"
#include "support/order_chain_dao.h"

namespace {

using namespace std::chrono_literals;

using dao::coin::PairConfig;
using dao_v2::common::base_conf::BaseConf;
using dao_v2::common::base_conf::MasterPrecisions;
using exceptions::log_exception::LogException;
using lib::Json;
using lib::decimal_util::Value;

constexpr double START = 1700000000.0;

PairConfig record_of(Json record) { return std::make_shared<const Json>(std::move(record)); }

// A spot pair as the pair-configuration cache gives it.
Json btc_usdt() {
  return Json{{"coin", "BTC"},          {"currency", "USDT"},     {"price_precision", 2},
              {"amount_precision", 3},  {"price_step", 0.01},     {"price_min", 0.011},
              {"amount_min", 0.0014},   {"price_max", nullptr},   {"cost_min", 10.123456},
              {"symbol", "BTCUSDT"},    {"type", "spot"},         {"pos_currency_cont", false}};
}

// A BaseConf whose pair records come from the test: each fetch asks `next`.
class ScriptedConf : public BaseConf {
 public:
  using BaseConf::BaseConf;
  std::function<PairConfig()> next = [] { return PairConfig(); };
  std::vector<double> fetch_times;

 protected:
  asio::awaitable<PairConfig> fetch_conf() override {
    fetch_times.push_back(lib::time_util::local_seconds());
    co_return next();
  }
};

class BaseConfTest : public ::testing::Test {
 protected:
  // The exchange clock's offset state goes with the test.
  ~BaseConfTest() override { lib::time_util::reset_for_tests(); }

  void TearDown() override {
    // Ends the refresh task, which holds its object, before the loop goes.
    for (auto& one : made) one->close();
    clock.advance(*loop, 2s);
  }
  std::shared_ptr<ScriptedConf> conf_of(const Json& record) {
    auto one = std::make_shared<ScriptedConf>(std::weak_ptr<void>(), BaseConf::Channel(), "BTC_USDT");
    one->coin_conf = record_of(record);
    one->parse_conf();
    made.push_back(one);
    return one;
  }
  std::shared_ptr<ScriptedConf> fresh() {
    auto one = std::make_shared<ScriptedConf>(std::weak_ptr<void>(), BaseConf::Channel(), "BTC_USDT");
    made.push_back(one);
    return one;
  }

  conf::loop_config::Loop loop = conf::loop_config::get_event_loop();
  support::ManualClock clock{START, START};
  std::vector<std::shared_ptr<ScriptedConf>> made;
};

// ---- parse ----------------------------------------------------------------------

TEST_F(BaseConfTest, ParseFillsTheMembersFromOneRecord) {
  auto conf = conf_of(btc_usdt());
  EXPECT_EQ(conf->name, "btc/usdt");
  EXPECT_EQ(conf->coin_key, "btc");
  EXPECT_EQ(conf->coin_name, "BTC");
  EXPECT_EQ(conf->currency_name, "USDT");
  EXPECT_EQ(conf->balance_key, "usdt");
  EXPECT_EQ(conf->pos_unit, "BTC");
  EXPECT_EQ(conf->unit_key, "");
  EXPECT_EQ(conf->unit_name, "");
  EXPECT_TRUE(conf->market_type.is_null());
  EXPECT_EQ(conf->symbol, "BTCUSDT");
  EXPECT_EQ(conf->price_precision, 2);
  EXPECT_EQ(conf->amount_precision, 3);
  EXPECT_EQ(conf->price_lot, 0.01);
  // Price and size limits are rounded to their precisions (ties to even); value limits are not.
  EXPECT_EQ(conf->min_price, 0.01);
  EXPECT_EQ(conf->min_amount, 0.001);
  EXPECT_EQ(conf->min_cost, 10.123456);
  EXPECT_FALSE(conf->max_price.has_value());
  EXPECT_FALSE(conf->max_amount.has_value());
  EXPECT_FALSE(conf->max_cost.has_value());
  EXPECT_EQ(conf->trade_type, "spot");
  EXPECT_FALSE(conf->is_cont);
}

TEST_F(BaseConfTest, LaterRecordsKeepWhatTheyLeaveUnsaid) {
  Json record = btc_usdt();
  record["market"] = "Binance";
  record["pos_currency_cont"] = true;
  record["name"] = "BTC-USDT";
  auto conf = conf_of(record);
  EXPECT_EQ(conf->market_type, "binance");
  EXPECT_EQ(conf->name, "BTC-USDT");

  Json later = btc_usdt();
  later.erase("symbol");
  later["pos_currency_cont"] = false;
  conf->coin_conf = record_of(later);
  conf->parse_conf();
  EXPECT_TRUE(conf->is_cont);
  EXPECT_EQ(conf->market_type, "binance");
  EXPECT_EQ(conf->symbol, "BTCUSDT");
}

TEST_F(BaseConfTest, AMarginObjectKeepsItsTypeOthersTakeThePairs) {
  for (const char* before : {"margin", "swap", ""}) {
    auto conf = fresh();
    conf->trade_type = before;
    conf->coin_conf = record_of(btc_usdt());
    conf->parse_conf();
    EXPECT_EQ(conf->trade_type, std::string(before) == "margin" ? "margin" : "spot") << before;
  }
}

TEST_F(BaseConfTest, ParseRaisesTheOwnersPrecisionsToThePairs) {
  auto conf = fresh();
  auto kept = std::make_shared<MasterPrecisions>(MasterPrecisions{2, std::nullopt});
  conf->master_precisions = kept;
  Json fine = btc_usdt();
  fine["price_precision"] = 4;
  conf->coin_conf = record_of(fine);
  conf->parse_conf();
  EXPECT_EQ(kept->price_precision, 4);
  EXPECT_FALSE(kept->amount_precision.has_value());  // an owner without one is left alone

  Json coarse = btc_usdt();
  coarse["price_precision"] = 1;
  conf->coin_conf = record_of(coarse);
  conf->parse_conf();
  EXPECT_EQ(kept->price_precision, 4);
}

TEST_F(BaseConfTest, ParseSetsTheDataAccessPrecisions) {
  auto conf = fresh();
  conf->dao = std::make_shared<support::OrderChainDao>();
  conf->coin_conf = record_of(btc_usdt());
  conf->parse_conf();
  EXPECT_EQ(conf->dao->price_precision, 2);
  EXPECT_EQ(conf->dao->amount_precision, 3);
}

TEST_F(BaseConfTest, ARecordThatFailsToParseLeavesThePreviousConfigurationWhole) {
  auto conf = conf_of(btc_usdt());
  const PairConfig first = conf->coin_conf;
  for (const char* missing : {"coin", "currency", "price_precision", "amount_precision", "price_step",
                              "amount_min", "price_min"}) {
    Json broken = btc_usdt();
    broken["coin"] = "ETH";
    broken["price_precision"] = 6;
    broken.erase(missing);
    conf->coin_conf = record_of(broken);
    EXPECT_THROW(conf->parse_conf(), std::invalid_argument) << missing;
    EXPECT_EQ(conf->coin_key, "btc") << missing;
    EXPECT_EQ(conf->price_precision, 2) << missing;
    conf->coin_conf = first;
  }
}

TEST_F(BaseConfTest, ParsePriceSnapsToTheTick) {
  struct Case {
    double tick;
    std::optional<std::int64_t> precision;
    double price;
    bool is_down;
    double expected;
  };
  const std::vector<Case> cases = {
      {0.01, 2, 1.234, true, 1.23},  {0.01, 2, 1.234, false, 1.24}, {0.01, 2, 1.23, true, 1.23},
      {0.01, 2, 1.23, false, 1.23},  {0.5, 1, 10.3, true, 10.0},    {0.5, 1, 10.3, false, 10.5},
      {0.5, 1, 10.5, false, 10.5},   {0.05, 2, 0.29, true, 0.25},   {0.05, 2, 0.29, false, 0.3},
  };
  auto conf = fresh();
  for (const Case& c : cases) {
    conf->price_lot = c.tick;
    conf->price_precision = c.precision;
    EXPECT_DOUBLE_EQ(conf->parse_price(c.price, c.is_down), c.expected) << c.tick << " " << c.price;
  }
  // Without a tick the price is only rounded to the pair's precision.
  conf->price_precision = 2;
  for (const std::optional<double> tick : {std::optional<double>(), std::optional<double>(0.0)}) {
    conf->price_lot = tick;
    EXPECT_DOUBLE_EQ(conf->parse_price(1.2345), 1.23);
  }
  EXPECT_THROW(conf->parse_price(nullptr), std::invalid_argument);
}

// ---- refresh --------------------------------------------------------------------

TEST_F(BaseConfTest, RefreshWaitsUntilTheRecordExpires) {
  auto conf = fresh();
  const auto now = static_cast<std::int64_t>(START);
  EXPECT_EQ(conf->conf_refresh_wait(now), 60);  // no record
  struct Case {
    Json end_time;
    std::int64_t wait;
  };
  for (const Case& c : std::vector<Case>{{now + 3, 5}, {now + 100, 100}, {now - 10, 5}, {nullptr, 60}}) {
    Json record = btc_usdt();
    record["end_time"] = c.end_time;
    conf->coin_conf = record_of(record);
    EXPECT_EQ(conf->conf_refresh_wait(now), c.wait) << c.end_time;
  }
}

TEST_F(BaseConfTest, InitWithoutARecordStartsNothing) {
  auto conf = fresh();
  EXPECT_FALSE(clock.drive(loop, conf->init()));
  clock.advance(*loop, 300s);
  EXPECT_EQ(conf->fetch_times.size(), 1u);
  EXPECT_FALSE(conf->coin_conf);
}

TEST_F(BaseConfTest, InitWithARecordThatDoesNotParseRaisesAndKeepsNothing) {
  auto conf = fresh();
  conf->next = [] {
    Json record = btc_usdt();
    record.erase("amount_min");
    return record_of(record);
  };
  EXPECT_THROW(clock.drive(loop, conf->init()), std::invalid_argument);
  EXPECT_FALSE(conf->coin_conf);
  EXPECT_FALSE(conf->coin_key);
  clock.advance(*loop, 300s);
  EXPECT_EQ(conf->fetch_times.size(), 1u);
}

TEST_F(BaseConfTest, RefreshFetchesWhenTheRecordExpiresAndKeepsTheOldOneOnFailure) {
  auto conf = fresh();
  int served = 0;
  conf->next = [&] {
    ++served;
    if (served == 3) return PairConfig();  // the host could not answer
    Json record = btc_usdt();
    record["end_time"] = static_cast<std::int64_t>(lib::time_util::local_seconds()) + 100;
    record["price_precision"] = served == 2 ? 4 : 2;
    return record_of(record);
  };
  ASSERT_TRUE(clock.drive(loop, conf->init()));
  clock.advance(*loop, 99s);
  EXPECT_EQ(conf->fetch_times.size(), 1u);
  clock.advance(*loop, 1s);
  ASSERT_EQ(conf->fetch_times.size(), 2u);
  EXPECT_EQ(conf->fetch_times[1] - START, 100);
  EXPECT_EQ(conf->price_precision, 4);
  // The third fetch fails: the record stays, and having expired it is asked again 5 s later.
  clock.advance(*loop, 100s);
  ASSERT_EQ(conf->fetch_times.size(), 3u);
  EXPECT_EQ(conf->price_precision, 4);
  clock.advance(*loop, 5s);
  ASSERT_EQ(conf->fetch_times.size(), 4u);
  EXPECT_EQ(conf->fetch_times[3] - conf->fetch_times[2], 5);
}

TEST_F(BaseConfTest, ARefreshThatFailsToParseKeepsTheRecordInForce) {
  auto conf = fresh();
  int served = 0;
  conf->next = [&] {
    Json record = btc_usdt();
    record["end_time"] = static_cast<std::int64_t>(lib::time_util::local_seconds()) + 10;
    if (++served == 2) {
      record["coin"] = "ETH";
      record.erase("price_min");
    }
    return record_of(record);
  };
  ASSERT_TRUE(clock.drive(loop, conf->init()));
  const PairConfig first = conf->coin_conf;
  clock.advance(*loop, 10s);
  ASSERT_EQ(conf->fetch_times.size(), 2u);
  EXPECT_EQ(conf->coin_conf, first);
  EXPECT_EQ(conf->coin_key, "btc");
  // The loop goes on after the failure.
  clock.advance(*loop, 10s);
  EXPECT_EQ(conf->fetch_times.size(), 3u);
}

TEST_F(BaseConfTest, TheRecordComesFromThePairCacheAndIsAskedAgainWhenItExpires) {
  auto channel = std::make_shared<support::FakeChannel>();
  auto relay = [](std::int64_t price_precision) {
    return Json{{"BTC_USDT",
                 {{"dbkey", "BTC_USDT"}, {"base_id", "BTC"}, {"quote_id", "USDT"}, {"sid", "BTCUSDT"},
                  {"trade_type", "spot"}, {"market", "binance"}, {"amount_min", 0.001}, {"price_step", "0.01"},
                  {"price_precision", price_precision}, {"expiration", 120}}}};
  };
  channel->reply(relay(2)).reply(relay(3));
  auto conf = std::make_shared<BaseConf>(std::weak_ptr<void>(), channel, "BTC_USDT");
  // Without a context the object was built past the factory: a clear refusal.
  EXPECT_THROW(conf->engine_context(), std::logic_error);
  const auto engine = std::make_shared<lib::engine_context::EngineContext>();
  conf->set_engine_context(engine);
  ASSERT_TRUE(clock.drive(loop, conf->init()));
  EXPECT_TRUE(engine->get<dao::coin::CoinContext>().entry("BTC_USDT"));
  EXPECT_EQ(conf->symbol, "BTCUSDT");
  EXPECT_EQ(conf->market_type, "binance");
  EXPECT_EQ(conf->price_precision, 2);
  clock.advance(*loop, 119s);
  EXPECT_EQ(channel->calls.size(), 1u);
  clock.advance(*loop, 1s);
  EXPECT_EQ(channel->calls.size(), 2u);
  EXPECT_EQ(conf->price_precision, 3);
  conf->close();
  clock.advance(*loop, 2s);
}

TEST_F(BaseConfTest, CloseEndsTheRefreshAndRestartResumesIt) {
  auto conf = fresh();
  conf->next = [] { return record_of(btc_usdt()); };  // no end_time: 60 s
  ASSERT_TRUE(clock.drive(loop, conf->init()));
  clock.advance(*loop, 30s);
  conf->close();
  clock.advance(*loop, 120s);
  EXPECT_EQ(conf->fetch_times.size(), 1u);  // ended within its wait, without a fetch

  conf->restart();
  clock.advance(*loop, 60s);
  ASSERT_EQ(conf->fetch_times.size(), 2u);
  EXPECT_EQ(conf->fetch_times[1] - START, 210);
  // A restart while the refresh runs starts no second one.
  conf->restart();
  clock.advance(*loop, 60s);
  EXPECT_EQ(conf->fetch_times.size(), 3u);
}

TEST_F(BaseConfTest, ACloseAndRestartInOneTurnKeepsOneRefresh) {
  auto conf = fresh();
  conf->next = [] { return record_of(btc_usdt()); };
  ASSERT_TRUE(clock.drive(loop, conf->init()));
  clock.advance(*loop, 10s);
  conf->close();
  conf->restart();
  clock.advance(*loop, 170s);
  // The waiting loop carries on; the fetches stay 60 s apart at most one loop's worth.
  ASSERT_GE(conf->fetch_times.size(), 3u);
  EXPECT_LE(conf->fetch_times.size(), 4u);
  for (std::size_t i = 2; i < conf->fetch_times.size(); ++i) {
    EXPECT_EQ(conf->fetch_times[i] - conf->fetch_times[i - 1], 60);
  }
}

TEST_F(BaseConfTest, ACancelledFetchEndsTheRefreshWhichARestartStartsAgain) {
  auto conf = fresh();
  int served = 0;
  conf->next = [&]() -> PairConfig {
    if (++served == 2) throw boost::system::system_error(asio::error::operation_aborted);
    return record_of(btc_usdt());
  };
  ASSERT_TRUE(clock.drive(loop, conf->init()));
  clock.advance(*loop, 60s);
  ASSERT_EQ(conf->fetch_times.size(), 2u);
  clock.advance(*loop, 300s);
  EXPECT_EQ(conf->fetch_times.size(), 2u);
  // The ended loop gave its claim back.
  conf->restart();
  clock.advance(*loop, 60s);
  EXPECT_EQ(conf->fetch_times.size(), 3u);
}

TEST_F(BaseConfTest, SleepRunsInWholeSlicesAndEndsOnClose) {
  auto conf = fresh();
  struct Case {
    double total;
    double interval;
    double slept;
  };
  for (const Case& c : std::vector<Case>{{0, 1, 0}, {-1, 1, 0}, {2.5, 1, 3}, {10, 2, 10}}) {
    const double before = clock.steady();
    clock.drive(loop, conf->sleep(c.total, c.interval));
    EXPECT_DOUBLE_EQ(clock.steady() - before, c.slept) << c.total;
  }
  bool done = false;
  asio::co_spawn(
      *loop,
      [&]() -> asio::awaitable<void> {
        co_await conf->sleep(100);
        done = true;
      },
      asio::detached);
  clock.advance(*loop, 3500ms);
  EXPECT_FALSE(done);
  const double closed_at = clock.steady();
  conf->close();
  clock.run_until(*loop, [&] { return done; });
  EXPECT_TRUE(done);
  EXPECT_DOUBLE_EQ(clock.steady(), closed_at);
}

TEST_F(BaseConfTest, FundingRateComesFromAFreshRecord) {
  auto conf = fresh();
  EXPECT_EQ(clock.drive(loop, conf->get_funding_rate()), (std::pair<Json, Json>{nullptr, nullptr}));
  Json record = btc_usdt();
  record["funding_rate"] = 0.0001;
  record["funding_time"] = 1700003600;
  conf->next = [&] { return record_of(record); };
  EXPECT_EQ(clock.drive(loop, conf->get_funding_rate()), (std::pair<Json, Json>{0.0001, 1700003600}));
  EXPECT_EQ(conf->coin_key, "btc");
}

TEST_F(BaseConfTest, LogRecordsNameTheTradingPair) {
  auto conf = conf_of(btc_usdt());
  EXPECT_EQ(conf->log_record("createOrder", std::string(), "bid", nullptr, nullptr),
            (Json{{"log_type", "bid"}, {"log_key", "createOrder"}, {"trading_name", "btc/usdt"}, {"params", Json::object()}}));
  EXPECT_EQ(conf->log_record("k", std::nullopt, "log", Json{{"a", 1}}, "open"),
            (Json{{"log_type", "log"}, {"log_key", "k"}, {"trading_name", ""}, {"op", "open"}, {"params", {{"a", 1}}}}));
}

// ---- sizes and limits -------------------------------------------------------------

TEST_F(BaseConfTest, ConversionsRoundInTheirDirection) {
  auto conf = fresh();
  conf->amount_precision = 2;
  struct Case {
    const char* what;
    Value got;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"sheet of a value", conf->cal_sheet(2, nullptr, 5), 2.5},
      {"sheet half up", conf->cal_sheet(1, nullptr, 5.555), 5.56},
      {"sheet down", conf->cal_sheet(1, nullptr, 5.555, true), 5.55},
      {"sheet up", conf->cal_sheet(1, nullptr, 5.551, false, true), 5.56},
      {"sheet up wins", conf->cal_sheet(1, nullptr, 5.551, true, true), 5.56},
      {"sheet of an amount wins", conf->cal_sheet(1, 1.234, 100), 1.23},
      {"whole sheets", conf->cal_sheet(3, nullptr, 10, false, false, 0), 3.0},
      {"sheet at price 0", conf->cal_sheet(0, nullptr, 10), nullptr},
      {"sheet without price", conf->cal_sheet(nullptr, nullptr, 10), nullptr},
      {"sheet of nothing", conf->cal_sheet(1), nullptr},
      {"amount at 8 places", conf->cal_amount(1, 0.123456789), 0.12345679},
      {"amount of a value down", conf->cal_amount(3, nullptr, 1, false, true), 0.33333333},
      {"amount of a value up", conf->cal_amount(3, nullptr, 1, true), 0.33333334},
      {"trade", conf->cal_trade(0.5, 9.99999999), 5.0},
      {"trade without price", conf->cal_trade(nullptr, 3), 0.0},
      {"trade of an amount", conf->cal_trade(2, nullptr, 1.5), 3.0},
      {"use is the trade", conf->cal_use_balance(2, 1.5), 3.0},
  };
  for (const Case& c : cases) {
    if (c.expected.is_null()) {
      EXPECT_TRUE(c.got.is_absent()) << c.what;
    } else {
      ASSERT_FALSE(c.got.is_absent()) << c.what;
      EXPECT_DOUBLE_EQ(c.got.to_double(), c.expected.get<double>()) << c.what;
    }
  }
  // A decimal amount stays a decimal; without a precision nothing is rounded.
  EXPECT_TRUE(conf->cal_sheet(1, lib::Decimal::parse("1.239").value()).is_decimal());
  conf->amount_precision.reset();
  EXPECT_DOUBLE_EQ(conf->cal_sheet(3, nullptr, 1).to_double(), 1.0 / 3);
  EXPECT_EQ(conf->get_balance_key(), std::nullopt);
}

TEST_F(BaseConfTest, LimitsTakeTheBookWhereAValueIsConverted) {
  auto conf = fresh();
  auto dao = std::make_shared<support::OrderChainDao>();
  conf->amount_precision = 3;
  conf->min_cost = 5;
  conf->min_amount = 0.001;
  struct Case {
    const char* what;
    std::function<Value()> call;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {"min sheet at a high bid", [&] { dao->set_book({20000}, {20001}); return conf->get_min_sheet(100); }, 0.001},
      {"min sheet at a low bid", [&] { dao->set_book({1000}, {1001}); return conf->get_min_sheet(100); }, 0.005},
      {"min sheet at the bid", [&] { dao->set_book({90}, {91}); return conf->get_min_sheet(100); }, 0.056},
      {"min sheet without the book", [&] { return conf->get_min_sheet(100, false); }, 0.05},
      // min_amount at the caller's price, min_cost at the bid
      {"min amount", [&] { dao->set_book({1000}, {2000}); return conf->get_min_amount(10000); }, 0.005},
      {"min trade", [&] { dao->set_book({10000}, {20000}); return conf->get_min_trade(1); }, 10.0},
  };
  conf->dao = dao;
  for (const Case& c : cases) {
    const Value got = c.call();
    ASSERT_FALSE(got.is_absent()) << c.what;
    EXPECT_DOUBLE_EQ(got.to_double(), *c.expected) << c.what;
  }

  conf->min_cost.reset();
  conf->min_amount.reset();
  conf->max_cost = 1000;
  conf->max_amount = 0.5;
  dao->set_book({100}, {4000});
  EXPECT_DOUBLE_EQ(conf->get_max_sheet(1).to_double(), 0.25);   // 1000 / 4000, down
  EXPECT_DOUBLE_EQ(conf->get_max_sheet(1, false).to_double(), 0.5);
  EXPECT_DOUBLE_EQ(conf->get_max_amount(1).to_double(), 0.25);  // max_amount at 1 is 0.5; max_cost at the ask
  EXPECT_DOUBLE_EQ(conf->get_max_trade(1).to_double(), 1000);   // 0.5 at 4000 is 2000, larger
  dao->set_book({100}, {1000});
  EXPECT_DOUBLE_EQ(conf->get_max_trade(1).to_double(), 500);

  // No book, no price: the size in value is 0.
  conf->dao.reset();
  EXPECT_DOUBLE_EQ(conf->get_max_trade(nullptr).to_double(), 0.0);
  conf->max_cost.reset();
  conf->max_amount.reset();
  for (const Value& none : {conf->get_min_sheet(1), conf->get_min_amount(1), conf->get_min_trade(1),
                            conf->get_max_sheet(1), conf->get_max_amount(1), conf->get_max_trade(1)}) {
    EXPECT_TRUE(none.is_absent());
  }
  conf->min_amount = 0.001;
  EXPECT_DOUBLE_EQ(conf->get_min_trade(nullptr).to_double(), 0.0);
}

// ---- the limit check ------------------------------------------------------------

std::string log_key_of(dao_v2::common::base_conf::OrderLimit limit) {
  using dao_v2::common::base_conf::OrderLimit;
  switch (limit) {
    case OrderLimit::none: return "";
    case OrderLimit::min_amount: return "cancelByMinAmount";
    case OrderLimit::max_amount: return "cancelByMaxAmount";
    case OrderLimit::min_price: return "cancelByMinPrice";
    case OrderLimit::max_price: return "cancelByMaxPrice";
    case OrderLimit::min_trade: return "cancelByMinTrade";
    case OrderLimit::max_trade: return "cancelByMaxTrade";
  }
  return "?";
}

// The refusal of check_open_order; broken_limit, which answers without a
// raise, names the same limit (none when nothing is refused).
std::optional<LogException> refusal(const BaseConf& conf, const Value& price, const Value& sheet, bool close = false) {
  std::optional<LogException> out;
  try {
    conf.check_open_order(price, sheet, close);
  } catch (const LogException& e) {
    out = e;
  }
  EXPECT_EQ(log_key_of(conf.broken_limit(price, sheet, close)), out ? out->log_key : "")
      << price.text() << " " << sheet.text() << (close ? " close" : "");
  return out;
}

TEST_F(BaseConfTest, CheckOpenOrderTestsTheLimitsInOrder) {
  Json record = btc_usdt();
  record["price_min"] = 10;
  record["price_max"] = 100000;
  record["amount_min"] = 0.001;
  record["amount_max"] = 10;
  record["cost_min"] = 5;
  record["cost_max"] = 50000;
  auto conf = conf_of(record);
  struct Case {
    double price;
    double sheet;
    bool close;
    const char* log_key;  // none: passes
  };
  const std::vector<Case> cases = {
      {10, 0.5, false, nullptr},           // at the minimum price
      {100000, 0.001, false, nullptr},     // at the maximum price, value 100
      {10000, 0.0005, false, "cancelByMinAmount"},
      {200000, 0.0005, false, "cancelByMinAmount"},  // the first test that fails
      {100, 11, false, "cancelByMaxAmount"},
      {9, 1, false, "cancelByMinPrice"},
      {100001, 0.1, false, "cancelByMaxPrice"},
      {100, 0.04, false, "cancelByMinTrade"},
      {100, 0.04, true, nullptr},          // a close may be worth less
      {10000, 5.1, false, "cancelByMaxTrade"},
      {10000, 5.1, true, "cancelByMaxTrade"},
      {10000, 0.0005, true, "cancelByMinAmount"},
      {5000, 10, false, nullptr},          // value at the maximum
  };
  for (const Case& c : cases) {
    const auto e = refusal(*conf, c.price, c.sheet, c.close);
    if (!c.log_key) {
      EXPECT_FALSE(e) << c.price << " " << c.sheet;
    } else {
      ASSERT_TRUE(e) << c.price << " " << c.sheet;
      EXPECT_EQ(e->log_key, c.log_key) << c.price << " " << c.sheet;
    }
  }

  const auto small = refusal(*conf, 10000, 0.0005);
  EXPECT_EQ(small->params, (Json{{"sheet", 0.0005}, {"min_sheet", 0.001}, {"amountUnit", "BTC"}}));
  EXPECT_EQ(small->print_str, "订单不满足条件，要求最小数量 0.001, 当前数量 0.0005");
  EXPECT_EQ(refusal(*conf, 100, 11)->params, (Json{{"sheet", 11}, {"max_sheet", 10}, {"amount_unit", "BTC"}}));
  EXPECT_EQ(refusal(*conf, 9, 1)->params, (Json{{"price", 9}, {"min_price", 10}, {"price_unit", "USDT"}}));
  const auto high = refusal(*conf, 100001, 0.1);
  // Limits are doubles and print as such; the caller's figures print as given.
  EXPECT_EQ(high->print_str, "订单不满足条件, 要求最大价格 100000.0, 当前价格 100001");
  const auto big = refusal(*conf, 10000, 5.1);
  EXPECT_EQ(big->params, (Json{{"trade", 51000.0}, {"max_trade", 50000}, {"trade_unit", "USDT"}}));
  EXPECT_EQ(big->print_str, "订单不满足条件，要求最大金额 50000.0, 当前金额 51000.0");

  conf->is_cont = true;
  EXPECT_EQ(refusal(*conf, 100, 11)->params, (Json{{"sheet", 11}, {"max_sheet", 10}, {"is_cont", true}}));
}

TEST_F(BaseConfTest, TheMinimumValueIsTestedOnTheRoundedValue) {
  auto conf = conf_of(btc_usdt());
  conf->min_cost = 5;
  conf->min_amount.reset();
  conf->min_price.reset();
  const auto low = refusal(*conf, 10000, 0.00049999);
  ASSERT_TRUE(low);
  EXPECT_EQ(low->log_key, "cancelByMinTrade");
  EXPECT_EQ(low->params, (Json{{"trade", 4.9999}, {"min_trade", 5}, {"trade_unit", "USDT"}}));
  EXPECT_FALSE(refusal(*conf, 0.5, 9.99999999));
}

TEST_F(BaseConfTest, ANoSizeOrderIsRefusedEvenWithoutLimits) {
  auto conf = fresh();  // nothing loaded: no limits at all
  EXPECT_FALSE(refusal(*conf, 100, 0.001));
  EXPECT_FALSE(refusal(*conf, 0.0001, 1e9, true));
  for (const Value& sheet : {Value(0), Value(-1), Value(nullptr), Value("x")}) {
    const auto e = refusal(*conf, 100, sheet);
    ASSERT_TRUE(e) << sheet.text();
    EXPECT_EQ(e->log_key, "cancelByMinAmount");
  }
  const auto no_price = refusal(*conf, nullptr, 1);
  ASSERT_TRUE(no_price);
  EXPECT_EQ(no_price->log_key, "cancelByMinPrice");
}

}  // namespace
