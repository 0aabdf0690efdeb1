#include "dao_v2/exchange/future.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "dao/coin.h"
#include "dao_v2/exchange/swap.h"
#include "lib/time_util.h"
#include "support/engine_context.h"
#include "support/fake_channel.h"
#include "support/manual_clock.h"

namespace {

using dao_v2::exchange::future::FutureDao;
using dao_v2::exchange::swap::SwapDao;
using lib::Json;

constexpr double NOW = 1700000000.0;
constexpr const char* IDENTIFIER = "btcfutureusd:okex";

template <class Dao>
Json fields(const Dao& dao, bool loaded) {
  return Json{{"loaded", loaded},
              {"trade_type", dao.trade_type ? Json(*dao.trade_type) : Json(nullptr)},
              {"unit", dao.unit ? Json(*dao.unit) : Json(nullptr)},
              {"contract_value", dao.contract_value ? Json(*dao.contract_value) : Json(nullptr)},
              {"underlying", dao.underlying},
              {"balance_key", dao.balance_key ? Json(*dao.balance_key) : Json(nullptr)},
              {"coin_key", dao.coin_key ? Json(*dao.coin_key) : Json(nullptr)},
              {"currency_key", dao.currency_key ? Json(*dao.currency_key) : Json(nullptr)},
              {"name", dao.name},
              {"precisions", {dao.price_precision, dao.amount_precision}}};
}

TEST(FutureDaoTest, LoadsEveryRecordExactlyAsTheSwapLayerDoes) {
  support::EngineContextPtr engine = support::fresh_engine();
  dao::coin::CoinContext& coins = engine->get<dao::coin::CoinContext>();
  auto loop = std::make_shared<asio::io_context>();
  auto channel = std::make_shared<support::FakeChannel>();
  // The wall clock reads NOW until a wait of the loads moves it.
  support::ManualClock clock(engine, NOW);

  const Json base = {{"name", "BTC/USD"}, {"type", "future"}, {"coin", "BTC"}, {"currency", "USD"},
                     {"price_precision", 1}, {"amount_precision", 0}, {"underlying", "BTC-USD"}};
  std::vector<Json> records;
  for (const Json& extra : {Json{{"unit", "USD"}, {"contract_val", 100}},
                            Json{{"unit", "BTC"}, {"contract_val", "0.01"}},
                            Json{{"unit", "ETH"}, {"contract_val", 0}},
                            Json{{"unit", nullptr}, {"settlement_currency", "BTC"}},
                            Json{{"type", "spot"}}}) {
    Json record = base;
    for (auto it = extra.begin(); it != extra.end(); ++it) record[it.key()] = it.value();
    records.push_back(record);
  }
  for (const Json& record : records) {
    coins.store(IDENTIFIER, std::make_shared<const Json>(record), static_cast<std::int64_t>(NOW) + 600);
    auto future =
        support::in_engine(std::make_shared<FutureDao>(channel, IDENTIFIER, "BTC-USD-251226", "key-1"), engine);
    auto swap = support::in_engine(std::make_shared<SwapDao>(channel, IDENTIFIER, "BTC-USD-251226", "key-1"), engine);
    const bool future_loaded = clock.drive(loop, future->init());
    const bool swap_loaded = clock.drive(loop, swap->init());
    EXPECT_EQ(fields(*future, future_loaded), fields(*swap, swap_loaded)) << record;
  }
  // The first record's contract is valued in the quote asset: margined in the base.
  auto future = support::in_engine(std::make_shared<FutureDao>(channel, IDENTIFIER, "BTC-USD-251226", "key-1"), engine);
  coins.store(IDENTIFIER, std::make_shared<const Json>(records[0]), static_cast<std::int64_t>(NOW) + 600);
  EXPECT_TRUE(clock.drive(loop, future->init()));
  EXPECT_EQ(future->balance_key, "btc");
  EXPECT_EQ(future->contract_value, 100.0);

  // Without a record nothing changes.
  auto empty = support::in_engine(std::make_shared<FutureDao>(channel, IDENTIFIER, "BTC-USD-251226", "key-1"),
                                  support::fresh_engine());
  EXPECT_FALSE(clock.drive(loop, empty->init()));
  EXPECT_FALSE(empty->unit || empty->contract_value || empty->balance_key);
  EXPECT_EQ(empty->trade_type, "spot");

  lib::time_util::reset_for_tests();
}

}  // namespace
