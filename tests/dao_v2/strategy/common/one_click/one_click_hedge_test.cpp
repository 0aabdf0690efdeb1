// The one-click body in its first-generation configurations, over the
// funding fixture's legs (the rules do not depend on the kind of leg): init,
// the status record, the spread pass, the gates and the commands.
#include "dao_v2/strategy/common/one_click/one_click_hedge.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "support/funding_engine_fixture.h"
#include "support/spot_grid_fixture.h"

namespace {

namespace one_click = dao_v2::strategy::common::one_click_hedge;
namespace funding = support::funding_engine_fixture;
using funding::funding_params;
using lib::Json;

template <const one_click::OneClickPolicy& Policy>
class FirstGen : public funding::Probe<one_click::OneClickHedge> {
 public:
  FirstGen(Json params, std::weak_ptr<exceptions::strategy_contract::StrategyMaster> master)
      : funding::Probe<one_click::OneClickHedge>(std::move(params), std::move(master), Policy) {}
  // What the legs' price vetoes raise (nothing when unset).
  std::function<void()> veto;
  void check_prices(const funding::Decision&) const override {
    if (veto) veto();
  }
};
using BinanceHedge = FirstGen<one_click::FIRST_GEN_BINANCE>;
using OkexHedge = FirstGen<one_click::FIRST_GEN_OKEX>;

// Keeps the balance uploads beside what the grid channel keeps.
class UploadChannel : public support::spot_grid_fixture::GridChannel {
 public:
  std::vector<Json> uploads;

