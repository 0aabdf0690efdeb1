// A one-click hedge class seen through its entry: the runner finds the
// AutoHedge in it, the funding report reads the class's own fields and
// getters through it (at once or as coroutines), and the runner's commands
// reach the class.
#include "strategy/one_click_entry.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conf/process_config.h"
#include "dao_v2/strategy/common/hedge/hedging_base.h"
#include "exceptions/common_exception.h"
#include "strategy/runner_fakes.h"
#include "support/manual_clock.h"

namespace {

namespace asio = boost::asio;
namespace auto_one = strategy::auto_one_strategy;
using exceptions::common_exception::CommonException;
using lib::Json;
using strategy::funding_hedge::FundingHedge;
using strategy::one_click_entry::AutoHedgeOf;

// A hedge class as the one-click body keeps its side of the runner: the
// two-leg engine with the funding figures as fields and the commands and
// getters under the hedges' names, some answered at once, some as coroutines.
class TinyProduct : public dao_v2::strategy::common::hedging_base::HedgingBase {
 public:
  using HedgingBase::HedgingBase;

  // The legs are no concern of the entry.
  asio::awaitable<void> init(bool) override { co_return; }

  void close_and_exit() { calls.emplace_back("close_and_exit", nullptr); }
  void quick_close() { calls.emplace_back("quick_close", nullptr); }
  asio::awaitable<void> cancel_close_exit() {
    calls.emplace_back("cancel_close_exit", nullptr);
    co_return;
  }
  asio::awaitable<void> add_assets(Json params) {
    calls.emplace_back("add_assets", params);
    if (!(params.value("add_assets", 0.0) > 0)) throw CommonException({.message = "参数add_assets有误", .code = 10016});
    co_return;
  }

  // The payment in the report currency at `fund_price`; none without a price.
  asio::awaitable<std::optional<double>> get_fund(double fund) {
    ++get_fund_calls;
    if (!fund_price) co_return std::nullopt;
    co_return fund * *fund_price;
  }
  double get_fund_year_income(double fund, std::int64_t now_seconds) const {
    return fund * 1000 + static_cast<double>(now_seconds);
  }
  asio::awaitable<double> get_total_use() { co_return total_use; }
  double get_total_income() const { return total_income; }
  std::pair<double, std::optional<double>> get_now_currency_and_net_income() const {
    return {now_currency, net_income};
  }

  std::int64_t now_hour_fund_time = 0;
  double now_hour_fund = 0;
  std::int64_t success_request_fund_time = 0;
  double total_open_trade = 0;
  std::optional<double> fund_price;
  double total_use = 0;
  double total_income = 0;
  double now_currency = 0;
  std::optional<double> net_income;

  int get_fund_calls = 0;
  std::vector<std::pair<std::string, Json>> calls;
};

using Entry = AutoHedgeOf<TinyProduct>;

std::shared_ptr<Entry> make_entry(Json params = Json::object(),
                                  std::weak_ptr<exceptions::strategy_contract::StrategyMaster> master = {}) {
  return std::make_shared<Entry>(std::move(params), std::move(master));
}

// Fields the report reads straight, then the getters it awaits.
void fill_figures(TinyProduct& product) {
  product.now_hour_fund_time = 1699977600000;
  product.now_hour_fund = 1.5;
  product.success_request_fund_time = 1699977660000;
  product.total_open_trade = 2000;
  product.fund_price = 2;
  product.total_use = 1800;
  product.total_income = 12.5;
  product.now_currency = 2012.5;
  product.net_income = 11.25;
}

TEST(AutoHedgeOf, TheReportReadsTheProductsFiguresThroughTheEntry) {
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  support::ManualClock clock;
  const auto entry = make_entry();
  TinyProduct& product = *entry;
  const std::shared_ptr<exceptions::strategy_contract::StrategyContract> object = entry;
  auto* hedge = dynamic_cast<auto_one::AutoHedge*>(object.get());
  ASSERT_NE(hedge, nullptr);
  FundingHedge& report = *hedge;
  fill_figures(product);

  EXPECT_EQ(report.now_hour_fund_time(), 1699977600000);
  EXPECT_EQ(report.now_hour_fund(), Json(1.5));
  EXPECT_EQ(report.success_request_fund_time(), 1699977660000);
  EXPECT_EQ(report.total_open_trade(), Json(2000.0));
  EXPECT_EQ(clock.drive(loop, report.get_fund(report.now_hour_fund())), Json(3.0));
  EXPECT_EQ(clock.drive(loop, report.get_total_use()), Json(1800.0));
  EXPECT_EQ(clock.drive(loop, report.get_total_income()), Json(12.5));
  EXPECT_EQ(clock.drive(loop, report.get_now_currency_and_net_income()), (std::pair<Json, Json>{2012.5, 11.25}));

  // The year is reckoned on the hedge's own clock; an income that is no number counts as 0.
  const double now = static_cast<double>(product.core.clocks.wall_seconds());
  EXPECT_EQ(now, support::ManualClock::WALL_START);
  EXPECT_EQ(clock.drive(loop, report.get_fund_year_income(Json(3.0))), Json(3000 + now));
  EXPECT_EQ(clock.drive(loop, report.get_fund_year_income(Json(nullptr))), Json(now));

  // A figure the product has not is null, so the report leaves the hedge out
  // of that settlement; a payment that is no number never reaches the product.
  product.fund_price.reset();
  product.net_income.reset();
  EXPECT_EQ(clock.drive(loop, report.get_fund(Json(1.5))), Json(nullptr));
  EXPECT_EQ(clock.drive(loop, report.get_now_currency_and_net_income()), (std::pair<Json, Json>{2012.5, nullptr}));
  const int calls = product.get_fund_calls;
  EXPECT_EQ(clock.drive(loop, report.get_fund(Json("none"))), Json(nullptr));
  EXPECT_EQ(product.get_fund_calls, calls);

  // One run flag for the runner and the report.
  EXPECT_FALSE(report.run_state());
  product.core.run_state = true;
  EXPECT_TRUE(report.run_state());
  EXPECT_TRUE(object->run_state());
}

TEST(AutoHedgeOf, TheRunnersCommandsReachTheProduct) {
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  support::ManualClock clock;
  const auto entry = make_entry();
  auto_one::AutoHedge& hedge = *entry;
  clock.drive(loop, hedge.close_and_exit(Json{{"method", "close_and_exit"}}));
  clock.drive(loop, hedge.quick_close(Json::object()));
  clock.drive(loop, hedge.cancel_close_exit(Json::object()));
  clock.drive(loop, hedge.add_assets(Json{{"add_assets", 500}}));
  // The product's refusal is the command's.
  try {
    clock.drive(loop, hedge.add_assets(Json{{"add_assets", 0}}));
    ADD_FAILURE() << "add_assets 0 accepted";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 10016);
  }
  const std::vector<std::pair<std::string, Json>> expected = {{"close_and_exit", nullptr},
                                                              {"quick_close", nullptr},
                                                              {"cancel_close_exit", nullptr},
                                                              {"add_assets", Json{{"add_assets", 500}}},
                                                              {"add_assets", Json{{"add_assets", 0}}}};
  EXPECT_EQ(entry->calls, expected);
}

