// The Binance data-access fixture (an ETH/USDT pair record in the pair cache,
// both clocks in the test's hands) with a simulated exchange on the same
// clock answering its channel as the host would, so that a test puts the
// real data-access objects on the exchange.
#pragma once

#include <cmath>
#include <cstdint>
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

  std::unique_ptr<SimExchange> sim;
};

}  // namespace support