 protected:
  asio::awaitable<bool> connect_send_upload_impl(Json info, std::string info_type) override {
    info["method"] = info_type;
    uploads.push_back(std::move(info));
    co_return true;
  }
};

class OneClickHedgeTest : public funding::FundingEngineFixture {
 protected:
  template <class Kind = BinanceHedge>
  std::shared_ptr<Kind> running(Json params = funding_params()) {
    auto engine = ready_engine<Kind>(std::move(params));
    engine->core.run_state = true;
    engine->decide = [this](funding::Decision decision) { decisions.push_back(decision); };
    return engine;
  }
  template <class Kind = BinanceHedge>
  std::pair<exceptions::common_exception::CommonException, std::shared_ptr<Kind>> refused(Json params) {
    auto engine = make_engine<Kind>(std::move(params));
    return {refusal_of(engine->init(false)), engine};
  }
  // One pass; the stale-book flag lives with the loop, from pass to pass.
  template <class Kind>
  void pass(Kind& engine) {
    engine.check_ratio_pass(depth_timeout);
    drain();
  }
  bool depth_timeout = false;
};

TEST_F(OneClickHedgeTest, InitRefusesEachBadSettingWithItsCode) {
  struct Case {
    std::function<void(Json&)> change;
    int code;
    std::string message;
    Json params = Json::object();  // checked when given
  };
  const std::vector<Case> cases = {
      // "trade" is read as required first; the presence checks then run in order.
      {[](Json& p) { p.erase("trade"); p.erase("open_ratio"); }, 10016, "参数trade有误"},
      {[](Json& p) { p["trade"] = "abc"; p.erase("open_ratio"); }, 10016, "参数open_ratio有误"},
      {[](Json& p) { p["trade"] = 0; }, 10016, "参数trade有误"},
      {[](Json& p) { p["total_trade"] = "x"; }, 10016, "参数total_trade有误"},
      {[](Json& p) { p.erase("primary"); }, 10016, "参数primary有误"},
      {[](Json& p) { p["primary"].erase("identifier"); }, 10016, "参数primary.identifier有误"},
      {[](Json& p) { p["primary"]["identifier"] = nullptr; }, 10016, "参数primary.identifier有误"},
      {[](Json& p) { p["number"] = 0; }, 10016, "参数number有误"},
      {[](Json& p) { p["number"] = "-2"; }, 10016, "参数number有误"},
      // A path through a value that is no map is no missing key.
      {[](Json& p) { p["primary"] = "swap"; }, 10012, "策略初始化有误"},
      {[](Json& p) { p["open_fund_ratio"] = 0.00001; }, 10017, "开仓资金费率需要大于平仓资金费率"},
      {[](Json& p) { p["total_trade"] = 1000001; }, 10018, "投入总额不能大于 1000000 USDT",
       Json{{"trade", 1000000}, {"currency", "USDT"}}},
      {[](Json& p) { p["trade"] = 10001; p["total_trade"] = 20000; }, 10019, "单次下单金额不能大于 10000 USDT",
       Json{{"trade", 10000}, {"currency", "USDT"}}},
      {[](Json& p) { p["trade"] = 1001; }, 10020, "单次下单金额不能大于投入总额"},
      {[](Json& p) { p["decrease_ratio"] = 0.04; }, 10021, "距强平价百分比需要在5.0%和20.0%之间",
       Json{{"min_ratio", 5.0}, {"max_ratio", 20.0}}},
      {[](Json& p) { p["decrease_leverage"] = 1; }, 10021, "距强平价百分比需要在5.0%和20.0%之间",
       Json{{"min_ratio", 5.0}, {"max_ratio", 20.0}}},
      {[](Json& p) { p["secondary"]["side"] = "ask"; }, 10014, "交易对买卖方向需要相反"},
      {[](Json& p) { p["secondary"]["side"] = "buy"; }, 10014, "交易对买卖方向需要相反"},
      {[](Json& p) { p["primary"]["side"] = 5; }, 10012, "策略初始化有误"},
      {[](Json& p) { p["close_ratio"] = 0.0021; }, 10022, "开仓价差率需要大于平仓价差率"},
      {[](Json& p) {
         p["primary"]["side"] = "BID"; p["secondary"]["side"] = "Ask";
         p["open_ratio"] = 0.001; p["close_ratio"] = -0.001;
       },
       10023, "开仓价差率需要小于平仓价差率"},
  };
  for (const Case& c : cases) {
    Json params = funding_params();
    c.change(params);
    const auto [refusal, engine] = refused(params);
    EXPECT_EQ(refusal.get_code(), c.code) << c.message;
    EXPECT_EQ(refusal.get_message(), c.message);
    if (!c.params.empty()) EXPECT_EQ(refusal.get_params(), c.params) << c.message;
    // A refused hedge leaves no leg running behind it.
    for (const auto* leg : {&engine->primary, &engine->secondary}) {
      if (leg->order) EXPECT_FALSE(leg->order->run_state) << c.message << " " << leg->role;
    }
  }
}

TEST_F(OneClickHedgeTest, InitPassesTheLimitsAndEqualThresholds) {
  struct Case {
    std::function<void(Json&)> change;
    double decrease_ratio;
  };
  const std::vector<Case> cases = {
      {[](Json& p) { p["total_trade"] = 1000000; p["trade"] = 10000; }, 0.1},
      {[](Json& p) { p["trade"] = 1000; }, 0.1},
      {[](Json& p) { p["close_ratio"] = 0.002; p["close_fund_ratio"] = 0.0001; }, 0.1},
      {[](Json& p) { p["decrease_ratio"] = 0.2; }, 0.2},
      {[](Json& p) { p["decrease_leverage"] = 10; }, 0.1},
      {[](Json& p) { p["decrease_leverage"] = 0.15; }, 0.15},
      {[](Json& p) { p["decrease_ratio"] = 0.05; p["decrease_leverage"] = 10; }, 0.05},
      // Close-only skips both orderings.
      {[](Json& p) { p["is_only_close"] = true; p["close_ratio"] = 0.01; p["open_fund_ratio"] = 0; }, 0.1},
  };
  for (const Case& c : cases) {
    Json params = funding_params();
    c.change(params);
    const auto engine = ready_engine<BinanceHedge>(params);
    EXPECT_TRUE(engine->high) << params.dump();
    EXPECT_DOUBLE_EQ(engine->decrease_ratio, c.decrease_ratio) << params.dump();
  }
}

TEST_F(OneClickHedgeTest, InitReadsTheFirstGenerationFiguresBack) {
  Json params = funding_params();
  params.update(Json{{"version", "v2"},
                     {"fee_cost", "-1.5"},
                     {"net_income", 3},
                     {"is_auto_balance", "1"},
                     {"fund_list", Json{{"1700000000", 0.5}}}});
  params["primary"].update(Json{{"checkSymbol", "BTCUSDT_NEW"}, {"open_coin_fee", 0.001}, {"price_type", "market"}});
  params["secondary"].update(Json{{"close_price", 101}, {"price_type", "limit"}});
  const auto engine = ready_engine<BinanceHedge>(params);
  EXPECT_EQ(engine->version, "v2");
  EXPECT_EQ(engine->fee_cost, -1.5);
  EXPECT_EQ(engine->net_income, 3);
  EXPECT_EQ(engine->is_auto_balance, "1");
  EXPECT_EQ(engine->fund_list, (Json{{"1700000000", 0.5}}));
  EXPECT_EQ(engine->primary.symbol, "BTCUSDT_NEW");
  EXPECT_EQ(engine->secondary.symbol, engine->secondary.order->symbol);
  EXPECT_EQ(engine->primary_figures.open_coin_fee, 0.001);
  EXPECT_EQ(engine->secondary_figures.close_price, 101);
  // High: the primary is the sold swap; an unknown type leaves the default.
  EXPECT_EQ(engine->swap_open_price_type, "market");
  EXPECT_EQ(engine->spot_open_price_type, "maker");
  EXPECT_EQ(engine->book_market_timeout, 8000);
  EXPECT_EQ(engine->book_timeout, 10000);
  EXPECT_EQ(engine->max_total_trade, 1000000);
  EXPECT_TRUE(engine->time_for_cal_no_open);

  for (const auto& [given, kept] : std::vector<std::pair<Json, std::string>>{
           {1, "0"}, {"2", "0"}, {nullptr, "0"}, {"0", "0"}}) {
    Json other = funding_params();
    other["is_auto_balance"] = given;
    EXPECT_EQ(ready_engine<BinanceHedge>(other)->is_auto_balance, kept) << given.dump();
  }
  for (const Json& list : {Json("[]"), Json("{bad"), Json(nullptr)}) {
    Json other = funding_params();
    other["fund_list"] = list;
    EXPECT_EQ(ready_engine<BinanceHedge>(other)->fund_list, Json::object()) << list.dump();
  }
  const auto fresh = ready_engine<BinanceHedge>();
  EXPECT_EQ(fresh->version, "v1");
  EXPECT_EQ(fresh->is_auto_balance, "0");
}

TEST_F(OneClickHedgeTest, TheStatusRecordKeepsItsKeysInOrder) {
  Json params = funding_params();
  params["fee_cost"] = 2;
  const auto engine = ready_engine<BinanceHedge>(params);
  const Json record = engine->status_record();
  std::vector<std::string> keys;
  for (const auto& entry : record.items()) keys.push_back(entry.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "open_ratio", "close_ratio", "open_fund_ratio", "close_fund_ratio", "trade", "decrease_ratio",
                      "decrease_leverage", "create_time", "fund_income_time", "fund_income", "fund_income_left_coin",
                      "total_income", "net_income", "income_24H", "apy", "total_open_trade", "total_use_trade",
                      "left_trade", "fund_list", "is_only_close", "is_quick_close", "version", "fee_cost",
                      "is_auto_balance", "primary", "secondary"}));
  std::vector<std::string> leg_keys;
  for (const auto& entry : record["primary"].items()) leg_keys.push_back(entry.key());
  EXPECT_EQ(leg_keys, (std::vector<std::string>{"identifier", "checkSymbol", "leverage", "currency_init",
                                                "currency_now", "coin_init", "coin_now", "open_currency", "open_coin",
                                                "open_sheet", "open_price", "open_coin_fee", "open_currency_fee",
                                                "close_currency", "close_coin", "close_price"}));
  EXPECT_EQ(record["fee_cost"], 2.0);
  EXPECT_EQ(record["version"], "v1");
  // The record is what a restart reads back.
  Json resumed = funding_params();
  for (const char* key : {"fee_cost", "version", "is_auto_balance"}) resumed[key] = record[key];
  for (const char* leg : {"primary", "secondary"}) resumed[leg].update(record[leg]);
  resumed["primary"]["close_coin"] = 0.25;
  const auto again = ready_engine<BinanceHedge>(resumed);
  EXPECT_EQ(again->status_record()["primary"]["close_coin"], 0.25);
  EXPECT_EQ(again->status_record()["fee_cost"], 2.0);
}

