// The futures policy of the DCA body on its own: the parameters it reads and
// refuses, what a planned amount is worth as an order, the stop-loss
// distance, and how opening fees wait for the close that books their share.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "dao_v2/strategy/dca/usd_future_dca.h"
#include "exceptions/common_exception.h"
#include "lib/value_text.h"

using dao_v2::strategy::dca::usd_future_dca::FuturesPolicy;
using dao_v2::strategy::dca::usd_future_dca::UsdFutureDCA;
using exceptions::common_exception::CommonException;
using lib::Json;

namespace {

std::shared_ptr<UsdFutureDCA> strategy(Json params) {
  return std::make_shared<UsdFutureDCA>(std::move(params), std::weak_ptr<dao_v2::strategy::dca::dca_body::StrategyMaster>(),
                                        Json("dca-f"));
}

// The key the parameter error names; none when the parameters were taken.
std::optional<std::string> refused_key(UsdFutureDCA& dca) {
  try {
    dca.market->read_params(dca);
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 10016);
    return e.get_params().value("param", std::string());
  }
  return std::nullopt;
}

TEST(UsdFutureDcaPolicy, ReadsTheSideAndLeverageAndRefusesABadOne) {
  struct Case {
    Json params;
    std::optional<std::string> refused;
    double leverage;
    const char* side;
  };
  const Case cases[] = {
      {Json{{"sideType", "long"}, {"leverage", "5"}, {"totalFee", -0.1}}, std::nullopt, 5, "long"},
      {Json{{"sideType", "short"}}, std::nullopt, 1, "short"},
      {Json{{"sideType", "short"}, {"leverage", "abc"}}, std::nullopt, 1, "short"},
      {Json{{"sideType", "LONG"}}, "sideType", 1, "long"},
      {Json{{"sideType", "buy"}}, "sideType", 1, "long"},
      {Json{{"leverage", 3}}, "sideType", 3, "long"},
      // A leverage the sizing and the stop-loss would multiply and divide by.
      {Json{{"sideType", "long"}, {"leverage", "0"}}, "leverage", 1, "long"},
      {Json{{"sideType", "short"}, {"leverage", -2}}, "leverage", 1, "long"},
  };
  for (const Case& c : cases) {
    auto dca = strategy(c.params);
    EXPECT_EQ(refused_key(*dca), c.refused) << lib::value_text::str(c.params);
    EXPECT_EQ(dca->futures().leverage, c.leverage) << lib::value_text::str(c.params);
    EXPECT_EQ(dca->side_type, c.side) << lib::value_text::str(c.params);
  }
  auto dca = strategy(cases[0].params);
  dca->market->read_params(*dca);
  EXPECT_EQ(dca->futures().total_fee, -0.1);
}

TEST(UsdFutureDcaPolicy, AResetNamingALeverageOfZeroOrLessIsRefused) {
  auto dca = strategy(Json{{"sideType", "long"}, {"leverage", 5}});
  dca->market->read_params(*dca);
  EXPECT_NO_THROW(dca->market->check_reset(*dca, Json{{"profitRatio", 0.02}}));
  EXPECT_NO_THROW(dca->market->check_reset(*dca, Json{{"leverage", 3}}));
  for (const Json leverage : {Json(0), Json("-1")}) {
    try {
      dca->market->check_reset(*dca, Json{{"leverage", leverage}});
      ADD_FAILURE() << leverage;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), 10016);
      EXPECT_EQ(e.get_params(), (Json{{"param", "leverage"}}));
    }
  }
}

TEST(UsdFutureDcaPolicy, V2AmountsAreMarginTimesLeverageAndV1StopsDivideByIt) {
  struct Case {
    const char* version;
    double leverage;
    double amount;
    double value;
    double loss_ratio;
    double distance;
  };
  const Case cases[] = {
      {"v2", 3, 105, 315, 0.3, 0.3},
      {"v1", 3, 105, 105, 0.3, 0.1},
      {"v2", 5, 100, 500, 0.1, 0.1},
      {"v1", 10, 10, 10, 0.3, 0.03},
  };
  for (const Case& c : cases) {
    auto dca = strategy(Json{{"sideType", "long"}, {"leverage", c.leverage}});
    dca->market->read_params(*dca);
    dca->version = c.version;
    EXPECT_DOUBLE_EQ(dca->market->order_value(*dca, c.amount), c.value) << c.version << " " << c.leverage;
    EXPECT_DOUBLE_EQ(dca->market->loss_distance(*dca, c.loss_ratio), c.distance) << c.version << " " << c.leverage;
  }
}

TEST(UsdFutureDcaPolicy, OpeningFeesWaitForTheCloseThatBooksTheirShare) {
  auto dca = strategy(Json{{"sideType", "long"}});
  dca->market->read_params(*dca);
  // The opening fee counts against the profit only when its share is closed.
  const auto opened = dca->market->book_open_fee(*dca, Json{{"currency", -0.05}});
  EXPECT_DOUBLE_EQ(opened.record, -0.05);
  EXPECT_DOUBLE_EQ(opened.to_win, 0);
  EXPECT_DOUBLE_EQ(dca->futures().total_fee, -0.05);
  // A close of 0.4 of the position with a fee of -0.02 books -0.02 of the opening fee.
  EXPECT_DOUBLE_EQ(dca->market->book_close_fee(*dca, Json{{"currency", -0.02}}, 0.4, false), -0.04);
  EXPECT_DOUBLE_EQ(dca->futures().total_fee, -0.03);
  // The last close takes all that is left.
  EXPECT_DOUBLE_EQ(dca->market->book_close_fee(*dca, Json{{"currency", -0.03}}, 1, true), -0.06);
  EXPECT_DOUBLE_EQ(dca->futures().total_fee, 0);
}

}  // namespace