// The runner's own path: the class the registry builds is the runner's
// hedge, gets the runner as its channel, stands in the funding report's list
// while locked with its own figures, and leaves it on unlock.
class OneClickEntryRunnerTest : public runner_fakes::RunnerTest {
 protected:
  OneClickEntryRunnerTest() : RunnerTest({}, runner_fakes::Runs::settled) {
    classes.add_class<Entry>(CLASS_NAME, [this](const strategy::impl_registry::ConstructionArgs& args) {
      auto made = make_entry(args.params, args.strategy_master());
      built.push_back(made);
      return made;
    });
  }
  void SetUp() override {
    RunnerTest::SetUp();
    store_pair("spot", runner_fakes::pair("spot", "BTC", "USDT", "BTC", "btc"));
    store_pair("swap", runner_fakes::pair("swap", "BTC", "USDT", "BTC", "btc"));
  }

  const std::string CLASS_NAME{auto_one::BINANCE_SPOT_SWAP_USDT};
  std::vector<std::shared_ptr<Entry>> built;
};

TEST_F(OneClickEntryRunnerTest, TheRunnerBuildsLocksAndReportsTheProduct) {
  const Json params{{"primary", Json{{"identifier", "spot"}, {"side", "bid"}, {"api_key_id", "k1"}}},
                    {"secondary", Json{{"identifier", "swap"}, {"side", "ask"}}}};
  auto runner = std::make_shared<auto_one::AutoOneStrategy>(channel, Json(7), "auto_one", params, master);
  runner->implementations = &classes;
  master->enter(runner);
  run(runner->init());
  ASSERT_EQ(built.size(), 1U);
  const std::shared_ptr<Entry> entry = built.front();
  EXPECT_EQ(runner->strategy, entry);
  EXPECT_EQ(entry->params, params);
  EXPECT_EQ(entry->conn_dao.lock(), runner);
  fill_figures(*entry);

  EXPECT_TRUE(run(runner->lock_strategy()));
  auto& config = conf::process_config::get();
  ASSERT_EQ(config.auto_quant_list.count("7"), 1U);
  const auto reported = std::static_pointer_cast<FundingHedge>(config.auto_quant_list.at("7"));
  EXPECT_EQ(reported->now_hour_fund_time(), entry->TinyProduct::now_hour_fund_time);
  EXPECT_EQ(reported->total_open_trade(), Json(entry->TinyProduct::total_open_trade));
  EXPECT_EQ(run(reported->get_total_use()), Json(1800.0));

  run(runner->quick_close(Json::object()));
  run(runner->add_assets(Json{{"add_assets", 100}}));
  const std::vector<std::pair<std::string, Json>> expected = {{"quick_close", nullptr},
                                                              {"add_assets", Json{{"add_assets", 100}}}};
  EXPECT_EQ(entry->calls, expected);

  run(runner->unlock_strategy());
  EXPECT_EQ(config.auto_quant_list.count("7"), 0U);
}

}  // namespace