TEST_F(OneClickHedgeTest, TheLiveResetChecksEverythingAndRestartsTheNoOpeningWatch) {
  struct Case {
    Json params;
    std::string refusal;  // empty: accepted
  };
  const std::vector<Case> cases = {
      // Equal spreads pass, and the count is no part of the reset.
      {Json{{"close_ratio", 0.002}}, ""},
      {Json{{"number", 0}, {"decrease_leverage", 15}}, ""},
      {Json{{"close_ratio", 0.0021}}, "open_ratio_less_than_close_ratio"},
      {Json{{"close_fund_ratio", 0.001}}, "open_fund_ratio_less_than_close_fund_ratio"},
      {Json{{"trade", 10001}}, "open_trade_error"},
      {Json{{"trade", 1001}}, "open_trade_more_than_total_trade"},
      {Json{{"decrease_ratio", 0.21}, {"decrease_leverage", 10}}, "decrease_ratio_error"},
  };
  for (const Case& c : cases) {
    const auto engine = ready_engine<BinanceHedge>();
    engine->time_for_cal_no_open = 0;
    engine->is_send_long_no_open = true;
    channel->logs.clear();
    run(engine->reset_conf(c.params));
    EXPECT_EQ(engine->max_number, 3) << c.params.dump();
    if (c.refusal.empty()) {
      EXPECT_TRUE(channel->logs.empty()) << c.params.dump();
      EXPECT_GT(*engine->time_for_cal_no_open, 0) << c.params.dump();
      EXPECT_FALSE(engine->is_send_long_no_open) << c.params.dump();
      continue;
    }
    EXPECT_EQ(logs_of(c.refusal).size(), 1u) << c.params.dump();
    EXPECT_EQ(channel->logs.size(), 1u) << c.params.dump();
    EXPECT_EQ(engine->close_pct, -0.001) << c.params.dump();
    EXPECT_EQ(engine->open_trade, 100) << c.params.dump();
    EXPECT_EQ(engine->decrease_ratio, 0.1) << c.params.dump();
    EXPECT_EQ(*engine->time_for_cal_no_open, 0) << c.params.dump();
  }
  const auto accepted = ready_engine<BinanceHedge>();
  run(accepted->reset_conf(Json{{"close_ratio", 0.002}, {"decrease_leverage", 15}, {"trade", "200"}}));
  EXPECT_EQ(accepted->close_pct, 0.002);
  EXPECT_EQ(accepted->decrease_ratio, 0.15);
  EXPECT_EQ(accepted->open_trade, 200);
}

