/*
 * Two parts are exercised here: choose_class as a pure function over tables of legs and pair
 * records, and AutoOneStrategy as a runner whose hedge is replaced by FakeHedge. The fixture
 * stores pair records and registers the fake under four class names, so a runner's init looks up
 * both pairs, chooses a name and builds a fake that the test can inspect. Tests then lock, start,
 * command and end the run, and read the results from the fake, the recording channel and the
 * process-wide config. That config holds the locks and the report entries, so runners in one test
 * see each other's state. Init has to come before lock_strategy, because the lock needs the market
 * and coin that init finds.
 */
#include "strategy/auto_one_strategy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "conf/process_config.h"
#include "exceptions/common_exception.h"
#include "strategy/runner_fakes.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using runner_fakes::pair;
using strategy::auto_one_strategy::AutoHedge;
using strategy::auto_one_strategy::AutoOneStrategy;
using strategy::auto_one_strategy::choose_class;
using strategy::funding_hedge::FundingHedge;
using strategy::impl_registry::ConstructionArgs;
namespace auto_one = strategy::auto_one_strategy;

// The names choose_class answers with when a hedge fits, and the names the fixture registers its
// fakes under. A combination without a hedge is answered with an empty class name, not with an
// exception.
const std::string B_USDT(auto_one::BINANCE_SPOT_SWAP_USDT);
const std::string O_USDT(auto_one::OKEX_SPOT_SWAP_USDT);
const std::string B_COIN(auto_one::BINANCE_SPOT_SWAP_COIN);
const std::string O_COIN(auto_one::OKEX_SPOT_SWAP_COIN);

// Builds runner parameters with the key id on the primary leg alone. The key id is a Json and not
// a string so that a test can pass null. The identifiers must match what SetUp stores when a
// runner is to find its pairs; choose_class gets the records directly.
Json legs(const std::string& primary_side, const std::string& secondary_side, const std::string& primary = "spot",
          const std::string& secondary = "swap", Json api_key_id = "k1") {
  return Json{{"primary", Json{{"identifier", primary}, {"side", primary_side}, {"api_key_id", std::move(api_key_id)}}},
              {"secondary", Json{{"identifier", secondary}, {"side", secondary_side}}},
              {"open_ratio", 0.1}};
}
// Takes the record by value, so a record shared by several table rows keeps its own market.
Json on_market(Json record, const std::string& market) {
  record["market"] = market;
  return record;
}

// ---- the choice of the hedge

TEST(AutoOneChoice, ChoosesTheHedgeFromTheLegsAndTheMarket) {
  const Json spot = pair("spot", "BTC", "USDT", "BTC", "btc");
  const Json swap = pair("swap", "BTC", "USDT", "BTC", "btc");
  // The unit decides the margin type: the swap counted in BTC leads to the USDT class, this one
  // counted in USD leads to the COIN class.
  const Json coin_swap = pair("swap", "BTC", "USD", "USD", "btc");
  const auto okex = [](const Json& record) { return on_market(record, "okex"); };
  const std::optional<std::string> none;
  // An empty market and coin_key mean the legs were turned down before they counted as a spot and
  // a swap of one base on one market. An empty class_name with both filled means the pair was
  // recognised but no hedge serves it.
  struct Case {
    std::string name;
    Json params;
    Json primary;
    Json secondary;
    std::string class_name;
    std::optional<std::string> market;
    std::optional<std::string> coin_key;
  };
  // The spot leg must be the buying one, whichever position it has. With primary spot "ask" and
  // secondary swap "bid" the class stays empty, yet market "binance" and coin "btc" are filled in.
  // The coin comes from the swap in lower case: a BTC spot with an XBT swap, both of base type
  // "btc", gives "xbt". For coin-margined swaps the accepted spot quotes depend on the exchange:
  // USDK fits on okex and not on binance.
  const std::vector<Case> cases = {
      {"spot buys, swap sells", legs("bid", "ask"), spot, swap, B_USDT, "binance", "btc"},
      {"the same legs the other way round", legs("ask", "bid"), swap, spot, B_USDT, "binance", "btc"},
      {"on okex", legs("bid", "ask"), okex(spot), okex(swap), O_USDT, "okex", "btc"},
      {"types in any case", legs("bid", "ask"), pair("SPOT", "BTC", "USDT", "BTC", "btc"),
       pair("Swap", "BTC", "USDT", "BTC", "btc"), B_USDT, "binance", "btc"},
      {"the coin is the swap's", legs("bid", "ask"), spot, pair("swap", "XBT", "USDT", "XBT", "btc"), B_USDT,
       "binance", "xbt"},
      {"reverse", legs("ask", "bid"), spot, swap, "", "binance", "btc"},
      {"reverse the other way round", legs("bid", "ask"), swap, spot, "", "binance", "btc"},
      {"markets differ: sides not read", legs("bid", "bid"), spot, okex(swap), "", none, none},
      {"neither leg spot: sides not read", legs("bid", "bid"), swap, swap, "", none, none},
      {"both legs spot", legs("bid", "ask"), spot, spot, "", none, none},
      {"a future is no swap", legs("bid", "ask"), spot, pair("future", "BTC", "USDT", "BTC", "btc"), "", none, none},
      {"spot base type missing", legs("bid", "ask"), pair("spot", "BTC", "USDT", "BTC"), swap, "", none, none},
      {"both base types missing", legs("bid", "ask"), pair("spot", "BTC", "USDT", "BTC"),
       pair("swap", "BTC", "USDT", "BTC"), "", none, none},
      {"base types differ", legs("bid", "ask"), spot, pair("swap", "BTC", "USDT", "BTC", "eth"), "", none, none},
      {"coin-margined, binance fdusd", legs("bid", "ask"), pair("spot", "BTC", "FDUSD", "BTC", "btc"), coin_swap,
       B_COIN, "binance", "btc"},
      {"coin-margined, binance usdk", legs("bid", "ask"), pair("spot", "BTC", "USDK", "BTC", "btc"), coin_swap, "",
       "binance", "btc"},
      {"coin-margined, okex usdk", legs("bid", "ask"), okex(pair("spot", "BTC", "USDK", "BTC", "btc")),
       okex(coin_swap), O_COIN, "okex", "btc"},
      {"coin-margined, okex busd", legs("bid", "ask"), okex(pair("spot", "BTC", "BUSD", "BTC", "btc")),
       okex(coin_swap), "", "okex", "btc"},
      {"coin-margined, reverse", legs("ask", "bid"), spot, coin_swap, "", "binance", "btc"},
      {"counted in coins, other quote", legs("bid", "ask"), pair("spot", "BTC", "USDC", "BTC", "btc"), swap, "",
       "binance", "btc"},
      {"another exchange", legs("bid", "ask"), on_market(spot, "gate"), on_market(swap, "gate"), "", "gate", "btc"},
      {"market names as stored", legs("bid", "ask"), on_market(spot, "Binance"), on_market(swap, "Binance"), "",
       "Binance", "btc"},
  };
  // The case name is added to each check, as a failure inside the loop would not otherwise tell
  // which row it belongs to.
  for (const auto& c : cases) {
    const auto choice = choose_class(c.params, c.primary, c.secondary);
    EXPECT_EQ(choice.class_name, c.class_name) << c.name;
    EXPECT_EQ(choice.market, c.market) << c.name;
    EXPECT_EQ(choice.coin_key, c.coin_key) << c.name;
  }
}

