// The futures class's records, its signal filter, its unrealised result, its
// answer to the user script's request for position data, and the closable
// sizes it reads from the exchange.
#include "dao_v2/strategy/customize/futures_customize.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/customize/base_customize.h"
#include "strategy/base_strategy_link.h"
#include "strategy/customize_strategy.h"
#include "strategy/impl_registry.h"
#include "support/fake_channel.h"
#include "support/futures_customize_fixture.h"

namespace {

using lib::Json;
using support::futures_customize_fixture::HASH;
using support::futures_customize_fixture::IDENTIFIER;

using FuturesCustomizeTest = support::futures_customize_fixture::FuturesCustomizeFixture;

Json zeroed() {
  return Json{{"price", 0}, {"amount", 0}, {"sheet", 0}, {"trade", 0}, {"balance", 0}, {"fee", 0}, {"ucl", 0}};
}

TEST_F(FuturesCustomizeTest, AFreshStrategyStartsWithTwoZeroedRecordsAndAResumedOneKeepsItsOwn) {
  auto s = bare_futures();
  s->init_default_position();
  EXPECT_EQ(s->positions, (Json{{"long", zeroed()}, {"short", zeroed()}}));
  s->positions["long"]["sheet"] = 3;
  EXPECT_EQ(s->positions["short"], zeroed()) << "each side has its own record";
  EXPECT_EQ(s->default_position(), zeroed()) << "a default is never one already handed out";

  const Json saved{{"long", Json{{"sheet", 2}, {"price", 100}}}};
  s->positions = saved;
  s->init_default_position();
  EXPECT_EQ(s->positions, saved) << "a resumed book missing a side stays as it was";
}

// The host's start parameters of a "v4" strategy on the perpetual, one
// market command per base action, leverage 3 long and 2 short.
Json start_params() {
  Json commands = Json::array();
  for (const char* action : {"enter_long", "exit_long", "enter_short", "exit_short"}) {
    commands.push_back(Json{{"action", action}, {"price", "market"}, {"amount", 1}, {"unitSymbol", "cont"}});
  }
  return Json{{"identifier", IDENTIFIER},
              {"api_key_id", support::futures_customize_fixture::API_KEY},
              {"strategyHash", HASH},
              {"version", "v4"},
              {"orderConfig",
               Json{{"over", 0.01}, {"queue", 0}, {"command", commands}, {"longLeverage", 3}, {"shortLeverage", 2}}}};
}

TEST_F(FuturesCustomizeTest, StartUpOnThePerpetualGivesTheBookBothSidesOrKeepsTheOneSaved) {
  auto s = ready_futures(start_params());
  EXPECT_EQ(s->positions, (Json{{"long", zeroed()}, {"short", zeroed()}}));
  EXPECT_DOUBLE_EQ(s->long_leverage, 3);
  EXPECT_DOUBLE_EQ(s->short_leverage, 2);

  Json resumed = start_params();
  const Json saved{{"long", Json{{"price", 100.0}, {"amount", 4.0}, {"sheet", 4.0}, {"trade", 400.0}}}};
  resumed["positions"] = saved;
  resumed["longOpenSheet"] = "4";
  resumed["longPosition"] = "4";
  s = ready_futures(resumed);
  EXPECT_EQ(s->positions, saved);
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 4);
}

TEST_F(FuturesCustomizeTest, EveryActionOfTheTablePassesTheSignalFilterAndNothingElse) {
  auto s = bare_futures();
  for (const auto& [action, entry] : dao_v2::strategy::customize::default_signal_conf()) {
    EXPECT_TRUE(run(s->check_signal_support(entry))) << action;
  }
  EXPECT_FALSE(run(s->check_signal_support(dao_v2::strategy::customize::SignalAction{"exit_all", false})));
}