TEST_F(OneClickHedgeTest, ARaiseOfNothingIsRefusedAsABadAmount) {
  const auto engine = running();
  for (const Json& add : {Json(0), Json("-5"), Json("x")}) {
    const auto refusal = refusal_of(engine->add_assets(Json{{"add_assets", add}}));
    EXPECT_EQ(refusal.get_code(), 10016) << add.dump();
    EXPECT_EQ(refusal.get_params(), (Json{{"param", "add_assets"}})) << add.dump();
  }
  EXPECT_EQ(engine->total_open_trade, 1000);
}

TEST_F(OneClickHedgeTest, BookAgesAreExactAndAStaleSpellIsToldOnceAndStartsTheCountsAgain) {
  const auto engine = running();
  engine->now_fund_ratio = 0.0002;
  struct Case {
    double age_ms;
    bool market;
    bool stale;
  };
  for (const Case& c : {Case{8000, true, false}, Case{8001, true, true}, Case{10000, false, false},
                        Case{10001, false, true}}) {
    funding_books(100.5, 100.6, 100, 100.1);
    pass(*engine);
    ASSERT_GE(engine->high_open_number, 1);
    set_book(*future_dao, 100.5, 100.6, c.age_ms, c.market);
    pass(*engine);
    EXPECT_EQ(engine->high_open_number == 0, c.stale) << c.age_ms << " " << c.market;
  }
  // Two stale spells: each told once, each recovery once.
  pass(*engine);
  EXPECT_EQ(logs_of("depth_update_recover").size(), 1u);
  funding_books(100.5, 100.6, 100, 100.1);
  pass(*engine);
  EXPECT_EQ(logs_of("depth_update_timeout").size(), 2u);
  const std::vector<Json> recovered = logs_of("depth_update_recover");
  ASSERT_EQ(recovered.size(), 2u);
  EXPECT_EQ(recovered[0]["log_type"], "success");
  // Binance keeps both best asks; a pass without a rate starts the counts again too.
  EXPECT_EQ(engine->primary_last_price, 100.6);
  EXPECT_EQ(engine->secondary_last_price, 100.1);
  engine->now_fund_ratio.reset();
  pass(*engine);
  EXPECT_EQ(engine->high_open_number, 0);
}

