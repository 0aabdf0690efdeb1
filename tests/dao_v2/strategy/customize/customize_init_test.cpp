// The single-class strategy's start-up rules (its two versions, its TP/SL
// kinds), its start from a stored snapshot (the book, the lists, the queued
// records, order ids given as a plain list), its status record and its
// registration, which no runner's rule reaches.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao/db/db.h"
#include "dao_v2/strategy/customize/customize.h"
#include "lib/json_util.h"
#include "strategy/base_strategy_link.h"
#include "strategy/customize_strategy.h"
#include "strategy/impl_registry.h"
#include "support/single_customize_fixture.h"
#include "support/temp_dir.h"

namespace {

using lib::Json;
using support::single_customize_fixture::Customize;
using support::single_customize_fixture::refused_param;
using support::single_customize_fixture::SpotSingleFixture;
using support::single_customize_fixture::SwapSingleFixture;
namespace db = dao::db::db;
namespace single = dao_v2::strategy::customize::customize;

// Start-up tests on the spot pair. A test that wants a stored state calls store_snapshot() before
// ready(), because the path set there is what leads the start to the database file.
class CustomizeInitTest : public SpotSingleFixture {
 protected:
  void TearDown() override {
    // The path sits in the process-wide config, which outlives this fixture. Left set, it would
    // lead a later test in the same process to this test's database.
    conf::process_config::get().db_path.set(std::nullopt);
    SpotSingleFixture::TearDown();
  }
  // The local snapshot of the strategy "customize-1".
  void store_snapshot(const Json& snapshot) {
    const std::string path = (dir.path() / "local.db").string();
    auto conn = db::get_conn(path);
    // Creating the table only if missing and then emptying it leaves exactly one row, however
    // often a test stores a snapshot.
    db::execute(conn, "CREATE TABLE IF NOT EXISTS strategy (uid INTEGER, key TEXT, value TEXT)");
    db::execute(conn, "DELETE FROM strategy");
    db::execute(conn, "INSERT INTO strategy VALUES (1, 'customize-1', '" + lib::json_util::encode(snapshot, "{}") + "')");
    db::close(conn);
    // Set only after the connection is closed, so the strategy opens a file that is fully written.
    conf::process_config::get().db_path.set(path);
  }
  support::TempDir dir;
};

// Each row changes the fixture's usual parameters in one place and names the outcome. Null and
// empty versions both end as "v1", while the stop type rows, which name no version, end as "v2".
// Stop types are matched by exact case, and an empty one is refused, not taken as "none".
TEST_F(CustomizeInitTest, OnlyItsTwoVersionsAndItsTwoStopKindsStart) {
  struct Case {
    const char* name;
    Json config_fields;
    Json params_fields;
    std::string outcome;  // the refused parameter, or "accepted"
    std::string version;  // when accepted
  };
  const Case cases[] = {
      {"version v2", Json::object(), Json{{"version", "v2"}}, "accepted", "v2"},
      {"version v1", Json::object(), Json{{"version", "v1"}}, "accepted", "v1"},
      {"no version", Json::object(), Json{{"version", nullptr}}, "accepted", "v1"},
      {"empty version", Json::object(), Json{{"version", ""}}, "accepted", "v1"},
      {"the engine's v3", Json::object(), Json{{"version", "v3"}}, "version", ""},
      {"the engine's v4", Json::object(), Json{{"version", "v4"}}, "version", ""},
      {"unknown version", Json::object(), Json{{"version", "v9"}}, "version", ""},
      {"diff", Json{{"stopType", "diff"}}, Json::object(), "accepted", "v2"},
      {"ratio", Json{{"stopType", "ratio"}}, Json::object(), "accepted", "v2"},
      {"the engine's return", Json{{"stopType", "return"}}, Json::object(), "orderConfig.stopType", ""},
      {"capitals", Json{{"stopType", "DIFF"}}, Json::object(), "orderConfig.stopType", ""},
      {"empty stop type", Json{{"stopType", ""}}, Json::object(), "orderConfig.stopType", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused_param(*this, params(c.config_fields, c.params_fields)), c.outcome);
    // A refused row has no version to compare; its column is just left empty.
    if (c.outcome == "accepted") EXPECT_EQ(strategy->version, c.version);
  }
}

// The rows with two wrong settings pin the order of the checks, since only the first refusal is
// reported. With "over" 0 and "v9" the answer is "orderConfig.over"; with "v3" and an empty list
// it is "orderConfig.command"; with "v3" and a limit price it is "version". So the version is
// judged after the list's presence but before the single commands.
TEST_F(CustomizeInitTest, ItsCommandsTakeFiveActionsFourPricesThreeUnitsAndTheVersionComesAfterTheList) {
  const Json good{{"action", "enter_long"}, {"price", "market"}, {"amount", 1}, {"unitSymbol", "cont"}};
  // Puts the changed command second, behind an untouched good one, so a refusal shows that the
  // check goes past the first entry. For {"price": "limit"} the list is the good command, then the
  // same command with "limit" in place of "market". The accepted rows also show that two commands
  // with the same action may stand in one list.
  const auto with = [&good](Json changed, Json params_fields = Json::object()) {
    Json command = good;
    command.update(changed);
    return std::pair<Json, Json>{Json{{"command", Json::array({good, command})}}, std::move(params_fields)};
  };
  struct Case {
    std::string name;
    std::pair<Json, Json> fields;
    std::string outcome;  // the parameter refused with 10016, or "accepted"
  };
  std::vector<Case> cases = {
      {"limit", with(Json{{"price", "limit"}}), "orderConfig.command.price"},
      {"percent", with(Json{{"unitSymbol", "percent"}}), "orderConfig.command.unitSymbol"},
      {"usd", with(Json{{"unitSymbol", "usd"}}), "accepted"},
      {"queue", with(Json{{"price", "queue"}}), "accepted"},
      {"v3 and no list", {Json{{"command", Json::array()}}, Json{{"version", "v3"}}}, "orderConfig.command"},
      {"v3 and a limit", with(Json{{"price", "limit"}}, Json{{"version", "v3"}}), "version"},
      {"v9 and no over", {Json{{"over", 0}}, Json{{"version", "v9"}}}, "orderConfig.over"},
  };
  // These actions come with an id, so the refusal is for the action itself and not for a missing
  // id.
  for (const char* action : {"enter_long_amount", "exit_long_percent", "enter_short_amount", "exit_short_percent"}) {
    cases.push_back({action, with(Json{{"action", action}, {"id", "x"}}), "orderConfig.command.action"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused_param(*this, params(c.fields.first, c.fields.second)), c.outcome);
  }

  // A command's id, the ladder, the base types and global positions are no
  // settings of this class: a command is keyed by its action alone.
  Json command = good;
  command["id"] = "script-7";
  command["allowGlobalPositions"] = true;
  // "profitList" is deliberately a text and not a list: the start succeeds only because the field
  // is not read at all.
  auto s = ready(params(Json{{"command", Json::array({command})},
                             {"baseType", "avg"},
                             {"stopConfigType", "list"},
                             {"profitList", "no list"}}));
  ASSERT_EQ(s->order_config.size(), 1u);
  // The key is the action and an underscore with nothing behind it, although the command carried
  // the id "script-7".
  ASSERT_TRUE(s->order_config.contains("enter_long_"));
  EXPECT_FALSE(s->order_config.at("enter_long_").allow_global_positions);
  EXPECT_EQ(s->base_stop_type, "single");
  EXPECT_EQ(s->stop_config_type, "single");
  EXPECT_TRUE(s->profit_list.empty());
}

TEST_F(CustomizeInitTest, TakeProfitAndStopLossNumbersAndTheLossExitRead) {
  auto s = ready(params(Json{{"stopType", "ratio"}, {"profitNumber", 0.02}, {"lossNumber", 0.01}, {"lossExit", "1"}}));
  EXPECT_EQ(s->stop_type, "ratio");
  // The number is an optional, so this comparison also fails when no value was read.
  EXPECT_EQ(s->profit_number, 0.02);
  EXPECT_EQ(s->loss_number, 0.01);
  EXPECT_EQ(s->loss_exit, "1");

  // Same "lossExit" as above; only the zero "lossNumber" makes the difference.
  s = ready(params(Json{{"stopType", "diff"}, {"profitNumber", 0}, {"lossNumber", 0}, {"lossExit", "1"}}));
  EXPECT_FALSE(s->profit_number.has_value()) << "0 is no take-profit";
  EXPECT_FALSE(s->loss_number.has_value());
  EXPECT_EQ(s->loss_exit, "0") << "without a stop-loss the exit switch is not read";
}

// The snapshot wins because its "updateVersion" 9 is above the 5 in the parameters.
TEST_F(CustomizeInitTest, ANewerSnapshotRestoresTheBookTheListsAndTheQueuedRecords) {
  const Json order_list{{"3", Json{{"id", "3"}, {"order_id", "77"}, {"side", "bid"}, {"op", "open"}, {"sheet", 0.5}}}};
  const Json stops{{"4", Json{{"id", "4"}, {"signal_id", "s-1"}, {"side", "ask"}}}};
  const Json queued_signal{{"s-1", Json::array({Json{{"status", "4"}, {"_send_type", "signalStatus"}}})}};
  const Json queued_stop{{"s-1", Json::array({Json{{"id", "s-1"}, {"_send_type", "stopOrder"}}})}};
  // The rows come in the forms the restore must accept: figures as text, most lists as JSON
  // encoded into text, and "orderIdList" as a real array mixing a number, a text and a repeat.
  store_snapshot(Json{{"updateVersion", 9},
                      {"version", "v2"},
                      {"longPosition", "0.5"},
                      {"longOpenSheet", "0.5"},
                      {"shortPosition", "0"},
                      {"shortOpenSheet", "0"},
                      {"orderIndex", "4"},
                      {"orderList", lib::json_util::encode(order_list, "{}")},
                      {"stopOrderList", lib::json_util::encode(stops, "{}")},
                      {"orderIdList", Json::array({123, "abc", 123})},
                      {"handledSignalIds", "[\"s-1\"]"},
                      {"newSignal", lib::json_util::encode(queued_signal, "{}")},
                      {"stopCache", lib::json_util::encode(queued_stop, "{}")}});
  // The host's record is older and says "v1": the snapshot's state wins, its "v2" included.
  auto s = ready(params(Json::object(), Json{{"updateVersion", 5}, {"version", "v1"}}));
  EXPECT_EQ(s->version, "v2");
  EXPECT_DOUBLE_EQ(s->long_position, 0.5);
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 0.5);
  EXPECT_EQ(s->order_index, 4);
  // Whole objects are compared, so a field lost or changed in type on the way through the encoded
  // text fails here.
  EXPECT_EQ(s->order_list, order_list);
  EXPECT_EQ(s->stop_order_list, stops);
  EXPECT_EQ(s->new_signal_list, queued_signal);
  // The row "stopCache" comes back as update_stop_config, a member whose name does not match its
  // row.
  EXPECT_EQ(s->update_stop_config, queued_stop);
  // A plain list of ids: one entry per id, each only its id, to be resolved by the order sync.
  EXPECT_EQ(s->order_id_list, (Json{{"123", Json{{"order_id", "123"}}}, {"abc", Json{{"order_id", "abc"}}}}));
  EXPECT_TRUE(s->signal_seen(Json("s-1"))) << "a signal handled before the restart stays handled";
}

TEST_F(CustomizeInitTest, TheStatusRecordCarriesItsOwnRowsAndTheSnapshotTheQueues) {
  auto s = bare();
  s->long_position = 0.25;
  s->order_index = 3;
  s->order_id_list["9"] = Json{{"order_id", "9"}};
  s->new_signal_list["s-1"] = Json::array({Json{{"status", "4"}}});
  const Json info = run(s->get_info());
  std::vector<std::string> keys;
  for (auto& [key, value] : info.items()) keys.push_back(key);
  std::vector<std::string> expected = single::status_rows();
  // Dropping the last element relies on "finishTime" staying last in status_rows(). The comparison
  // below also depends on order, so a new row needs the same place in both.
  expected.pop_back();  // "finishTime" comes only with a finish time
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(info["longPosition"], "0.25");
  EXPECT_EQ(info["orderIndex"], "3");
  EXPECT_EQ(info["version"], "v2");

  // The stored record is built from the status record, so get_info() has to run first.
  const Json stored = run(s->update_db_data(info));
  EXPECT_EQ(lib::json_util::decode(stored["newSignal"].get<std::string>()), s->new_signal_list)
      << "the queued records are stored in either version";
  // These queues were left empty above; their rows must be there all the same.
  for (const char* key : {"stopCache", "newStop", "signalCache"}) EXPECT_TRUE(stored.contains(key)) << key;
}

TEST(CustomizeSingleRegistration, TheClassIsBuiltUnderItsModuleNameAndNoRuleChoosesIt) {
  strategy::impl_registry::ImplRegistry classes;
  strategy::customize_strategy::register_classes(classes);
  ASSERT_TRUE(classes.contains(single::CLASS_NAME));
  const Json params{{"identifier", "btcusdt:binance"}, {"strategyHash", "h1"}};
  auto built = classes.construct(single::CLASS_NAME, {.params = params, .master = nullptr, .strategy_id = Json(4)});
  // The registry hands back a link that holds the strategy, not the strategy itself, hence the two
  // casts. Each is asserted before its result is used.
  auto* link = dynamic_cast<strategy::base_strategy_link::StrategyContractLink*>(built.get());
  ASSERT_NE(link, nullptr);
  auto made = std::dynamic_pointer_cast<Customize>(link->strategy);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->process_type_name, "customize");
  EXPECT_EQ(made->send_info_interval, 10);
  EXPECT_TRUE(made->support_save_to_db);
  // The parameters name no version and nothing has been started, so this "v2" is the value after
  // construction alone.
  EXPECT_EQ(made->version, "v2");
  // Even the type "customize", equal to the class's own process_type_name, is not led to this
  // class; it can only be asked for by name.
  for (const char* type : {"spot", "swap", "future", "usdt", "coin", "customize"}) {
    EXPECT_NE(strategy::customize_strategy::choose_class(Json{{"type", type}}), std::string(single::CLASS_NAME)) << type;
  }
}

// Gives the contract pair's start-up tests their own suite name; the set-up is all the fixture's.
class CustomizeSwapInitTest : public SwapSingleFixture {};

TEST_F(CustomizeSwapInitTest, TheContractPairStartsWithBothSidesAndTheEngineChecks) {
  auto s = ready(params(Json{{"stopType", "diff"}, {"profitNumber", 10}}));
  EXPECT_EQ(s->stop_type, "diff");
  EXPECT_EQ(s->profit_number, 10);
  // An opening of the short side must be supported here, beside the long side.
  EXPECT_TRUE(run(s->check_signal_support(dao_v2::strategy::customize::SignalAction{"enter_short", false})));
  EXPECT_EQ(refused_param(*this, params(Json{{"over", 0}})), "orderConfig.over") << "the engine's checks still hold";
}

}  // namespace