TEST(AutoOneChoice, ASpotLegNeedsOppositeSides) {
  const Json spot = pair("spot", "BTC", "USDT", "BTC", "btc");
  const Json swap = pair("swap", "BTC", "USDT", "BTC", "btc");
  struct Case {
    Json params;
    Json primary;
    Json secondary;
  };
  // Sides are compared exactly as written, so "BID" against "ask" does not count as opposite,
  // although the pair types may be in any case.
  const std::vector<Case> cases = {
      {legs("bid", "bid"), spot, swap},
      {legs("ask", "ask"), swap, spot},
      {legs("BID", "ask"), spot, swap},
      {legs("bid", "bid"), spot, spot},  // both spot: the side rule comes first
  };
  for (const auto& c : cases) {
    // Caught by hand and not with EXPECT_THROW, because the code, message, log key and status are
    // checked too. Reaching the line after the call means nothing was thrown, which is recorded as
    // a failure while the remaining cases still run.
    try {
      choose_class(c.params, c.primary, c.secondary);
      ADD_FAILURE() << c.params;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), 10014);
      EXPECT_EQ(e.get_message(), "交易对买卖方向需要相反");
      EXPECT_EQ(e.get_log_key(), "the_same_order_side");
      EXPECT_EQ(e.get_process_status(), "processError");
    }
  }
  // A missing side or a leg record without its fields is no error of the system's own.
  Json no_side = legs("bid", "ask");
  // The same incomplete parameters throw with a spot leg and pass with two swaps, since without a
  // spot leg the sides are not read at all.
  no_side["secondary"].erase("side");
  EXPECT_THROW(choose_class(no_side, spot, swap), std::invalid_argument);
  EXPECT_NO_THROW(choose_class(no_side, swap, swap));
  Json no_unit = swap;
  no_unit.erase("unit");
  EXPECT_THROW(choose_class(legs("bid", "ask"), spot, no_unit), std::invalid_argument);
}

// ---- the runner

// A one-click hedge as its runner sees it: it records what it is asked and
// runs until it is closed, then reports its end as the engines do.
class FakeHedge : public strategy::strategy_base::StrategyContract, public AutoHedge {
 public:
  // The back reference to the runner is weak: the runner holds its hedge through strategy, and a
  // strong pointer here would keep both alive in a cycle.
  FakeHedge(std::string class_name_, const ConstructionArgs& args)
      : class_name(std::move(class_name_)), params(args.params), master(args.master), strategy_id(args.strategy_id) {}

  // Nothing in this class sets it; it is filled from outside while the runner initialises, and the
  // init test expects it to point at the runner itself.
  std::weak_ptr<lib::request_channel::RequestChannel> conn_dao;