TEST_F(OneClickHedgeTest, TheRateAloneClosesWithinTheWindowOnBinanceAndAtAnyTimeOnOkx) {
  struct Case {
    bool okex;
    std::optional<std::int64_t> ahead_ms;  // of the next settlement
    bool closes;
  };
  const std::vector<Case> cases = {
      {false, 14400000, false}, {false, 14399999, true}, {false, std::nullopt, false},
      {true, 14400000, true},   {true, std::nullopt, true},
  };
  for (const Case& c : cases) {
    decisions.clear();
    std::shared_ptr<one_click::OneClickHedge> engine;
    if (c.okex) {
      engine = running<OkexHedge>();
    } else {
      engine = running<BinanceHedge>();
    }
    engine->now_fund_ratio = 0.00001;  // below the closing rate
    if (c.ahead_ms) engine->now_fund_time = engine->core.clocks.wall_ms() + *c.ahead_ms;
    funding_books(100.5, 100.6, 100, 100.1);
    pass(*engine);
    ASSERT_EQ(decisions.size(), c.closes ? 1u : 0u) << c.okex << " " << c.ahead_ms.value_or(-1);
    if (c.closes) EXPECT_EQ(decisions[0].operation, funding::Operation::close_high);
    // OKX keeps no last prices.
    EXPECT_EQ(engine->primary_last_price.has_value(), !c.okex);
  }
}

