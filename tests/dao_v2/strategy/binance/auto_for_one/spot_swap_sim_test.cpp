// The USDT spot-swap funding hedge on the simulated Binance spot and USD-M
// venues, through the real order objects and data-access objects and a
// runner double: the leverage set at the venue, the switch from isolated to
// cross margin, the swap share moved to the futures wallet and the "autoInfo"
// record, a spot account short of the investment, the "autoRatio" report once
// the funding feed has a rate, the return of funds to spot after a
// close-and-exit, and a raise past the limit of the investment refused.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao/coin.h"
#include "support/funding_engine_fixture.h"
#include "support/sim_channel.h"
#include "support/sim_exchange.h"

namespace {

using dao_v2::strategy::binance::auto_for_one::hedging_positive_spot_swap_usdt::HedgingPositiveSpotSwapUsdt;
using lib::Json;
using support::SimExchange;
using support::SimPair;
using support::funding_engine_fixture::funding_params;
using support::funding_engine_fixture::SPOT_ID;
using support::funding_engine_fixture::SWAP_ID;

// Runs the hedge against one in-memory venue shared by both legs, so a test can compare the
// hedge's own figures with the wallets, margin mode and leverage the venue ends up holding. The
// fixture prepares the venue first, on_venue() then builds and initialises a hedge, and set_up()
// performs the venue changes. Most tests drive single steps by hand, while the whole-run test lets
// start() do the sequence. What the hedge sends is read back from the channel the simulator
// answers on.
constexpr const char* KEY = "key-1";

SimPair spot_pair() {
  SimPair pair;
  pair.identifier = SPOT_ID;
  pair.symbol = "BTCUSDT";
  pair.coin = "BTC";
  pair.currency = "USDT";
  pair.amount_precision = 5;
  pair.amount_min = 0.0001;
  return pair;
}

// Copying the spot pair keeps symbol, coin and currency the same on both legs. The swap's amounts
// are coarser, 3 places against 5, and its funding rate is the figure the ratio test expects to
// read back.
SimPair swap_pair() {
  SimPair pair = spot_pair();
  pair.identifier = SWAP_ID;
  pair.trade_type = "swap";
  pair.amount_precision = 3;
  pair.amount_min = 0.001;
  pair.funding_rate = 0.0003;
  return pair;
}

class SpotSwapSimTest : public support::funding_engine_fixture::FundingEngineFixture {
 protected:
  void SetUp() override {
    FundingEngineFixture::SetUp();
    SimExchange::Options options;
    // The venue runs on the fixture's clock, in milliseconds, so advancing the test moves both
    // together. Rounding keeps a fractional second from losing a millisecond to truncation.
    options.clock = [this] { return static_cast<std::int64_t>(std::llround(time.now() * 1000)); };
    sim = std::make_unique<SimExchange>(options);
    sim->add_pair(spot_pair());
    sim->add_pair(swap_pair());
    sim->set_price(SPOT_ID, 30000);
    sim->set_price(SWAP_ID, 30010);
    // Exactly the 1000 the hedge invests, so one unit less is already a shortage.
    sim->set_balance("USDT", 1000, KEY);
    sim->set_futures_balance("USDT", 0, KEY);
    // Leverage 10 and isolated margin both differ from what the set-up must leave behind, so the
    // later checks prove a real change.
    sim->set_leverage(SWAP_ID, 10, KEY);
    sim->set_isolated(SWAP_ID, true, KEY);
    support::answer_from(*channel, *sim);
    // The spot pair's full record for the real order object: the
    // perpetual's figures on the spot type (the fixture's own is bare).
    Json record = support::future_grid_fixture::pair_record();
    record["type"] = "spot";
    record["dbkey"] = SPOT_ID;
    record.erase("contract_val");
    runner->engine->get<dao::coin::CoinContext>().store(SPOT_ID, std::make_shared<const Json>(std::move(record)),
                                                        static_cast<std::int64_t>(time.now()) + 86400 * 30);
  }
  // The hedge on the real order chain (no scripted factory), initialised.
  std::shared_ptr<HedgingPositiveSpotSwapUsdt> on_venue(Json params = funding_params()) {
    auto made = std::make_shared<HedgingPositiveSpotSwapUsdt>(std::move(params), runner);
    made->conn_dao = channel;
    kept = made;
    // The refusal's details are recorded before the rethrow, which ends the test instead of
    // letting it go on with a hedge that never initialised.
    try {
      run(made->init(false));
    } catch (const exceptions::common_exception::CommonException& e) {
      ADD_FAILURE() << "init refused: " << e.get_message() << " " << e.get_error_data();
      throw;
    }
    return made;
  }
  bool set_up(HedgingPositiveSpotSwapUsdt& made) {
    bool ready = false;
    // The coroutine refers to its lambda's captures, and that temporary lives only until this
    // statement ends, so it has to finish inside run().
    run([&]() -> asio::awaitable<void> { ready = co_await made.init_set(); }());
    drain();
    return ready;
  }
  std::vector<Json> infos_of(const std::string& type) const {
    std::vector<Json> out;
    for (const auto& sent : channel->infos) {
      if (sent.type == type) out.push_back(sent.data);
    }
    return out;
  }
  std::unique_ptr<SimExchange> sim;
};

TEST_F(SpotSwapSimTest, TheSetUpSwitchesToCrossSetsTheLeverageAndMovesTheSwapShare) {
  Json params = funding_params();
  params["primary"]["leverage"] = "5";  // held at 3
  const auto hedge = on_venue(params);
  // The cap applies to the hedge's sizing only: the venue still gets 5. At 3 the 1000 splits into
  // 1000 / (3 + 1) = 250 of margin and 750 of spot, and 250 * 3 matches the 750.
  EXPECT_EQ(hedge->primary_leverage, 3);
  ASSERT_TRUE(set_up(*hedge)) << hedge->stop_params.dump();
  EXPECT_FALSE(sim->isolated(SWAP_ID, KEY));
  EXPECT_EQ(sim->leverage(SWAP_ID, KEY), 5);
  EXPECT_DOUBLE_EQ(sim->margin("USDT", KEY).wallet, 250);
  EXPECT_DOUBLE_EQ(sim->balance("USDT", KEY).total, 750);
  EXPECT_EQ(hedge->primary_figures.currency_init, 250);
  EXPECT_EQ(hedge->secondary_figures.currency_init, 750);

  run(hedge->send_info());
  const std::vector<Json> infos = infos_of("autoInfo");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0]["total_open_trade"], 1000);
  EXPECT_EQ(infos[0]["primary"]["currency_init"], 250);
  EXPECT_EQ(infos[0]["primary"]["leverage"], 3);
  EXPECT_EQ(infos[0]["fund_list"], "{}");
}