  // The call is counted before the failure is raised, so a failed init shows up in init_calls as
  // well.
  asio::awaitable<void> init(bool) override {
    ++init_calls;
    if (fail_init) throw CommonException({.message = "初始化失败", .code = 10012});
    co_return;
  }
  // Stands for a whole run: it returns when the run is over, not when it has begun. The coroutine
  // body does not execute until it is scheduled, so starts stays empty while a start is merely
  // queued.
  asio::awaitable<void> start(Json start_params) override {
    starts.push_back(start_params);
    // Copied at the start because is_only_close may change later; it shows whether close_and_exit
    // had already run when the hedge began.
    started_close_only = is_only_close;
    running = true;
    auto executor = co_await asio::this_coro::executor;
    // A timer set to the latest possible time serves as a signal: it is not expected to expire,
    // and cancelling it in end() is what wakes the coroutine.
    wake = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    // A local copy keeps this timer alive through the wait even if a later start puts a new one
    // into wake.
    auto timer = wake;
    // The flag is tested again after every wake-up, so a cancel without end() would not finish the
    // run. The cancellation arrives as an error code through redirect_error; as an exception it
    // would leave the coroutine before the end is reported.
    while (running) {
      boost::system::error_code ignored;
      co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    auto runner = master.lock();
    // Read after the wait and not at the start, so a close_and_exit received during the run still
    // counts. An ordinary end passes nullopt, not false.
    const std::optional<bool> only_close = is_only_close ? std::optional<bool>(true) : std::nullopt;
    if (runner) co_await runner->close_response(only_close, nullptr);
  }
  // Only signals the end. The report to the runner comes from the suspended start once the loop
  // resumes it.
  asio::awaitable<void> close_process(Json) override {
    end();
    co_return;
  }
  asio::awaitable<void> reset_conf(Json command) override {
    calls.emplace_back("reset_conf", std::move(command));
    co_return;
  }
  // Takes its snapshots before changing anything. A status of "processRunning" together with zero
  // starts proves that the runner had queued the start but the hedge had not begun it.
  asio::awaitable<void> close_and_exit(Json command) override {
    auto runner = master.lock();
    status_at_close_exit = runner ? runner->process_status : "";
    starts_at_close_exit = starts.size();
    is_only_close = true;
    calls.emplace_back("close_and_exit", std::move(command));
    co_return;
  }
  asio::awaitable<void> cancel_close_exit(Json command) override {
    calls.emplace_back("cancel_close_exit", std::move(command));
    co_return;
  }
  asio::awaitable<void> quick_close(Json command) override {
    calls.emplace_back("quick_close", std::move(command));
    co_return;
  }
  // The command is recorded before it is checked, so refused amounts appear in calls too. Reading
  // a field is tried on objects alone; null or [1] therefore becomes a null amount and is refused
  // like a missing one.
  asio::awaitable<void> add_assets(Json command) override {
    calls.emplace_back("add_assets", command);
    const Json amount = command.is_object() ? command.value("add_assets", Json(nullptr)) : Json(nullptr);
    // Written as a negated "greater than zero" so that a NaN is refused along with zero and
    // negative amounts.
    if (!amount.is_number() || !(amount.get<double>() > 0)) throw CommonException({.message = "参数add_assets有误"});
    co_return;
  }
  bool run_state() const override { return running; }

  // Neutral answers for the rest of the hedge interface, needed so that the class can be
  // instantiated.
  std::int64_t now_hour_fund_time() const override { return 0; }
  Json now_hour_fund() const override { return nullptr; }
  std::int64_t success_request_fund_time() const override { return 0; }
  Json total_open_trade() const override { return 0; }
  asio::awaitable<Json> get_fund(Json) override { co_return Json(nullptr); }
  asio::awaitable<Json> get_fund_year_income(Json) override { co_return Json(nullptr); }
  asio::awaitable<Json> get_total_use() override { co_return Json(nullptr); }
  asio::awaitable<Json> get_total_income() override { co_return Json(nullptr); }
  asio::awaitable<std::pair<Json, Json>> get_now_currency_and_net_income() override {
    co_return std::pair<Json, Json>{nullptr, nullptr};
  }

  // Clears the flag before waking the timer, so the loop in start finds it false. Before any start
  // there is no timer and only the flag changes. Repeated calls do no harm, which TearDown relies
  // on for hedges a test has already ended.
  void end() {
    running = false;
    if (wake) wake->cancel();
  }

  const std::string class_name;
  const Json params;
  const std::weak_ptr<strategy::strategy_base::StrategyBase> master;
  const std::optional<Json> strategy_id;
  bool fail_init = false;
  bool is_only_close = false;
  bool started_close_only = false;
  bool running = false;
  int init_calls = 0;
  std::string status_at_close_exit;
  std::size_t starts_at_close_exit = 0;
  std::vector<Json> starts;
  // Commands in order of arrival, each with the parameters exactly as the runner handed them on.
  std::vector<std::pair<std::string, Json>> calls;

 private:
  std::shared_ptr<asio::steady_timer> wake;
};

// A host channel that also keeps the data frames sent without an answer.
class UploadChannel : public runner_fakes::RecordingChannel {
 public:
  std::vector<std::pair<Json, std::string>> frames;

