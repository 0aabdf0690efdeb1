#include "dao_v2/strategy/follow/follow_dao.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dao_v2/strategy/follow/futures_follow.h"
#include "dao_v2/strategy/follow/spot_follow.h"
#include "support/follow_fixture.h"

namespace {

using lib::Json;
using support::follow_fixture::fresh_params;

class FollowDaoParamsTest : public support::follow_fixture::FollowFixture {};

// One change to the start parameters each, and the key refused (empty: accepted).
TEST_F(FollowDaoParamsTest, EachStartCheckNamesItsKey) {
  struct Case {
    const char* key;
    Json value;  // null: the key removed
    std::string refused;
  };
  const std::vector<Case> cases = {
      {"api_key_id", nullptr, "api_key_id"},
      {"api_key_id", "", ""},
      {"followTradeType", nullptr, "followTradeType"},
      {"followTradeType", "futures", "followTradeType"},
      {"initCurrency", "abc", "initCurrency"},
      {"initCurrency", 0, "initCurrency"},
      {"followType", 1, "followType"},
      {"followType", nullptr, "followType"},
      {"openRatio", 0, "openRatio"},
      {"marginMode", "CROSS", "marginMode"},
      {"marginMode", nullptr, ""},
      {"leverage", -3, ""},
  };
  for (const Case& c : cases) {
    Json params = fresh_params();
    if (c.value.is_null()) {
      params.erase(c.key);
    } else {
      params[c.key] = c.value;
    }
    if (c.refused.empty()) {
      make_strategy(params);
      EXPECT_TRUE(run(strategy->init())) << c.key << " " << c.value;
    } else {
      EXPECT_EQ(init_refusal(params), c.refused) << c.key << " " << c.value;
    }
  }
}

TEST_F(FollowDaoParamsTest, TheLossLimitAsksForACloseType) {
  Json params = fresh_params();
  params["totalStopLoss"] = 50;
  EXPECT_EQ(init_refusal(params), "closeType");
  params["closeType"] = "later";
  EXPECT_EQ(init_refusal(params), "closeType");
  params["closeType"] = "follow";
  ready_strategy(params);
  EXPECT_EQ(strategy->close_type, std::optional<std::string>("follow"));
  // Without a limit the close type is not checked, and absent it is none.
  ready_strategy(fresh_params());
  EXPECT_EQ(strategy->close_type, std::nullopt);
}

TEST_F(FollowDaoParamsTest, TheStartStoresWhatItReadAndBuildsOneFollower) {
  Json params = fresh_params();
  params["followType"] = "2";
  params["openTrade"] = "100";
  params["openRatio"] = 0.5;
  params["requestId"] = "12.9";
  params["sellWhenStopped"] = 1;
  params["isLossClose"] = "1";
  params["leverage"] = -3;
  params["positions"] = Json{{"details", "{}"}, {"history", "{}"}};
  params["handledSignalIds"] = "[\"a\", 3, \"b\"]";
  ready_strategy(params);
  EXPECT_EQ(strategy->open_trade, Json(100.0));
  EXPECT_EQ(strategy->open_ratio, 0);
  EXPECT_EQ(strategy->request_index, 12);
  EXPECT_EQ(strategy->sell_when_stopped, "0");
  EXPECT_EQ(strategy->is_loss_close, "1");
  EXPECT_EQ(strategy->leverage, -3);
  EXPECT_EQ(strategy->start_time, std::nullopt);
  EXPECT_EQ(strategy->handled_signal_ids, (Json{"a", "b"}));
  ASSERT_TRUE(follower);
  EXPECT_EQ(follower->market, "future");
  EXPECT_EQ(strategy->futures_follow, follower);
  EXPECT_EQ(strategy->spot_follow, nullptr);
  EXPECT_EQ(follower->restored, std::vector<Json>{params["positions"]});

  params["followTradeType"] = "spot";
  params.erase("positions");
  ready_strategy(params);
  EXPECT_EQ(strategy->spot_follow, follower);
  EXPECT_EQ(strategy->futures_follow, nullptr);
  EXPECT_EQ(follower->restored, std::vector<Json>{Json()});
}

TEST_F(FollowDaoParamsTest, ThePackagesFollowerOfTheMarketIsBuilt) {
  for (const char* market : {"future", "spot"}) {
    Json params = fresh_params();
    params["followTradeType"] = market;
    make_strategy(params);
    strategy->follower_factory = nullptr;
    EXPECT_TRUE(run(strategy->init())) << market;
    if (std::string(market) == "future") {
      EXPECT_TRUE(std::dynamic_pointer_cast<dao_v2::strategy::follow::futures_follow::FuturesFollow>(
          strategy->futures_follow));
      EXPECT_EQ(strategy->spot_follow, nullptr);
    } else {
      EXPECT_TRUE(std::dynamic_pointer_cast<dao_v2::strategy::follow::spot_follow::SpotFollow>(strategy->spot_follow));
      EXPECT_EQ(strategy->futures_follow, nullptr);
    }
    EXPECT_EQ(&strategy->follower()->master, strategy.get());
  }
}

TEST_F(FollowDaoParamsTest, AResetChangesAllSixOrNothing) {
  ready_strategy();
  strategy->profit_ratio = 0.1;
  // A refused value keeps every setting, the valid ones sent with it included.
  const Json refused_cases[] = {
      Json{{"openRatio", 0}, {"lossRatio", 0.3}},
      Json{{"openTrade", -1}, {"leverage", 4}},
      Json{{"leverage", -3}, {"openRatio", 2}},
      Json{{"marginMode", "CROSS"}, {"profitRatio", 0.9}},
  };
  for (const Json& change : refused_cases) {
    const exceptions::common_exception::CommonException e = refusal_of(strategy->reset_conf(change));
    EXPECT_EQ(e.get_code(), 10016) << change;
    EXPECT_EQ(strategy->open_ratio, 0.5);
    EXPECT_EQ(strategy->leverage, 0);
    EXPECT_EQ(strategy->profit_ratio, Json(0.1));
    EXPECT_EQ(strategy->loss_ratio, Json(0.0));
  }
  // A value that is no number keeps its setting; 0 leverage is the source's.
  run(strategy->reset_conf(Json{{"openRatio", "abc"}, {"leverage", 0}, {"marginMode", "isolated"},
                                {"lossRatio", "0.2"}, {"openTrade", 30}}));
  EXPECT_EQ(strategy->open_ratio, 0.5);
  EXPECT_EQ(strategy->leverage, 0);
  EXPECT_EQ(strategy->margin_mode, "isolated");
  EXPECT_EQ(strategy->loss_ratio, Json(0.2));
  EXPECT_EQ(strategy->open_trade, Json(30.0));
  EXPECT_EQ(strategy->profit_ratio, Json(0.1));
}

}  // namespace