TEST_F(FuturesCustomizeTest, TheUnrealisedResultFollowsTheLastPriceInTheSettlementAsset) {
  struct Case {
    const char* name;
    bool coin_margined;
    std::optional<double> price;
    double long_ucl;
    double short_ucl;
  };
  // Both records hold amount 0.5 at trade 250 (coin unit) or amount 0.02 at trade 10 (currency unit),
  // and a stale ucl of 1.5.
  const Case cases[] = {
      {"coin unit: in the quote currency", false, 520, 10.0, -10.0},
      {"currency unit: in the coin", true, 520, 0.00076923, -0.00076923},
      {"currency unit below the entry", true, 480, -0.00083333, 0.00083333},
      {"no price yet: stale figures stay", false, std::nullopt, 1.5, 1.5},
      {"a price of 0 is no price", true, 0, 1.5, 1.5},
  };
  for (const Case& c : cases) {
    std::optional<Json> record;
    if (c.coin_margined) record = support::future_grid_fixture::coin_margined_record();
    auto s = bare_futures(record);
    const Json held = c.coin_margined ? Json{{"amount", 0.02}, {"trade", 10}, {"sheet", 2}, {"ucl", 1.5}}
                                      : Json{{"amount", 0.5}, {"trade", 250}, {"sheet", 0.5}, {"ucl", 1.5}};
    s->positions = Json{{"long", held}, {"short", held}};
    s->last_ticker_price = c.price;
    run(s->cal_pnl());
    EXPECT_DOUBLE_EQ(s->positions["long"]["ucl"].get<double>(), c.long_ucl) << c.name;
    EXPECT_DOUBLE_EQ(s->positions["short"]["ucl"].get<double>(), c.short_ucl) << c.name;
    EXPECT_EQ(s->positions["long"]["trade"], held["trade"]) << c.name;
  }

  auto s = bare_futures();
  s->positions = Json{{"short", Json{{"amount", 0.5}, {"trade", 250}}}};
  s->last_ticker_price = 520;
  run(s->cal_pnl());
  EXPECT_EQ(s->positions, (Json{{"short", Json{{"amount", 0.5}, {"trade", 250}, {"ucl", -10.0}}}}))
      << "a missing side is skipped, the other still computed";
}

TEST_F(FuturesCustomizeTest, TheScriptHearsBothSidesOfTheBookAndOfTheAccount) {
  struct Case {
    const char* name;
    Json positions;
    Json exchange;  // the data-access object's position cache
    Json request;
    Json long_map;
    Json short_map;
    Json id;
    Json extra;
  };
  const Json held{{"price", 190.0}, {"sheet", 4.0}};
  const Case cases[] = {
      {"both books and both exchange sides", Json{{"long", held}, {"short", zeroed()}},
       Json{{"long", Json{{"total", 4.0}, {"free", 4.0}, {"averagePrice", 190.5}}},
            {"short", Json{{"total", 0}, {"free", 0}, {"averagePrice", 0}}}},
       Json{{"id", "7"}, {"extra", "x"}}, Json{{"pt", "4.0"}, {"pa", "190.0"}, {"et", "4.0"}, {"ea", "190.5"}},
       Json{{"pt", "0"}, {"pa", "0"}, {"et", "0"}, {"ea", "0"}}, "7", "x"},
      {"no long book but a long on the account; no average price", Json{{"short", Json::object()}},
       Json{{"long", Json{{"total", 2}, {"free", 2}}}}, Json{{"id", 8}}, Json{{"et", "2"}},
       Json{{"pt", "0"}, {"pa", "0"}}, 8, ""},
      {"nothing anywhere still answers 200", Json::object(), Json::object(), Json::array(), Json::object(),
       Json::object(), "", ""},
  };
  auto s = bare_futures();
  for (const Case& c : cases) {
    channel->calls.clear();
    s->positions = c.positions;
    dao->cache_position_data = c.exchange;
    run(s->handler_script_request(channel, c.request));
    const std::vector<Json> answers = channel->data_of_type("script_request");
    ASSERT_EQ(answers.size(), 1u) << c.name;
    const Json sides{{"long", c.long_map}, {"short", c.short_map}};
    const Json expected{{"method", "response"},
                        {"code", 200},
                        {"id", c.id},
                        {"extra", c.extra},
                        {"data", Json{{"script_id", HASH}, {"positions", Json{{IDENTIFIER, sides}}}}}};
    EXPECT_EQ(answers[0], expected) << c.name;
  }
}

TEST_F(FuturesCustomizeTest, TheRemainingSizeIsOneFreshReadOfTheSide) {
  struct Case {
    const char* name;
    std::string mode;
    bool read_ok;
    std::optional<double> answer;
    std::size_t reads;
  };
  const Case cases[] = {
      {"the long side", "long", true, 3, 1},
      {"the short side, nothing free", "short", true, 0, 1},
      {"unreadable: none, no second read", "short", false, std::nullopt, 1},
      {"a position mode name is no side", "both", true, std::nullopt, 0},
  };
  auto s = bare_futures();
  for (const Case& c : cases) {
    dao->position_updates.clear();
    dao->position_ok = c.read_ok;
    dao->set_position(6, 3, 2, 0);
    const std::optional<double> left = run(s->get_left_sheet("sig-1", 100, "bid", "close", c.mode));
    EXPECT_EQ(left, c.answer) << c.name;
    EXPECT_EQ(dao->position_updates, std::vector<bool>(c.reads, true)) << c.name;
  }
}

