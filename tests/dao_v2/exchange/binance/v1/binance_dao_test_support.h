#pragma once

// What the Binance data-access tests share: an ETH/USDT pair record in the
// pair cache, both clocks and every wait on the manual clock, the shared
// Binance state and the client-order index fresh for each test, and helpers
// to read what went to the host.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "dao/coin.h"
#include "dao_v2/exchange/binance/v1/base.h"
#include "dao_v2/exchange/binance/v1/spot.h"
#include "dao_v2/exchange/dao_test_support.h"
#include "dao_v2/exchange/order_intent.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/time_util.h"
#include "support/data_file.h"
#include "support/fake_channel.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace binance_dao_test_support {

using lib::Json;

inline constexpr const char* IDENTIFIER = "eth_usdt:binance";
// An exact binary fraction, so its millisecond text ends in "00000125".
inline constexpr double START = 1700000000.125;

inline Json pair_record() {
  return Json{{"name", "ETH/USDT"}, {"symbol", "ETHUSDT"}, {"type", "spot"},        {"coin", "ETH"},
              {"currency", "USDT"}, {"unit", nullptr},     {"price_precision", 2}, {"amount_precision", 4},
              {"market", "binance"}};
}

inline std::string text(const Json& value) { return lib::json_util::encode(value).value(); }

// A canonical relay reply of tests/data/binance/.
inline Json reply_file(const std::string& name) {
  return lib::json_util::decode(support::data_file("binance/" + name));
}

// The intent a verb of that name makes, with an empty extra.
inline dao_v2::exchange::order_intent::OrderIntent intent(const char* verb, Json price, Json amount,
                                                          Json trade = nullptr, bool auto_repay = false,
                                                          bool auto_borrow = false) {
  return dao_v2::exchange::order_intent::OrderIntent::of(dao_v2::exchange::order_intent::verb_shape(verb),
                                                         std::move(price), std::move(amount), std::move(trade),
                                                         auto_repay, auto_borrow, Json::object());
}

// The ETH/USDT fixture of the data-access tests, with the pair record in the
// pair cache, the shared Binance state and the client-order index fresh.
// Each test builds its own objects.
class BinanceDaoFixture : public dao_test_support::DaoFixture<dao_v2::exchange::binance::v1::spot::BinanceV1SpotDao> {
 protected:
  BinanceDaoFixture() : DaoFixture(IDENTIFIER, START) {}
  void SetUp() override {
    DaoFixture::SetUp();
    lib::number_util::reset_index_for_tests();
    store_pair(IDENTIFIER, pair_record());
  }
  void TearDown() override {
    lib::number_util::reset_index_for_tests();
    DaoFixture::TearDown();
  }

  // The pair record in the test's pair cache, kept again by `new_process`.
  void store_pair(const std::string& identifier, Json record) {
    coins().store(identifier, std::make_shared<const Json>(record), static_cast<std::int64_t>(START) + 100000);
    pairs.emplace_back(identifier, std::move(record));
  }
  // `dao` and `objects` move to a new engine context, as a restarted process
  // would give them: no broker tag, every shared reply store empty, the
  // stored pair records back in place.
  template <class... Objects>
  void new_process(const Objects&... objects) {
    renew_engine();
    for (const auto& [identifier, record] : pairs) {
      coins().store(identifier, std::make_shared<const Json>(record), static_cast<std::int64_t>(START) + 100000);
    }
    (objects->set_engine_context(engine), ...);
  }
  std::vector<std::pair<std::string, Json>> pairs;
  std::shared_ptr<dao_v2::exchange::binance::v1::spot::BinanceV1SpotDao> fixture_dao() override { return nullptr; }

  static support::FakeChannel::Step reply_step(Json reply) {
    support::FakeChannel::Step step;
    step.reply = std::move(reply);
    return step;
  }
  static support::FakeChannel::Step raise_step(Json code, std::string message = "down") {
    support::FakeChannel::Step step;
    step.raise = true;
    step.code = std::move(code);
    step.message = std::move(message);
    return step;
  }

  // Runs `call` until it pauses for `length`, closes `dao` there and lets the
  // loop run on, time standing still: what the call then ended with, none
  // while it still waits.
  template <class Dao>
  std::optional<bool> close_in_pause(std::shared_ptr<Dao> dao, asio::awaitable<bool> call,
                                     std::chrono::milliseconds length) {
    std::optional<bool> ended;
    clock.run(loop, close_in_pause_steps(clock, std::move(dao), std::move(call), length, ended));
    drain();
    return ended;
  }

 private:
  template <class Dao>
  static asio::awaitable<void> close_in_pause_steps(support::ManualClock& clock, std::shared_ptr<Dao> dao,
                                                    asio::awaitable<bool> call, std::chrono::milliseconds length,
                                                    std::optional<bool>& ended) {
    asio::co_spawn(co_await asio::this_coro::executor, keep_end(std::move(call), ended), asio::detached);
    co_await clock.advance(std::chrono::milliseconds(0));
    const std::vector<std::chrono::milliseconds> asked = clock.waits();
    EXPECT_TRUE(!asked.empty() && asked.back() == length) << "the call did not pause for " << length.count() << " ms";
    EXPECT_EQ(clock.pending(), 1u);
    dao->close();
    co_await clock.advance(std::chrono::milliseconds(0));
  }
  static asio::awaitable<void> keep_end(asio::awaitable<bool> call, std::optional<bool>& ended) {
    ended = co_await std::move(call);
  }
};

}  // namespace binance_dao_test_support
