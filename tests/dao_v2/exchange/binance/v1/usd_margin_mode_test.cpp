// The Binance USD-M pair's margin mode on the simulated exchange under the
// real data-access object: the read of the symbol's configuration, the switch
// to cross margin, a refused switch described in the caller's record, and
// the recovery lines after a failure.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/binance/v1/usd.h"
#include "support/sim_dao_fixture.h"

namespace {

using dao_v2::exchange::binance::v1::usd::BinanceV1UsdDao;
using lib::Json;
using support::SimFailure;
using support::SimFault;
using support::SimPair;

constexpr const char* SWAP = "eth_usdt_swap:binance";

SimPair perpetual() {
  SimPair pair;
  pair.identifier = SWAP;
  pair.symbol = "ETHUSDT";
  pair.coin = "ETH";
  pair.currency = "USDT";
  pair.trade_type = "swap";
  pair.amount_precision = 3;
  pair.amount_min = 0.001;
  return pair;
}

class UsdMarginModeTest : public support::SimDaoFixture {
 protected:
  void SetUp() override {
    SimDaoFixture::SetUp();
    list_contract(perpetual(), "USDT", 1000, 2000);
  }
  std::shared_ptr<BinanceV1UsdDao> usd_dao() { return account_dao<BinanceV1UsdDao>(SWAP, "ETHUSDT", "key-1"); }
  void refuse_once(const char* operation) {
    SimFailure refusal;
    refusal.fault = SimFault::retry;
    refusal.operation = operation;
    sim->inject(refusal);
  }
  std::vector<Json> logs_of(const std::string& key) const {
    std::vector<Json> out;
    const_cast<UsdMarginModeTest*>(this)->drain();
    for (const Json& sent : channel->logs) {
      if (sent.value("log_key", Json()) == key) out.push_back(sent);
    }
    return out;
  }
};

TEST_F(UsdMarginModeTest, AnIsolatedPairReadsSoAndSwitchesToCross) {
  sim->set_isolated(SWAP, true, "key-1");
  const auto dao = usd_dao();
  EXPECT_EQ(run(dao->get_margin_mode()), (Json{{"margin_mode", "isolated"}}));
  Json fail_data = Json::object();
  EXPECT_EQ(run(dao->adjust_margin_type_to_crossed(true, &fail_data)), true);
  EXPECT_EQ(fail_data, Json::object());
  EXPECT_FALSE(sim->isolated(SWAP, "key-1"));
  EXPECT_EQ(run(dao->get_margin_mode()), (Json{{"margin_mode", "cross"}}));
}

TEST_F(UsdMarginModeTest, ARefusedSwitchIsDescribedAndTheNextSuccessSaysItRecovered) {
  sim->set_isolated(SWAP, true, "key-1");
  const auto dao = usd_dao();
  refuse_once("setMarginMode");
  Json fail_data = Json::object();
  EXPECT_EQ(run(dao->adjust_margin_type_to_crossed(true, &fail_data)), false);
  EXPECT_EQ(fail_data["log_key"], "adjustMarginTypeFail");
  EXPECT_EQ(fail_data["log_type"], "error");
  EXPECT_TRUE(fail_data.contains("params"));
  EXPECT_TRUE(sim->isolated(SWAP, "key-1"));
  EXPECT_EQ(run(dao->adjust_margin_type_to_crossed(true, nullptr)), true);
  EXPECT_EQ(logs_of("adjustMarginTypeSuccess").size(), 1u);

  refuse_once("marginMode");
  EXPECT_TRUE(run(dao->get_margin_mode()).is_null());
  EXPECT_EQ(run(dao->get_margin_mode()), (Json{{"margin_mode", "cross"}}));
  EXPECT_EQ(logs_of("getMarginModeSuccess").size(), 1u);
}

}  // namespace
