// The Binance data-access fixture (an ETH/USDT pair record in the pair cache,
// both clocks in the test's hands) with a simulated exchange on the same
// clock answering its channel as the host would, so that a test puts the
// real data-access objects on the exchange.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/binance/v1/binance_dao_test_support.h"
#include "model/order_model.h"
#include "support/sim_channel.h"
#include "support/sim_exchange.h"

namespace support {

class SimDaoFixture : public binance_dao_test_support::BinanceDaoFixture {
 protected:
  void SetUp() override {
    BinanceDaoFixture::SetUp();
    SimExchange::Options options;
    options.clock = [this] { return static_cast<std::int64_t>(std::llround(now * 1000)); };
    sim = std::make_unique<SimExchange>(options);
    answer_from(*channel, *sim);
  }

  // What a placement verb answered: its code and the order it made.
  struct Placed {
    lib::Json code;
    std::optional<model::order_model::Order> order;
  };
  template <class Verb>
  Placed placed(Verb verb) {
    auto result = run(verb());
    return {result.code, std::get<dao_v2::exchange::base::OrderWithMessage>(result.result).order};
  }

  // A contract listed with two accounts: "key-1" one-way and "key-2" hedge,
  // each with `wallet` of `asset` in its futures wallet and leverage 10, the
  // price at `price`.
  void list_contract(SimPair pair, const std::string& asset, double wallet, double price) {
    const std::string identifier = pair.identifier;
    sim->add_pair(std::move(pair));
    for (const char* key : {"key-1", "key-2"}) {
      sim->set_futures_balance(asset, wallet, key);
      sim->set_leverage(identifier, 10, key);
    }
    sim->set_hedge_mode(true, "key-2");
    sim->set_price(identifier, price);
  }

  // A data-access object of `Dao` under `key`, initialised and with its account set up.
  template <class Dao>
  std::shared_ptr<Dao> account_dao(const std::string& identifier, const std::string& symbol, const std::string& key) {
    auto made = std::make_shared<Dao>(channel, identifier, symbol, key);
    made->set_engine_context(engine);
    EXPECT_TRUE(run(made->init()));
    EXPECT_TRUE(run(made->init_account_conf()));
    return made;
  }

  std::unique_ptr<SimExchange> sim;
};

}  // namespace support