TEST_F(SpotSwapSimTest, ASpotAccountShortOfTheInvestmentStopsTheSetUp) {
  sim->set_balance("USDT", 999, KEY);
  const auto hedge = on_venue();
  EXPECT_FALSE(set_up(*hedge));
  EXPECT_EQ(hedge->stop_params,
            (Json{{"log_key", "spotBalanceNotEnough"}, {"log_type", "error"}, {"params", {{"name", "USDT"}}}}));
  // Still isolated, with an empty futures wallet: the shortage is found before anything at the
  // venue is changed.
  EXPECT_TRUE(sim->isolated(SWAP_ID, KEY));
  EXPECT_DOUBLE_EQ(sim->margin("USDT", KEY).wallet, 0);
}

TEST_F(SpotSwapSimTest, TheRatiosAreReportedAndCountedOnceTheFeedHasARate) {
  const auto hedge = on_venue();
  // Set by hand, as start() is not run here.
  hedge->core.run_state = true;
  capture(*hedge);
  run(hedge->update_fund_ratio());
  EXPECT_EQ(hedge->now_fund_ratio, 0.0003);
  // The perpetual 0.4 % above spot.
  set_book(*hedge->primary.dao, 30120, 30130);
  // Opening sells the swap at 30120 and buys spot at 30000: 120 / 30000 = 0.4 %. Closing crosses
  // the other sides, 30130 against 29990: 140 over about 30000, or 0.47 %.
  set_book(*hedge->secondary.dao, 29990, 30000);
  bool depth_timeout = false;
  hedge->check_ratio_pass(depth_timeout);
  drain();
  const std::vector<Json> frames = frames_of("autoRatio");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], (Json{{"open_ratio", "0.4"}, {"close_ratio", "0.47"}}));
  EXPECT_EQ(hedge->high_open_number, 1);
}

TEST_F(SpotSwapSimTest, ACloseAndExitMovesTheFundsBackAndResetsTheFigures) {
  const auto hedge = on_venue();
  ASSERT_TRUE(set_up(*hedge));
  hedge->close_and_exit();
  run(hedge->transfer_to_spot());
  drain();
  EXPECT_DOUBLE_EQ(sim->margin("USDT", KEY).wallet, 0);
  EXPECT_DOUBLE_EQ(sim->balance("USDT", KEY).total, 1000);
  EXPECT_EQ(hedge->primary_figures.currency_init, 0);
  EXPECT_EQ(hedge->secondary_figures.currency_now, 0);
  EXPECT_FALSE(hedge->create_time);
}

TEST_F(SpotSwapSimTest, AWholeRunSetsUpTradesNothingAndAtItsCloseAndExitReturnsTheFunds) {
  const auto hedge = on_venue();
  bool done = false;
  // start() lasts as long as the hedge runs, so it goes in the background while the test moves the
  // clock.
  in_background(hedge->start(nullptr), done);
  advance(5);
  ASSERT_EQ(runner->start_responses.size(), 1u);
  EXPECT_DOUBLE_EQ(sim->margin("USDT", KEY).wallet, 250);
  EXPECT_EQ(infos_of("autoInfo").size(), 1u);
  EXPECT_EQ(hedge->all_process.count("check_ratio"), 1u);
  const std::size_t orders = sim->orders().size();
  hedge->close_and_exit();
  // Bounded, so a shutdown that hangs fails the check on done instead of looping forever.
  for (int i = 0; i < 30 && !done; ++i) advance(1);
  ASSERT_TRUE(done);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  EXPECT_EQ(sim->orders().size(), orders);
  EXPECT_DOUBLE_EQ(sim->margin("USDT", KEY).wallet, 0);
  EXPECT_DOUBLE_EQ(sim->balance("USDT", KEY).total, 1000);
  EXPECT_EQ(infos_of("autoInfo").size(), 2u);
  EXPECT_FALSE(hedge->is_running);
}

TEST_F(SpotSwapSimTest, ARaisePastTheLimitOfTheInvestmentIsRefused) {
  const auto hedge = on_venue();
  ASSERT_TRUE(set_up(*hedge));
  // Ample spot funds, so the refusal below cannot come from a short balance.
  sim->set_balance("USDT", 100000, KEY);
  run(hedge->add_assets(Json{{"add_assets", 49001}}));
  drain();
  EXPECT_EQ(logs_of("addAssetsError").size(), 1u);
  EXPECT_EQ(hedge->total_open_trade, 1000);
  run(hedge->add_assets(Json{{"add_assets", 500}}));
  EXPECT_EQ(hedge->total_open_trade, 1500);
  // The whole 500 is added to the spot leg's current figure, 750 + 500, not split between the legs
  // as the first investment was.
  EXPECT_EQ(hedge->secondary_figures.currency_now, 1250);
}

}  // namespace
