// The take-profit and stop-loss watch: which record a pass closes, at which
// observed price, from the latest price and the candles since the record was
// made; followed through the close to the order it places.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/market_cache.h"
#include "dao_v2/strategy/signal/signal_order_spot.h"
#include "support/signal_variant_fixture.h"

namespace {

using dao_v2::exchange::market_cache::ServerKlineCandle;
using dao_v2::strategy::signal::signal_order_spot::SignalOrderSpot;
using lib::Json;
using support::signal_variant_fixture::SignalVariantFixture;
using support::spot_grid_fixture::IDENTIFIER;
using support::spot_grid_fixture::START;

constexpr double MADE = START - 10;  // when the watched records were made

struct Candle {
  double at;  // seconds after the record was made
  std::optional<double> high, low;
};

class SignalWatch : public SignalVariantFixture {
 protected:
  void set_market(double last, double last_at, const std::vector<Candle>& candles) {
    push_ticker(last, (MADE + last_at) * 1000);
    std::vector<ServerKlineCandle> list;
    for (const Candle& c : candles) {
      ServerKlineCandle candle;
      candle.check_time = static_cast<std::int64_t>(MADE + c.at);
      candle.high = c.high;
      candle.low = c.low;
      candle.close = 0;  // no close: the candles move the range only
      list.push_back(candle);
    }
    market().set_kline_cache(IDENTIFIER, list, static_cast<std::int64_t>(START), 0);
  }
  // The warning keys the closes sent, in order.
  std::vector<std::string> closes() const {
    std::vector<std::string> out;
    for (const auto& sent : channel->warnings) out.push_back(sent.data.value("warningKey", ""));
    return out;
  }
};

TEST_F(SignalWatch, APassClosesAtTheObservedPriceThatReachedTheLevel) {
  struct Case {
    const char* name;
    std::string side;
    double last, last_at;
    std::vector<Candle> candles;
    std::optional<std::string> warning;  // none: nothing closed
    double placed_price = 0;             // observed price x 0.997 for a sell, x 1.003 for a buy
  };
  const std::vector<Case> cases = {
      {"a candle high beyond the take-profit", "bid", 100, 5, {{5, 111, 89}}, "takeProfitSuccess", 110.67},
      {"the newer latest price first", "bid", 112, 5, {{5, 111, 99}}, "takeProfitSuccess", 111.66},
      {"take-profit before stop-loss", "bid", 100, 5, {{3, 111, 95}, {6, 105, 89}}, "takeProfitSuccess", 110.67},
      {"the latest price down to the stop-loss", "bid", 89, 5, {}, "stopLossSuccess", 88.73},
      {"nothing since the record was made", "bid", 120, 0, {{0, 130, 50}}, std::nullopt},
      {"a candle low of 0 is no price", "bid", 100, 5, {{5, 101, 0}}, std::nullopt},
      {"a latest price of 0 is no price", "bid", 0, 5, {}, std::nullopt},
      {"a candle without bounds", "bid", 100, 5, {{5, std::nullopt, std::nullopt}}, std::nullopt},
      {"short: take-profit below", "ask", 89, 5, {}, "takeProfitSuccess", 89.27},
      {"short: stop-loss by a candle high", "ask", 100, 5, {{2, 111, 95}}, "stopLossSuccess", 111.33},
      {"another side is never reached", "long", 200, 5, {{5, 300, 1}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel->warnings.clear();
    dao->placed.clear();
    auto s = bare_spot<SignalOrderSpot>();
    s->multi_trigger = 1;
    const bool long_side = c.side == "bid";
    s->stop_loss_list["1"] = watch_record("1", c.side, long_side ? 110 : 90, long_side ? 90 : 110);
    set_market(c.last, c.last_at, c.candles);
    run(s->check_stop_loss());
    if (!c.warning) {
      EXPECT_TRUE(dao->placed.empty());
      EXPECT_EQ(s->stop_loss_list["1"]["status"], "0");
      continue;
    }
    EXPECT_EQ(closes(), std::vector<std::string>{*c.warning});
    ASSERT_EQ(dao->placed.size(), 1u);
    EXPECT_DOUBLE_EQ(dao->placed[0].price.get<double>(), c.placed_price);
    EXPECT_FALSE(s->stop_loss_list.contains("1"));
  }
}

TEST_F(SignalWatch, OnePassClosesOneRecordAndPassesOverThoseNotWatching) {
  auto s = bare_spot<SignalOrderSpot>();
  s->multi_trigger = 1;
  Json numeric_status = watch_record("1", "bid", 110, 90);
  numeric_status["status"] = 0;  // restored as a number: not a watching record
  Json without_side = watch_record("2", "bid", 110, 90);
  without_side.erase("side");  // the strategy's side stands in
  s->stop_loss_list["1"] = numeric_status;
  s->stop_loss_list["2"] = without_side;
  s->stop_loss_list["3"] = watch_record("3", "bid", 110, 90);
  set_market(120, 5, {});
  run(s->check_stop_loss());
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(s->stop_loss_list.size(), 2u);
  EXPECT_TRUE(s->stop_loss_list.contains("1"));
  EXPECT_TRUE(s->stop_loss_list.contains("3"));
  run(s->check_stop_loss());
  EXPECT_EQ(dao->placed.size(), 2u);
  EXPECT_EQ(s->stop_loss_list.size(), 1u);
  run(s->check_stop_loss());
  EXPECT_EQ(dao->placed.size(), 2u);
}

TEST_F(SignalWatch, AnEmptyListAsksTheMarketNothing) {
  auto s = bare_spot<SignalOrderSpot>();
  set_market(120, 5, {});
  run(s->check_stop_loss());
  EXPECT_FALSE(s->last_ticker_price.has_value());
}

TEST_F(SignalWatch, TheRelayIsAskedForCandlesOnceAMinute) {
  // Every pass of the price reporter and of the watch refreshes the market;
  // the relay's candles come one a minute, so asking more often only costs.
  ready_signal();
  dao->on_server_kline = [this](const Json&) {
    const auto minute = static_cast<std::int64_t>(time.now()) / 60 * 60;
    return Json{{"body", Json::array({Json{{"time", minute}, {"high", 101}, {"low", 99}, {"close", 100}}})}};
  };
  for (int pass = 0; pass < 2 * 150; ++pass) {
    run(signal->update_price_data());
    advance(0.5);
  }
  const std::vector<double> fetched = dao->times("server_kline");
  ASSERT_GE(fetched.size(), 2u);
  for (std::size_t i = 1; i < fetched.size(); ++i) {
    EXPECT_GE(fetched[i] - fetched[i - 1], 60) << "fetch " << i;
    EXPECT_LE(fetched[i] - fetched[i - 1], 61) << "fetch " << i;
  }
  ASSERT_EQ(signal->last_kline_data.size(), 1u);
  EXPECT_EQ(signal->last_kline_data[0]["high"], 101);
}

}  // namespace
