#include <gtest/gtest.h>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "support/spot_dca_fixture.h"

namespace {

using lib::Json;

class BaseDcaDefaults : public support::spot_dca_fixture::SpotDcaFixture {};

// What every Part reads before init_conf overwrites it: a fresh strategy has
// no round under way and its own containers.
TEST_F(BaseDcaDefaults, AFreshStrategyHasNoRoundAndItsOwnState) {
  auto first = make_dca();
  auto second = make_dca();
  first->orders["1"] = Json::object();
  first->signal_list.push_back("s");
  first->check_code_list.push_back(1);
  for (const auto& s : {second}) {
    EXPECT_EQ(s->process_type_name, "dca");
    EXPECT_EQ(s->request_origin, "quant:dca");
    EXPECT_EQ(s->max_retry_number, 20);
    EXPECT_TRUE(s->orders.empty());
    EXPECT_TRUE(s->finish_orders.empty());
    EXPECT_TRUE(s->signal_list.empty());
    EXPECT_TRUE(s->open_order_id.is_null());
    EXPECT_TRUE(s->order_profit_id.is_null());
    EXPECT_EQ(s->open_index, 1);
    EXPECT_EQ(s->finish_number, 0);
    EXPECT_EQ(s->request_index, 0);
    EXPECT_EQ(s->send_info_interval, 300);
    EXPECT_TRUE(s->send_info_lock_for_all);
    EXPECT_EQ(s->side_type, "long");
    EXPECT_EQ(s->signal_price, -1);
    EXPECT_EQ(s->min_order_number, 20);
    EXPECT_EQ(s->max_order_number, 20);
    EXPECT_EQ(s->alter_interval, 3600);
    EXPECT_EQ(s->total_coin_fee, 0);
    EXPECT_EQ(s->total_currency_fee, 0);
    EXPECT_EQ(s->check_code_list, Json::parse(R"([10000, "10004", 10004, "10020", 10020, "20004", 20004])"));
  }
}

// The strategy clock is the exchange's time of the data-access object, cut to whole seconds.
TEST_F(BaseDcaDefaults, TheStrategyClockIsWholeSeconds) {
  make_dca();
  dca->one_dao = dao;
  advance(0.75);
  EXPECT_EQ(run(dca->get_now_time()), static_cast<std::int64_t>(support::spot_dca_fixture::START));
}

}  // namespace