TEST_F(FuturesCustomizeTest, ACloseAllTakesTheWholeFreeSizeAndReadsTwiceBeforeGivingUp) {
  auto s = bare_futures();
  dao->set_position(6, 3.5, 2, 2);
  const auto size = run(s->get_close_all_sheet("sig-1", 100, "ask", "close", "long"));
  EXPECT_TRUE(size.status);
  EXPECT_EQ(size.sheet, 3.5);
  EXPECT_EQ(dao->position_updates.size(), 1u);

  dao->position_updates.clear();
  dao->position_results = {false};
  const auto second = run(s->get_close_all_sheet("sig-1", 100, "bid", "close", "short"));
  EXPECT_TRUE(second.status);
  EXPECT_EQ(second.sheet, 2);
  EXPECT_EQ(dao->position_updates, (std::vector<bool>{true, true})) << "the second read comes at once";

  dao->position_updates.clear();
  const auto no_side = run(s->get_close_all_sheet("sig-1", 100, "bid", "close", "dual"));
  EXPECT_FALSE(no_side.status);
  EXPECT_TRUE(dao->position_updates.empty());
}

TEST_F(FuturesCustomizeTest, ACloseAllWithNothingToCloseIsRefusedWithItsOutcomeAndNotice) {
  struct Case {
    const char* name;
    std::deque<bool> reads;
    double free_short;
    const char* log_key;
  };
  const Case cases[] = {
      {"both reads fail", {false, false}, 2, "customizePositionError"},
      {"nothing free on the side", {true}, 0, "customizeMarketPositionNotEnough"},
  };
  auto s = bare_futures();
  for (const Case& c : cases) {
    s->new_signal_list = Json::object();
    channel->warnings.clear();
    dao->position_updates.clear();
    dao->position_results = c.reads;
    dao->set_position(0, 0, 2, c.free_short);
    const auto size = run(s->get_close_all_sheet("sig-1", 101.5, "bid", "close", "short"));
    EXPECT_FALSE(size.status) << c.name;
    EXPECT_EQ(size.sheet, std::nullopt) << c.name;
    EXPECT_EQ(dao->position_updates.size(), c.reads.size()) << c.name;
    const Json records = s->new_signal_list.value("sig-1", Json::array());
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0]["log_key"], c.log_key) << c.name;
    EXPECT_EQ(records[0]["status"], "4") << c.name;
    EXPECT_EQ(records[0]["type"], "1") << c.name;
    EXPECT_EQ(records[0]["action"], "EXIT_SHORT") << c.name;
    ASSERT_EQ(channel->warnings.size(), 1u) << c.name;
    const Json notice = channel->warnings[0].data;
    EXPECT_EQ(notice["warningStatus"], "fail") << c.name;
    EXPECT_EQ(notice["params"]["log_key"], c.log_key) << c.name;
    EXPECT_EQ(notice["params"]["amount"], "0") << c.name;
  }
}

TEST(FuturesCustomizeRegistration, TheRunnerBuildsTheFuturesClassWithItsRunnerAsChannel) {
  strategy::impl_registry::ImplRegistry classes;
  strategy::customize_strategy::register_classes(classes);
  ASSERT_TRUE(classes.contains(strategy::customize_strategy::FUTURES_CUSTOMIZE));
  const Json params{{"identifier", IDENTIFIER}, {"strategyHash", HASH}};
  auto built = classes.construct(std::string(strategy::customize_strategy::FUTURES_CUSTOMIZE),
                                 {.params = params, .master = nullptr, .strategy_id = Json("customize-7")});
  auto* link = dynamic_cast<strategy::base_strategy_link::StrategyContractLink*>(built.get());
  ASSERT_NE(link, nullptr);
  auto made = std::dynamic_pointer_cast<support::futures_customize_fixture::FuturesCustomize>(link->strategy);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->params, params);
  EXPECT_EQ(made->strategy_id, "customize-7");
  auto channel = std::make_shared<support::FakeChannel>();
  classes.bind_channel(std::string(strategy::customize_strategy::FUTURES_CUSTOMIZE), *built, channel);
  EXPECT_EQ(made->conn_dao.lock(), channel);
}

}  // namespace
