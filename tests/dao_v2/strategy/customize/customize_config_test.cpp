// The readers of "orderConfig" by the start-up rules: each bad value is the
// parameter error of its own name, and what passes is read as the engine uses it.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "dao_v2/strategy/customize/base_customize.h"
#include "dao_v2/strategy/customize/customize_config.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"

namespace {

using dao_v2::strategy::customize::default_signal_conf;
using dao_v2::strategy::customize::read_command_table;
using dao_v2::strategy::customize::read_leverage;
using dao_v2::strategy::customize::read_multi_entry;
using dao_v2::strategy::customize::read_profit_list;
using dao_v2::strategy::customize::read_version;
using exceptions::common_exception::CommonException;
using lib::Json;

// The name of the parameter error `read` raises; none when it raises nothing.
template <class Read>
std::optional<std::string> refused_name(Read read) {
  try {
    read();
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 10016);
    return e.get_params().value("param", Json()).get<std::string>();
  }
  return std::nullopt;
}

Json command(Json fields) {
  Json entry{{"action", "enter_long"}, {"price", "market"}, {"amount", 10}, {"unitSymbol", "usd"}};
  for (auto& [key, value] : fields.items()) entry[key] = value;
  return entry;
}

TEST(CustomizeConfigTest, VersionAndLeverage) {
  EXPECT_EQ(read_version(nullptr), "v1");
  EXPECT_EQ(read_version(""), "v1");
  EXPECT_EQ(read_version("v4"), "v4");
  EXPECT_EQ(refused_name([] { read_version("V2"); }), "version");
  EXPECT_EQ(refused_name([] { read_version(2); }), "version");

  EXPECT_EQ(read_leverage(nullptr, 1, "orderConfig.longLeverage"), 1);
  EXPECT_EQ(read_leverage("abc", 3, "orderConfig.longLeverage"), 3);
  EXPECT_EQ(read_leverage("20", 1, "orderConfig.longLeverage"), 20);
  // A leverage every limit and level divides by may not be 0 or less.
  EXPECT_EQ(refused_name([] { read_leverage(0, 1, "orderConfig.longLeverage"); }), "orderConfig.longLeverage");
  EXPECT_EQ(refused_name([] { read_leverage(-2, 1, "orderConfig.shortLeverage"); }), "orderConfig.shortLeverage");
}

TEST(CustomizeConfigTest, MultiEntry) {
  EXPECT_TRUE(read_multi_entry(true));
  EXPECT_TRUE(read_multi_entry("true"));
  EXPECT_TRUE(read_multi_entry(1));
  EXPECT_FALSE(read_multi_entry("false"));
  EXPECT_FALSE(read_multi_entry(0));
  EXPECT_EQ(refused_name([] { read_multi_entry("yes"); }), "orderConfig.multiEntry");
  EXPECT_EQ(refused_name([] { read_multi_entry(nullptr); }), "orderConfig.multiEntry");
}

TEST(CustomizeConfigTest, CommandsAreKeyedByActionKeyAndId) {
  const auto table = read_command_table(
      Json::array({command({{"action", "Enter_Long"}, {"allowGlobalPositions", "true"}}),
                   command({{"action", "exit_long_amount"}, {"id", "X"}, {"price", "limit"}, {"amount", "2.5"},
                            {"unitSymbol", "coin"}}),
                   command({{"action", "exit_short"}, {"id", 7}, {"allowGlobalPositions", "True"}}),
                   // The same key as the first: the later command wins.
                   command({{"action", "ENTER_LONG"}, {"amount", 3}, {"allowGlobalPositions", true}})}),
      default_signal_conf());
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table.at("enter_long_").amount, 3);
  EXPECT_TRUE(table.at("enter_long_").allow_global_positions);
  EXPECT_EQ(table.at("exit_long_X").price, "limit");
  EXPECT_EQ(table.at("exit_long_X").amount, 2.5);
  EXPECT_EQ(table.at("exit_long_X").unit_symbol, "coin");
  EXPECT_FALSE(table.at("exit_short_7").allow_global_positions);
}

TEST(CustomizeConfigTest, EachBadCommandValueHasItsName) {
  struct Case {
    Json list;
    std::string name;
  };
  const Case cases[] = {
      {nullptr, "orderConfig.command"},
      {Json::array(), "orderConfig.command"},
      {Json::object(), "orderConfig.command"},
      {Json::array({"enter_long"}), "orderConfig.command"},
      {Json::array({command({{"action", nullptr}})}), "orderConfig.command.action"},
      {Json::array({command({{"action", "buy"}})}), "orderConfig.command.action"},
      {Json::array({command({{"price", "maker"}})}), "orderConfig.command.price"},
      {Json::array({command({{"amount", "0"}})}), "orderConfig.command.amount"},
      {Json::array({command({{"unitSymbol", "USD"}})}), "orderConfig.command.unitSymbol"},
      {Json::array({command({{"action", "exit_long_amount"}})}), "orderConfig.command.id"},
      // A good first command does not save a bad second one.
      {Json::array({command({}), command({{"price", nullptr}})}), "orderConfig.command.price"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refused_name([&] { read_command_table(c.list, default_signal_conf()); }), c.name) << c.list.dump();
  }
  // cancel_all_orders needs a price type, an amount and a unit like any other.
  EXPECT_EQ(refused_name([] {
              read_command_table(Json::array({command({{"action", "cancel_all_orders"}, {"amount", 0}})}),
                                 default_signal_conf());
            }),
            "orderConfig.command.amount");
}

TEST(CustomizeConfigTest, Ladder) {
  EXPECT_EQ(read_profit_list(Json::array()), Json::array());
  const Json levels = read_profit_list(Json::array({Json{{"profitNumber", 0.05}},
                                                    Json{{"profitNumber", "0.1"}, {"lossNumber", 0.02},
                                                         {"positionRatio", 0.5}},
                                                    Json{{"lossNumber", -1}, {"positionRatio", 0.5}}}));
  EXPECT_EQ(levels, Json::parse(R"([{"profit":0.05,"positionRatio":0.0},
                                    {"profit":0.1,"loss":0.02,"positionRatio":0.5},
                                    {"positionRatio":0.5}])"));
  const Json bad[] = {nullptr, Json::object(), Json::array({"x"}), Json::array({Json{{"positionRatio", 1.2}}}),
                      Json::array({Json{{"positionRatio", 0.5}}, Json{{"positionRatio", 0.6}}})};
  for (const Json& list : bad) {
    EXPECT_EQ(refused_name([&] { read_profit_list(list); }), "orderConfig.profitList") << list.dump();
  }
}

}  // namespace
