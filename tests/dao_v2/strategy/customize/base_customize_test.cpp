// The strategy object: what construction sets, the action table each object
// owns, and the base forms of the market hooks, which trade nothing.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/customize_fixture.h"

namespace {

using dao_v2::strategy::customize::BaseCustomize;
using dao_v2::strategy::customize::SignalAction;
using lib::Json;
using support::customize_fixture::CustomizeFixture;

class ObjectTest : public CustomizeFixture {};

TEST_F(ObjectTest, ConstructionValues) {
  const auto made = std::make_shared<BaseCustomize>(Json::object(), runner);
  EXPECT_EQ(made->version, "v2");
  EXPECT_EQ(made->position_type, "both");
  EXPECT_EQ(made->cal_position, "0");
  EXPECT_DOUBLE_EQ(made->over_price_ratio, 0.01);
  EXPECT_EQ(made->max_entry_number, 1);
  EXPECT_DOUBLE_EQ(made->long_leverage, 1);
  EXPECT_DOUBLE_EQ(made->short_leverage, 1);
  EXPECT_TRUE(made->positions.empty());
  EXPECT_TRUE(made->order_list.empty());
  EXPECT_TRUE(made->stop_order_list.empty());
  EXPECT_EQ(made->send_info_interval, 10);
  EXPECT_EQ(made->process_type_name, "customize");
  EXPECT_EQ(made->request_origin, "quant:customize");
  EXPECT_TRUE(made->support_save_to_db);
  EXPECT_EQ(made->signal_conf.size(), 13u);
}

TEST_F(ObjectTest, EachObjectOwnsItsTableAndQueues) {
  const auto first = std::make_shared<BaseCustomize>(Json::object(), runner);
  const auto second = std::make_shared<BaseCustomize>(Json::object(), runner);
  first->signal_conf.erase("enter_long");
  first->signal_list.push_back("x");
  first->order_list["1"] = Json::object();
  EXPECT_EQ(second->signal_conf.count("enter_long"), 1u);
  EXPECT_TRUE(second->signal_list.empty());
  EXPECT_TRUE(second->order_list.empty());
}

TEST_F(ObjectTest, ActionTable) {
  const auto made = std::make_shared<BaseCustomize>(Json::object(), runner);
  const auto at = [&made](const std::string& action) { return made->signal_conf.at(action); };
  EXPECT_EQ(at("enter_long_amount").key, "enter_long");
  EXPECT_TRUE(at("enter_long_amount").id);
  EXPECT_EQ(at("exit_short_percent").key, "exit_short");
  EXPECT_TRUE(at("exit_short_percent").id);
  EXPECT_EQ(at("exit_long").key, "exit_long");
  EXPECT_FALSE(at("exit_long").id);
  EXPECT_FALSE(at("cancel_all_orders").id);
}

TEST_F(ObjectTest, BaseHooksRefuseOrPassThrough) {
  const auto made = std::make_shared<BaseCustomize>(Json::object(), runner);
  const auto enough = run(made->check_position_enough(100, "ask", 1, "s1"));
  EXPECT_FALSE(enough.status);
  EXPECT_TRUE(enough.info_key.is_null());
  EXPECT_FALSE(enough.use_sheet.has_value());
  const auto size = run(made->get_order_sheet_and_trade("cont", 1, 100, "bid", "s1", "enter_long", "open"));
  EXPECT_FALSE(size.status);
  EXPECT_FALSE(size.sheet.has_value());
  EXPECT_FALSE(run(made->get_close_all_sheet("s1", 100, "ask", "close", "long")).status);
  EXPECT_DOUBLE_EQ(run(made->adjust_order_sheet(100, 2.5, "ask")), 2.5);
  EXPECT_DOUBLE_EQ(run(made->get_close_sheet(true, 1.5, 100)), 1.5);
  EXPECT_TRUE(run(made->check_signal_support(SignalAction{"exit_short", false})));
  EXPECT_FALSE(run(made->get_left_sheet("s1", 100, "ask", "close", "long")).has_value());
  EXPECT_EQ(made->default_position(), Json::object());
  made->init_default_position();
  EXPECT_TRUE(made->positions.empty());
}

}  // namespace