 protected:
  // Records the frame and reports success without passing it to the base class.
  asio::awaitable<bool> send_data_and_not_response_impl(Json data, std::string data_type,
                                                        lib::request_channel::ProcessPtr) override {
    frames.emplace_back(std::move(data), std::move(data_type));
    co_return true;
  }
};

// Sets up the registry, the stored pairs and the runners, and keeps a shared pointer to each fake
// built, so that hedges can still be ended after a test has dropped its runner.
class AutoOneStrategyTest : public runner_fakes::RunnerTest {
 protected:
  AutoOneStrategyTest() : RunnerTest({"NotAHedge"}, runner_fakes::Runs::settled) {
    for (const std::string& name : {B_USDT, O_USDT, B_COIN, O_COIN}) {
      // The name is captured by value because the loop variable refers to a temporary list that is
      // gone when the factory runs. The fixture is captured by pointer, so fail_init is read when
      // a hedge is built and a test can switch it on between two runners.
      classes.add_class<FakeHedge>(name, [this, name](const ConstructionArgs& args) {
        auto hedge = std::make_shared<FakeHedge>(name, args);
        if (fail_init) hedge->fail_init = true;
        hedges.push_back(hedge);
        return hedge;
      });
    }
  }
  void SetUp() override {
    RunnerTest::SetUp();
    // "spot" and "swap" are the default identifiers of legs(). The okex pair and the eth swap
    // serve the cases where markets or base types differ.
    store_pair("spot", pair("spot", "BTC", "USDT", "BTC", "btc"));
    store_pair("swap", pair("swap", "BTC", "USDT", "BTC", "btc"));
    store_pair("ok_spot", on_market(pair("spot", "BTC", "USDT", "BTC", "btc"), "okex"));
    store_pair("ok_swap", on_market(pair("swap", "BTC", "USDT", "BTC", "btc"), "okex"));
    store_pair("eth_swap", pair("swap", "ETH", "USDT", "ETH", "eth"));
  }
  // Suspended runs must finish while the runner, its master and the loop still exist: every hedge
  // is ended first, then the loop gets turns to deliver the end reports, and only then is the base
  // torn down.
  void TearDown() override {
    for (auto& hedge : hedges) hedge->end();
    clock.drive(loop, runner_fakes::yield_turns());
    RunnerTest::TearDown();
  }