TEST_F(OneClickHedgeTest, AGateNeedsARecentBalancingStamp) {
  using funding::Operation;
  struct Case {
    bool okex;
    Operation operation;
    std::int64_t age_s;  // of the stamp
    bool passes;
  };
  std::vector<Case> cases;
  for (const bool okex : {false, true}) {
    for (const Operation operation :
         {Operation::open_high, Operation::close_high, Operation::open_low, Operation::close_low}) {
      const std::int64_t allowed = !okex && operation == Operation::open_high ? 60 : 30;
      cases.push_back({okex, operation, allowed, true});
      cases.push_back({okex, operation, allowed + 1, false});
    }
  }
  for (const Case& c : cases) {
    channel->logs.clear();
    std::shared_ptr<funding::Probe<one_click::OneClickHedge>> engine;
    if (c.okex) {
      engine = running<OkexHedge>();
    } else {
      engine = running<BinanceHedge>();
    }
    engine->check_auto_balance_time = engine->core.clocks.wall_seconds() - c.age_s;
    run(engine->run_decision(funding::Decision{c.operation, 100.5, 100.1, 0.002, 0.002, 0.0002, 0.0001}));
    run(engine->run_decision(funding::Decision{c.operation, 100.5, 100.1, 0.002, 0.002, 0.0002, 0.0001}));
    drain();
    const auto label = std::to_string(c.okex) + " " + std::to_string(static_cast<int>(c.operation)) + " " +
                       std::to_string(c.age_s);
    EXPECT_EQ(engine->hooks.size(), c.passes ? 2u : 0u) << label;
    // A stale stamp is told to the host once a spell.
    EXPECT_EQ(logs_of("autoBalanceTimeout").size(), c.passes ? 0u : 1u) << label;
  }
  // No balancing pass yet: nothing opens.
  const auto fresh = running();
  run(fresh->run_decision(funding::Decision{funding::Operation::close_high, 100.6, 100, -0.001, -0.001, 0.0, 0.00005}));
  EXPECT_TRUE(fresh->hooks.empty());
  // A gate that meets the lock held returns in silence.
  fresh->check_auto_balance_time = fresh->core.clocks.wall_seconds();
  ASSERT_TRUE(fresh->lock_for_order());
  channel->logs.clear();
  run(fresh->run_decision(funding::Decision{funding::Operation::close_high, 100.6, 100, -0.001, -0.001, 0.0, 0.00005}));
  drain();
  EXPECT_TRUE(fresh->hooks.empty());
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(OneClickHedgeTest, AFailedHookHoldsOpeningsUntilABalancingPassFindsTheLegsEqual) {
  const auto engine = running();
  engine->check_auto_balance_time = engine->core.clocks.wall_seconds();
  const funding::Decision opening{funding::Operation::open_high, 100.5, 100.1, 0.002, 0.002, 0.0002, 0.0001};
  const funding::Decision closing{funding::Operation::close_high, 100.6, 100, -0.001, -0.001, 0.0, 0.00005};
  engine->on_hook = [] { throw std::runtime_error("boom"); };
  run(engine->run_decision(opening));
  drain();
  const std::vector<Json> errors = logs_of("openError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["log_type"], "processError");
  ASSERT_EQ(channel->warnings.size(), 1u);
  EXPECT_EQ(channel->warnings[0].type, "autoWarning");
  EXPECT_EQ(channel->warnings[0].data["warningKey"], "openError");
  EXPECT_TRUE(engine->process_error);
  EXPECT_FALSE(engine->order_locked());

  // Openings wait; closings go on.
  engine->on_hook = nullptr;
  run(engine->run_decision(opening));
  EXPECT_EQ(engine->hooks.size(), 1u);
  run(engine->run_decision(closing));
  ASSERT_EQ(engine->hooks.size(), 2u);
  EXPECT_EQ(engine->hooks[1].operation, funding::Operation::close_high);
  // The failure does not end the spread loop; a stop does.
  EXPECT_FALSE(engine->ended_by_error());
  engine->core.run_state = false;
  run(engine->check_ratio(), 30);
  EXPECT_TRUE(engine->all_process.empty());

  // A balancing pass with unequal legs keeps it; equal legs clear it with one line.
  engine->core.run_state = true;
  engine->positions_checked(false);
  engine->positions_checked(true);
  engine->positions_checked(true);
  drain();
  EXPECT_FALSE(engine->process_error);
  EXPECT_EQ(logs_of("processErrorClear").size(), 1u);
  run(engine->run_decision(opening));
  EXPECT_EQ(engine->hooks.size(), 3u);
}

TEST_F(OneClickHedgeTest, ARecordWithAValueAndACreationTimeIsFollowedByTheBalanceUpload) {
  struct Case {
    bool okex;
    double now_currency;
    std::optional<std::int64_t> created;
    Json expected;  // null: no upload
  };
  const std::vector<Case> cases = {
      {false, 1200.5, 1699990000000,
       Json{{"currency_init", "1000.0"}, {"currency_now", "1200.5"}, {"net_income", "0.0"}, {"income", "0.0"},
            {"create_time", "1699990000"}}},
      {true, 1200.5, 1699990000000,
       Json{{"currency_init", 1000.0}, {"currency_now", 1200.5}, {"net_income", 0.0}, {"income", 0.0},
            {"create_time", "1699990000"}}},
      {false, 0, 1699990000000, nullptr},
      {true, 1200.5, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    std::shared_ptr<one_click::OneClickHedge> engine;
    if (c.okex) {
      engine = ready_engine<OkexHedge>();
    } else {
      engine = ready_engine<BinanceHedge>();
    }
    const auto uploads = std::make_shared<UploadChannel>();
    engine->conn_dao = uploads;
    engine->now_currency = c.now_currency;
    engine->create_time = c.created;
    run(engine->send_info());
    drain();
    ASSERT_EQ(uploads->infos.size(), 1u) << c.okex;
    if (c.expected.is_null()) {
      EXPECT_TRUE(uploads->uploads.empty()) << c.okex << " " << c.now_currency;
      continue;
    }
    ASSERT_EQ(uploads->uploads.size(), 1u) << c.okex;
    Json upload = uploads->uploads[0];
    EXPECT_EQ(upload["method"], "uploadBalance");
    const Json data = Json::parse(upload["data"].get<std::string>());
    EXPECT_EQ(data.begin().key(), "open_ratio");
    EXPECT_EQ(data.back(), "autoInfo");
    upload.erase("method");
    upload.erase("data");
    EXPECT_EQ(upload, c.expected) << c.okex;
  }
}

TEST_F(OneClickHedgeTest, TheFundingNoticeSendsTheLineOrTheWarningAsAsked) {
  const auto engine = ready_engine<BinanceHedge>();
  for (const auto& [send_log, send_warning] : std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}) {
    channel->logs.clear();
    channel->warnings.clear();
    run(engine->send_warn(1.5, send_log, send_warning));
    drain();
    EXPECT_EQ(logs_of("fundIncome").size(), send_log ? 1u : 0u);
    EXPECT_EQ(channel->warnings.size(), send_warning ? 1u : 0u);
  }
}

TEST_F(OneClickHedgeTest, AnHourWithoutAnOperationIsWatchedInTheFirstGenerationOnly) {
  const auto first = ready_engine<BinanceHedge>();
  const auto second = ready_engine<funding::ProbeEngine>();
  const double start = *first->time_for_cal_no_open;
  EXPECT_FALSE(first->long_no_open_due(start + 3600));
  EXPECT_TRUE(first->long_no_open_due(start + 3601));
  EXPECT_FALSE(second->long_no_open_due(start + 3601));
  run(first->send_long_no_open_warn());
  drain();
  ASSERT_EQ(logs_of("longNoOpen").size(), 1u);
  ASSERT_EQ(channel->warnings.size(), 1u);
  EXPECT_EQ(channel->warnings[0].type, "longNoOpen");
  EXPECT_EQ(channel->warnings[0].data, (Json{{"is_margin", false}}));
}

TEST_F(OneClickHedgeTest, AHeldFailureOutlivesAPauseAndThePositionWarningsAreEmpty) {
  const auto engine = ready_engine<BinanceHedge>();
  engine->process_error = true;
  run(engine->start_run());
  EXPECT_TRUE(engine->core.run_state);
  EXPECT_TRUE(engine->process_error);
  engine->send_position_not_equal_warning();
  engine->send_position_equal_warning();
  engine->core.run_state = false;
  drain();
  std::vector<std::string> types;
  for (const auto& sent : channel->warnings) {
    types.push_back(sent.type);
    EXPECT_EQ(sent.data, Json::object());
  }
  EXPECT_EQ(types, (std::vector<std::string>{"autoPositionNotEqual", "autoPositionEqual"}));
}

TEST_F(OneClickHedgeTest, TheConditionNoticesShowTheSpreadAndTheRatesInPercent) {
  const auto engine = ready_engine<BinanceHedge>();
  struct Case {
    funding::Operation operation;
    const char* key;
  };
  for (const Case& c : {Case{funding::Operation::open_high, "openHighByRatioAndFund"},
                        Case{funding::Operation::close_high, "closeHighByRatioAndFund"},
                        Case{funding::Operation::open_low, "openLowByRatioAndFund"},
                        Case{funding::Operation::close_low, "closeLowByRatioAndFund"}}) {
    engine->send_for_condition(funding::Decision{c.operation, 101, 100, 0.005, 0.005, 0.0001, 0.00005});
    drain();
    const std::vector<Json> lines = logs_of(c.key);
    ASSERT_EQ(lines.size(), 1u) << c.key;
    EXPECT_EQ(lines[0]["params"],
              (Json{{"ratio", 1.0}, {"fund_ratio", 0.01}, {"ratio_limit", 0.5}, {"fund_ratio_limit", 0.005}}))
        << c.key;
  }
  // The balancing's start and end, under the leg named.
  engine->send_start_position(engine->secondary.order);
  engine->send_finish_position(engine->secondary.order);
  drain();
  ASSERT_EQ(logs_of("autoStart").size(), 1u);
  ASSERT_EQ(logs_of("autoFinish").size(), 1u);
  EXPECT_EQ(logs_of("autoStart")[0]["params"], Json::object());
}

TEST_F(OneClickHedgeTest, APriceVetoDropsTheDecisionQuietlyAndAnyOtherErrorIsTheHooks) {
  struct Case {
    std::function<void()> veto;
    bool failure;
  };
  const std::vector<Case> cases = {
      {[] { throw exceptions::log_exception::LogException(); }, false},
      {[] { throw exceptions::common_exception::CommonException({.message = "limit"}); }, false},
      {[] { throw std::runtime_error("broken"); }, true},
  };
  for (const Case& c : cases) {
    channel->logs.clear();
    const auto engine = running();
    engine->check_auto_balance_time = engine->core.clocks.wall_seconds();
    engine->veto = c.veto;
    run(engine->run_decision(funding::Decision{funding::Operation::close_high, 100.6, 100, -0.001, -0.001, 0.0,
                                               0.00005}));
    drain();
    EXPECT_TRUE(engine->hooks.empty());
    EXPECT_FALSE(engine->order_locked());
    EXPECT_EQ(engine->process_error, c.failure);
    EXPECT_EQ(logs_of("closeError").size(), c.failure ? 1u : 0u);
  }
}

TEST_F(OneClickHedgeTest, TheSecondGenerationAsksForTheThresholdsFirstAndReadsNoPercentDistance) {
  Json params = funding_params();
  params.erase("trade");
  params.erase("open_ratio");
  EXPECT_EQ(refusal_of(make_engine<funding::ProbeEngine>(params)->init(false)).get_message(), "参数open_ratio有误");
  EXPECT_EQ(refusal_of(make_engine<BinanceHedge>(params)->init(false)).get_message(), "参数trade有误");
  Json leverage = funding_params();
  leverage["decrease_leverage"] = 15;
  EXPECT_EQ(ready_engine<funding::ProbeEngine>(leverage)->decrease_ratio, 0.1);
  EXPECT_EQ(ready_engine<BinanceHedge>(leverage)->decrease_ratio, 0.15);
}

}  // namespace
