// The spot class's long record, its unrealised profit, its signal filter and
// its answer to the user script's request for position data.
#include "dao_v2/strategy/customize/spot_customize.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "dao_v2/strategy/customize/base_customize.h"
#include "support/spot_customize_fixture.h"

namespace {

using lib::Json;
using support::spot_customize_fixture::HASH;
using support::spot_customize_fixture::IDENTIFIER;

using SpotCustomizeRecordTest = support::spot_customize_fixture::SpotCustomizeFixture;

TEST_F(SpotCustomizeRecordTest, AFreshStrategyStartsWithOneZeroedLongRecordAndEachDefaultIsItsOwn) {
  auto s = bare_spot();
  s->init_default_position();
  const Json zeroed{{"price", 0}, {"amount", 0},   {"sheet", 0},        {"trade", 0},
                    {"balance", 0}, {"coin_fee", 0}, {"currency_fee", 0}, {"ucl", 0}};
  EXPECT_EQ(s->positions, (Json{{"long", zeroed}}));
  // Integer zeros: the script sees "0", not "0.0".
  EXPECT_TRUE(s->positions["long"]["sheet"].is_number_integer());

  Json first = s->default_position();
  const Json second = s->default_position();
  first["amount"] = 3;
  EXPECT_EQ(second, zeroed);
  EXPECT_EQ(s->positions["long"], zeroed);
}

TEST_F(SpotCustomizeRecordTest, AResumedStrategyKeepsWhatItSaved) {
  struct Case {
    const char* name;
    Json saved;
    Json expected;
  };
  auto s = bare_spot();
  const Json zeroed = s->default_position();
  const Json held{{"price", 9}, {"amount", 2}, {"sheet", 2}};
  const Case cases[] = {
      {"an empty map gets a fresh record", Json::object(), Json{{"long", zeroed}}},
      {"a saved long record stays", Json{{"long", held}}, Json{{"long", held}}},
      {"a map without long stays without it", Json{{"short", held}}, Json{{"short", held}}},
      {"a value that is no map is replaced", Json::array(), Json{{"long", zeroed}}},
  };
  for (const Case& c : cases) {
    s->positions = c.saved;
    s->init_default_position();
    EXPECT_EQ(s->positions, c.expected) << c.name;
  }
}

TEST_F(SpotCustomizeRecordTest, TheUnrealisedProfitFollowsTheLastPriceOnly) {
  struct Case {
    const char* name;
    std::optional<double> last;
    Json positions;
    Json expected;
  };
  const Json record{{"price", 2.25}, {"amount", 4}, {"sheet", 4}, {"trade", 9}, {"ucl", 7}};
  Json priced = record;
  priced["ucl"] = 1.0;
  Json at_zero = record;
  at_zero["ucl"] = -9.0;
  const Case cases[] = {
      {"amount x last - trade", 2.5, Json{{"long", record}}, Json{{"long", priced}}},
      {"a last price of 0 is a price", 0.0, Json{{"long", record}}, Json{{"long", at_zero}}},
      {"no last price yet", std::nullopt, Json{{"long", record}}, Json{{"long", record}}},
      {"no long record is made", 2.5, Json::object(), Json::object()},
  };
  auto s = bare_spot();
  for (const Case& c : cases) {
    s->last_ticker_price = c.last;
    s->positions = c.positions;
    run(s->cal_pnl());
    EXPECT_EQ(s->positions, c.expected) << c.name;
  }
  // Rounded to the asset places, ties to even of the stored value.
  s->last_ticker_price = 0.1;
  s->positions = Json{{"long", Json{{"amount", 3}, {"trade", 0.1}}}};
  run(s->cal_pnl());
  EXPECT_EQ(s->positions["long"]["ucl"], 0.2);
}

TEST_F(SpotCustomizeRecordTest, OnlyTheLongActionsAndTheCancelPassTheSignalFilter) {
  auto s = bare_spot();
  const std::set<std::string> accepted{"enter_long",        "enter_long_amount", "enter_long_percent",
                                       "exit_long",         "exit_long_amount",  "exit_long_percent",
                                       "cancel_all_orders"};
  for (const auto& [action, entry] : dao_v2::strategy::customize::default_signal_conf()) {
    EXPECT_EQ(run(s->check_signal_support(entry)), accepted.contains(action)) << action;
  }
}

TEST_F(SpotCustomizeRecordTest, TheScriptHearsTheRecordAndTheCoinHeldOnTheAccount) {
  struct Case {
    const char* name;
    Json positions;
    std::optional<double> coin_total;  // none: the account holds no record of the coin
    Json request;
    Json long_map;
    Json id;
    Json extra;
  };
  const Json zeroed{{"price", 0}, {"amount", 0}, {"sheet", 0}};
  const Json held{{"price", 9.5}, {"amount", 2}, {"sheet", 1.998}};
  const Case cases[] = {
      {"a fresh record", Json{{"long", zeroed}}, 0.5, Json{{"id", "7"}, {"extra", "x"}},
       Json{{"pt", "0"}, {"pa", "0"}, {"et", "0.5"}}, "7", "x"},
      {"a record with coins", Json{{"long", held}}, 2.0, Json{{"id", 8}, {"extra", Json{{"k", 1}}}},
       Json{{"pt", "1.998"}, {"pa", "9.5"}, {"et", "2.0"}}, 8, Json{{"k", 1}}},
      {"no coin record: no et", Json{{"long", zeroed}}, std::nullopt, Json{{"id", "9"}},
       Json{{"pt", "0"}, {"pa", "0"}}, "9", ""},
      {"a record without its keys counts 0", Json{{"long", Json::object()}}, std::nullopt, Json::object(),
       Json{{"pt", "0"}, {"pa", "0"}}, "", ""},
      {"no long record: nothing, even with coins", Json{{"short", held}}, 0.5, Json::object(), Json::object(), "",
       ""},
  };
  auto s = bare_spot();
  for (const Case& c : cases) {
    channel->calls.clear();
    s->positions = c.positions;
    if (c.coin_total) {
      set_free_balance(100, *c.coin_total);
    } else {
      dao->cache_balance_data.erase("btc");
    }
    run(s->handler_script_request(channel, c.request));
    const std::vector<Json> answers = channel->requests_of("script_request");
    ASSERT_EQ(answers.size(), 1u) << c.name;
    const Json pair{{"long", c.long_map}, {"short", Json::object()}};
    const Json expected{{"method", "response"},
                        {"code", 200},
                        {"id", c.id},
                        {"extra", c.extra},
                        {"data", Json{{"script_id", HASH}, {"positions", Json{{IDENTIFIER, pair}}}}}};
    EXPECT_EQ(answers[0], expected) << c.name;
    // The request does not change the record.
    EXPECT_EQ(s->positions, c.positions) << c.name;
  }
}

TEST_F(SpotCustomizeRecordTest, TheScriptHearsTheRecordAsItWasWhenAskedThoughACloseReplacesIt) {
  auto s = bare_spot();
  s->positions = Json{{"long", Json{{"price", 9.5}, {"amount", 2}, {"sheet", 1.998}}}};
  set_free_balance(100, 2);
  // The balance read is where the strategy waits; a close books meanwhile.
  dao->on_balance_update = [&](bool) { s->positions["long"] = s->default_position(); };
  run(s->handler_script_request(channel, Json{{"id", "1"}}));
  ASSERT_FALSE(dao->balance_updates.empty());
  const std::vector<Json> answers = channel->requests_of("script_request");
  ASSERT_EQ(answers.size(), 1u);
  const Json long_map = answers[0]["data"]["positions"][IDENTIFIER]["long"];
  EXPECT_EQ(long_map, (Json{{"pt", "1.998"}, {"pa", "9.5"}, {"et", "2.0"}}));
}

}  // namespace