  // Gives a runner that is known to the server but not initialised. The registry pointer has to be
  // set before init, which builds the hedge through it. Without a channel of its own the runner
  // uses the fixture's.
  std::shared_ptr<AutoOneStrategy> make_runner(Json strategy_id, Json params,
                                               std::shared_ptr<runner_fakes::RecordingChannel> on = nullptr) {
    auto made = std::make_shared<AutoOneStrategy>(on ? on : channel, std::move(strategy_id), "auto_one",
                                                  std::move(params), master);
    made->implementations = &classes;
    master->enter(made);
    return made;
  }
  std::shared_ptr<AutoOneStrategy> ready_runner(Json strategy_id, Json params,
                                                std::shared_ptr<runner_fakes::RecordingChannel> on = nullptr) {
    auto made = make_runner(std::move(strategy_id), std::move(params), std::move(on));
    run(made->init());
    return made;
  }
  // Requires a successful init, since strategy is null until the hedge has been built.
  FakeHedge& hedge_of(const std::shared_ptr<AutoOneStrategy>& runner) {
    auto* hedge = dynamic_cast<FakeHedge*>(runner->strategy.get());
    EXPECT_NE(hedge, nullptr);
    return *hedge;
  }
  static conf::process_config::ProcessConfig& config() { return conf::process_config::get(); }
  static std::vector<std::string> report_ids() {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : config().auto_quant_list) ids.push_back(id);
    return ids;
  }
  // What the funding report finds under the id, as it reads it.
  static FundingHedge* reported(const std::string& id) {
    const auto found = config().auto_quant_list.find(id);
    if (found == config().auto_quant_list.end()) return nullptr;
    // The cast is not checked at run time, so the entry must have been stored as a FundingHedge
    // pointer. FakeHedge has two direct bases whose addresses can differ, which is why tests
    // compare with the hedge converted to FundingHedge*.
    return std::static_pointer_cast<FundingHedge>(found->second).get();
  }
  // Lets two lists be compared by content and number of repeats where the order of messages is not
  // part of the rule.
  static std::vector<std::string> sorted(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  bool fail_init = false;
  std::vector<std::shared_ptr<FakeHedge>> hedges;
};

TEST_F(AutoOneStrategyTest, InitRefusesWhatItCannotServe) {
  struct Case {
    std::string name;
    Json params;
    int code;
    std::string message;
    std::string log_key;
    Json error_params;
    std::vector<std::string> fetched;
  };
  const std::vector<Case> cases = {
      {"primary pair unknown", legs("bid", "ask", "nope"), 10013, "获取交易对nope配置有误", "trading_conf_error",
       Json{{"trading", "nope"}}, {"nope"}},
      {"secondary pair unknown", legs("bid", "ask", "spot", "nope2"), 10013, "获取交易对nope2配置有误",
       "trading_conf_error", Json{{"trading", "nope2"}}, {"nope2"}},
      {"sides not opposite", legs("ask", "ask"), 10014, "交易对买卖方向需要相反", "the_same_order_side",
       Json::object(), {}},
      {"reverse", legs("ask", "bid"), 10015, "暂不支持该类型套利策略", "strategy_not_support", Json::object(), {}},
      {"markets differ", legs("bid", "bid", "spot", "ok_swap"), 10015, "暂不支持该类型套利策略",
       "strategy_not_support", Json::object(), {}},
      {"base types differ", legs("bid", "ask", "spot", "eth_swap"), 10015, "暂不支持该类型套利策略",
       "strategy_not_support", Json::object(), {}},
  };
  for (const auto& c : cases) {
    // All cases share one channel, so the requests made so far are counted and skipped below.
    const std::size_t asked = channel->conf_requests().size();
    auto runner = make_runner(3, c.params);
    const CommonException e = init_error(runner);
    EXPECT_EQ(e.get_code(), c.code) << c.name;
    EXPECT_EQ(e.get_message(), c.message) << c.name;
    EXPECT_EQ(e.get_log_key(), c.log_key) << c.name;
    EXPECT_EQ(e.get_params(), c.error_params) << c.name;
    EXPECT_EQ(e.get_process_status(), "processError") << c.name;
    EXPECT_EQ(runner->process_status, "starting") << c.name;
    EXPECT_EQ(runner->strategy, nullptr) << c.name;
    // Only unknown pairs are asked of the host; the secondary not after the primary failed.
    const auto all_requests = channel->conf_requests();
    auto requests =
        std::vector<std::string>(all_requests.begin() + static_cast<std::ptrdiff_t>(asked), all_requests.end());
    // Repeated attempts for the same pair count once: "nope", "nope" becomes "nope". Only
    // neighbours are merged, so an alternation between two pairs would still show.
    requests.erase(std::unique(requests.begin(), requests.end()), requests.end());
    EXPECT_EQ(requests, c.fetched) << c.name;
  }
  EXPECT_TRUE(hedges.empty());
  EXPECT_TRUE(channel->logs.empty());

  // Missing parameters are ordinary errors, not the system's parameter error.
  Json no_key = legs("bid", "ask");
  // A key id that is absent is an error, while one that is present but null is accepted as the
  // empty key in the next test.
  no_key["primary"].erase("api_key_id");
  Json no_identifier = legs("bid", "ask");
  no_identifier["secondary"].erase("identifier");
  for (const Json& params : {Json::object(), Json{{"primary", Json::object()}}, no_key, no_identifier}) {
    auto runner = make_runner(3, params);
    EXPECT_THROW(run(runner->init()), std::invalid_argument) << params;
  }
}

TEST_F(AutoOneStrategyTest, InitKeepsWhatItLearntAndBuildsTheChosenHedge) {
  auto runner = ready_runner(3, legs("bid", "ask"));
  FakeHedge& hedge = hedge_of(runner);
  EXPECT_EQ(hedge.class_name, B_USDT);
  EXPECT_EQ(hedge.params, legs("bid", "ask"));
  // The runner's own id 3 is not handed to the hedge.
  EXPECT_EQ(hedge.strategy_id, std::nullopt);
  EXPECT_EQ(hedge.master.lock(), runner);
  EXPECT_EQ(hedge.conn_dao.lock(), runner);
  EXPECT_EQ(hedge.init_calls, 1);
  EXPECT_EQ(runner->market, "binance");
  EXPECT_EQ(runner->coin_key, "btc");
  EXPECT_EQ(runner->api_key, "k1");
  EXPECT_TRUE(config().auto_quant_list.empty());  // nothing is entered before the lock

  // The legs are swapped here, but the spot still buys and the swap still sells, so the ordinary
  // okex class is chosen.
  EXPECT_EQ(hedge_of(ready_runner(4, legs("ask", "bid", "ok_swap", "ok_spot"))).class_name, O_USDT);

  // A null key id is the empty key; the fields stay as set when a later step fails.
  auto keyless = ready_runner(5, legs("bid", "ask", "spot", "swap", nullptr));
  EXPECT_EQ(keyless->api_key, "");
  // These two failures show the order inside init: the key is kept first, then the pairs are
  // loaded, then market and coin are kept, and only then is a missing class refused. An unknown
  // pair therefore leaves "k9" set and the market empty.
  auto reverse = make_runner(6, legs("ask", "bid"));
  init_error(reverse);
  EXPECT_EQ(reverse->market, "binance");
  EXPECT_EQ(reverse->coin_key, "btc");
  auto unknown = make_runner(7, legs("bid", "ask", "nope", "swap", "k9"));
  init_error(unknown);
  EXPECT_EQ(unknown->api_key, "k9");
  EXPECT_EQ(unknown->market, std::nullopt);

  // The hedge's own init failure passes unchanged.
  fail_init = true;
  auto failing = make_runner(8, legs("bid", "ask"));
  const CommonException e = init_error(failing);
  EXPECT_EQ(e.get_message(), "初始化失败");
  EXPECT_EQ(e.get_code(), 10012);
}

TEST_F(AutoOneStrategyTest, AClassNotBuiltOrNotAHedgeIsRefused) {
  // The choice itself still succeeds here; what fails is building the chosen name. An unregistered
  // name and an object that is no AutoHedge end in the same code, and neither leaves anything in
  // strategy.
  classes.remove(B_USDT);
  auto missing = make_runner(3, legs("bid", "ask"));
  EXPECT_EQ(init_error(missing).get_code(), 10030);
  EXPECT_EQ(missing->strategy, nullptr);

  runner_fakes::add_fake_classes(classes, {B_USDT});
  auto not_hedge = make_runner(4, legs("bid", "ask"));
  const CommonException e = init_error(not_hedge);
  EXPECT_EQ(e.get_code(), 10030);
  EXPECT_EQ(e.get_message(), "不支持该操作");
  EXPECT_EQ(not_hedge->strategy, nullptr);
}

TEST_F(AutoOneStrategyTest, OneHedgePerKeyAndCoinAndOnlyTheOwnerGivesTheLockBack) {
  // A separate channel makes it visible whose lock last set auto_quant_dao. The second runner has
  // the mirrored legs but the same key and coin, so it competes for the same lock.
  auto other_channel = std::make_shared<runner_fakes::RecordingChannel>();
  auto first = ready_runner(1, legs("bid", "ask"));
  auto second = ready_runner(2, legs("ask", "bid", "swap", "spot"), other_channel);

  // Taking the lock has three effects: the key and coin are marked "on", the hedge is entered for
  // the report under the runner's id as text, and the report channel becomes this runner's.
  EXPECT_TRUE(run(first->lock_strategy()));
  EXPECT_EQ(config().binance_auto_list["k1"]["btc"], "on");
  EXPECT_EQ(report_ids(), std::vector<std::string>{"1"});
  EXPECT_EQ(reported("1"), static_cast<FundingHedge*>(&hedge_of(first)));
  EXPECT_EQ(config().auto_quant_dao.get(), static_cast<lib::request_channel::RequestChannel*>(channel.get()));

  // The second is refused and changes nothing: no report entry, no new channel.
  const CommonException e = run_raising(second->lock_strategy());
  EXPECT_EQ(e.get_code(), 10027);
  EXPECT_EQ(e.get_message(), "同币种仅能运行一个自动套利程序，请先关闭另一BTC套利程序再运行");
  EXPECT_EQ(e.get_log_key(), "only_run_one");
  // The user sees the coin in upper case, although the lock is stored under "btc".
  EXPECT_EQ(e.get_params(), (Json{{"coin", "BTC"}}));
  EXPECT_EQ(report_ids(), std::vector<std::string>{"1"});
  EXPECT_EQ(config().auto_quant_dao.get(), static_cast<lib::request_channel::RequestChannel*>(channel.get()));
  // A start of the holder while it holds is refused the same way.
  EXPECT_EQ(run_raising(first->lock_strategy()).get_code(), 10027);
  EXPECT_EQ(report_ids(), std::vector<std::string>{"1"});

  // The refused runner's release leaves the holder's lock and entry alone.
  run(second->unlock_strategy());
  // Looked up with count, because the index operator would create a missing entry instead of
  // showing its absence.
  EXPECT_EQ(config().binance_auto_list["k1"].count("btc"), 1u);
  EXPECT_EQ(reported("1"), static_cast<FundingHedge*>(&hedge_of(first)));
  EXPECT_EQ(run_raising(second->lock_strategy()).get_code(), 10027);

  run(first->unlock_strategy());
  EXPECT_TRUE(config().auto_quant_list.empty());
  ASSERT_EQ(config().binance_auto_list.count("k1"), 1u);  // the key's map stays, empty
  EXPECT_TRUE(config().binance_auto_list["k1"].empty());
  // Releasing removes the lock and the report entry but leaves the channel; the next successful
  // lock replaces it.
  EXPECT_EQ(config().auto_quant_dao.get(), static_cast<lib::request_channel::RequestChannel*>(channel.get()));
  run(first->unlock_strategy());  // a second release finds nothing

  EXPECT_TRUE(run(second->lock_strategy()));
  EXPECT_EQ(report_ids(), std::vector<std::string>{"2"});
  EXPECT_EQ(config().auto_quant_dao.get(), static_cast<lib::request_channel::RequestChannel*>(other_channel.get()));
  // The former holder no longer owns anything to give back.
  run(first->unlock_strategy());
  EXPECT_EQ(config().binance_auto_list["k1"]["btc"], "on");
  EXPECT_EQ(report_ids(), std::vector<std::string>{"2"});
}

TEST_F(AutoOneStrategyTest, TheLockIsPerExchangeKeyAndCoin) {
  auto first = ready_runner(1, legs("bid", "ask"));
  auto other_key = ready_runner(2, legs("bid", "ask", "spot", "swap", "k2"));
  auto other_exchange = ready_runner(3, legs("bid", "ask", "ok_spot", "ok_swap"));
  auto keyless = ready_runner(4, legs("bid", "ask", "spot", "swap", nullptr));
  // The four differ in exchange, key or the lack of a key, so none blocks another, although all
  // have the coin "btc".
  for (const auto& runner : {first, other_key, other_exchange, keyless}) EXPECT_TRUE(run(runner->lock_strategy()));
  EXPECT_EQ(config().binance_auto_list["k1"]["btc"], "on");
  EXPECT_EQ(config().binance_auto_list["k2"]["btc"], "on");
  EXPECT_EQ(config().binance_auto_list[""]["btc"], "on");
  EXPECT_EQ(config().okex_auto_list["k1"]["btc"], "on");
  EXPECT_EQ(report_ids(), (std::vector<std::string>{"1", "2", "3", "4"}));

  // Without a chosen market and coin there is nothing to lock, and nothing changes.
  conf::process_config::reset_for_tests();
  auto plain = make_runner(6, legs("bid", "ask"));
  const CommonException e = run_raising(plain->lock_strategy());
  EXPECT_EQ(e.get_code(), 10015);
  EXPECT_EQ(e.get_message(), "暂不支持该类型套利策略");
  EXPECT_EQ(e.get_log_key(), "strategy_not_support");
  run(plain->unlock_strategy());
  EXPECT_TRUE(config().auto_quant_list.empty());
  EXPECT_TRUE(config().binance_auto_list.empty());
  EXPECT_EQ(config().auto_quant_dao, nullptr);
}

TEST_F(AutoOneStrategyTest, TheFiveCommandsGoToTheHedge) {
  // Without a hedge each command only reports the absence; the receipts still go out.
  auto bare = make_runner(1, legs("bid", "ask"));
  run(bare->close_exit(Json::object()));
  run(bare->cancel_close_exit(Json::object()));
  run(bare->quick_close(Json::object()));
  run(bare->add_assets(Json::object()));
  run(bare->reset_strategy_conf(Json::object()));
  // Five absences but four receipts, because the reset command sends none.
  EXPECT_EQ(sorted(channel->log_keys()),
            sorted({"processNotExist", "processNotExist", "processNotExist", "processNotExist", "processNotExist",
                    "receiveCloseAndStop", "receiveCancelCloseStop", "receiveQuickClose", "receiveAddAssets"}));

  channel->logs.clear();
  auto runner = ready_runner(2, legs("bid", "ask"));
  FakeHedge& hedge = hedge_of(runner);
  // Set by hand, with no start behind it; otherwise close_exit would queue a start and the check
  // for empty starts would fail.
  hedge.running = true;  // close_exit does not start a running hedge
  const Json command{{"add_assets", 5}, {"x", 1}};
  run(runner->close_exit(command));
  run(runner->cancel_close_exit(command));
  run(runner->quick_close(command));
  run(runner->add_assets(command));
  run(runner->reset_strategy_conf(command));
  // The whole command is passed on unchanged, including the field "x" that the receipt for added
  // assets leaves out.
  const std::vector<std::pair<std::string, Json>> expected = {{"close_and_exit", command},
                                                              {"cancel_close_exit", command},
                                                              {"quick_close", command},
                                                              {"add_assets", command},
                                                              {"reset_conf", command}};
  EXPECT_EQ(hedge.calls, expected);
  EXPECT_TRUE(hedge.starts.empty());
  const auto receipt = [](const std::string& log_key) {
    return Json{{"log_type", "log"}, {"log_key", log_key}, {"strategy_id", 2}, {"strategy_type", "auto_one"}};
  };
  const Json add_receipt{{"log_type", "log"},
                         {"log_key", "receiveAddAssets"},
                         {"params", Json{{"change", 5}}},
                         {"strategy_id", 2},
                         {"strategy_type", "auto_one"}};
  std::vector<Json> receipts = {receipt("receiveCloseAndStop"), receipt("receiveCancelCloseStop"),
                                receipt("receiveQuickClose"), add_receipt};
  // reset sends no receipt
  EXPECT_EQ(channel->logs, receipts);

  // The change of the receipt for parameters without a usable amount; the hedge's refusal passes on.
  for (const Json& params : {Json(nullptr), Json::array({1}), Json::object(), Json{{"add_assets", nullptr}}}) {
    channel->logs.clear();
    EXPECT_THROW(run(runner->add_assets(params)), CommonException) << params;
    // The hedge's refusal comes back before the receipt is sure to have gone out, so the loop gets
    // some turns before the log is checked.
    run(runner_fakes::yield_turns());
    ASSERT_EQ(channel->logs.size(), 1u) << params;
    EXPECT_EQ(channel->logs[0]["params"], (Json{{"change", ""}})) << params;
  }
  // Without is_send no receipt.
  channel->logs.clear();
  run(runner->quick_close(command, false));
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(AutoOneStrategyTest, CloseExitStartsAStoppedHedgeThatThenEndsAsAStop) {
  auto runner = ready_runner(1, legs("bid", "ask"));
  FakeHedge& hedge = hedge_of(runner);
  run(runner->lock_strategy());
  const Json command{{"a", 1}};
  run(runner->close_exit(command));
  // The start was queued before close_and_exit ran, and began only after it.
  EXPECT_EQ(hedge.status_at_close_exit, "processRunning");
  EXPECT_EQ(hedge.starts_at_close_exit, 0u);
  // The parameters of the close command also serve as the start parameters.
  EXPECT_EQ(hedge.starts, std::vector<Json>{command});
  EXPECT_TRUE(hedge.started_close_only);
  EXPECT_TRUE(hedge.run_state());

  run(runner->close_exit(command));  // running now: no second start
  EXPECT_EQ(hedge.starts.size(), 1u);

  // The hedge finishes by itself here, without a close from the server. The turns that follow let
  // start resume and call close_response with true, which the runner treats as a stop: the server
  // closes it and the lock is released.
  hedge.end();
  run(runner_fakes::yield_turns());
  EXPECT_EQ(master->closed, std::vector<std::string>{"1:auto_one"});
  EXPECT_EQ(channel->log_keys().back(), "processStop");
  EXPECT_TRUE(config().auto_quant_list.empty());
  EXPECT_TRUE(config().binance_auto_list["k1"].empty());
}

TEST_F(AutoOneStrategyTest, TheLockIsHeldFromLockToEveryEndOfTheRun) {
  auto runner = ready_runner(1, legs("bid", "ask"));
  FakeHedge& hedge = hedge_of(runner);
  // Same key and coin as the first runner, so its attempts to lock show whether the lock is held.
  auto rival = ready_runner(2, legs("bid", "ask"));

  // A start as the server does it: lock, then the base's start.
  run(runner->lock_strategy());
  run(runner->start());
  EXPECT_EQ(runner->process_status, "processRunning");
  EXPECT_TRUE(hedge.run_state());
  EXPECT_EQ(run_raising(rival->lock_strategy()).get_code(), 10027);

  // A pause ends the run: the lock goes, the runner stays with the server.
  run(runner->pause());
  // Pause and close both end the hedge the same way; the runner decides whether that is logged as
  // a pause or a stop. Either way the lock is released when the run ends, with no unlock_strategy
  // call from the test.
  EXPECT_FALSE(hedge.run_state());
  EXPECT_EQ(channel->log_keys().back(), "processPause");
  EXPECT_TRUE(config().binance_auto_list["k1"].empty());
  EXPECT_TRUE(config().auto_quant_list.empty());
  EXPECT_TRUE(master->holds(runner));

  // A later start locks again; a stop releases it and the server forgets the runner.
  run(runner->lock_strategy());
  run(runner->start());
  EXPECT_EQ(hedge.starts.size(), 2u);
  EXPECT_EQ(report_ids(), std::vector<std::string>{"1"});
  run(runner->close());
  EXPECT_EQ(channel->log_keys().back(), "processStop");
  EXPECT_TRUE(config().binance_auto_list["k1"].empty());
  EXPECT_TRUE(config().auto_quant_list.empty());
  EXPECT_FALSE(master->holds(runner));
  EXPECT_TRUE(run(rival->lock_strategy()));

  // The server's own release after the end finds nothing more.
  run(runner->unlock_strategy());
  // The entry is now the rival's. It would be gone if the release went by key and coin instead of
  // by ownership.
  EXPECT_EQ(config().binance_auto_list["k1"]["btc"], "on");
}

TEST_F(AutoOneStrategyTest, TheUploadCarriesTheKeyAndTheMarket) {
  auto uploads = std::make_shared<UploadChannel>();
  auto runner = make_runner(7, legs("bid", "ask"), uploads);
  // Sent before init: the key id is present as null, while the market field is left out
  // altogether.
  run(runner->connect_send_upload(Json{{"balance", 1}}));
  run(runner->init());
  run(runner->connect_send_upload(Json{{"balance", 2}}));
  // Fields already in the data win over the runner's own values, and the second argument replaces
  // the default method "uploadBalance".
  run(runner->connect_send_upload(Json{{"market", "mine"}, {"api_key_id", "own"}, {"strategy_id", 9}}, "other"));
  // Data that is not an object has no place for extra fields and goes out as it is.
  run(runner->connect_send_upload(Json::array({1, 2})));
  const std::vector<std::pair<Json, std::string>> expected = {
      {Json{{"balance", 1},
            {"method", "uploadBalance"},
            {"strategy_id", 7},
            {"strategy_type", "auto_one"},
            {"api_key_id", nullptr}},
       "data"},
      {Json{{"balance", 2},
            {"method", "uploadBalance"},
            {"strategy_id", 7},
            {"strategy_type", "auto_one"},
            {"api_key_id", "k1"},
            {"market", "binance"}},
       "data"},
      {Json{{"market", "mine"},
            {"api_key_id", "own"},
            {"strategy_id", 9},
            {"method", "other"},
            {"strategy_type", "auto_one"}},
       "data"},
      {Json::array({1, 2}), "data"},
  };
  EXPECT_EQ(uploads->frames, expected);
}

}  // namespace
