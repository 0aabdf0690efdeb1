#pragma once

// What the fixtures of the data-access tests share: a channel that keeps the
// host logs, the relay failure and log record builders, and a fixture that
// runs one scripted data-access object on its own loop, on a manual clock
// that only the test and the waits move, the local log files in a temporary
// directory.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "dao_v2/exchange/base.h"
#include "exceptions/common_exception.h"
#include "lib/engine_context.h"
#include "lib/json.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/time_util.h"
#include "support/fake_channel.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace dao_test_support {

// A channel that also keeps every host log it is handed, in the order they
// arrived. The data-access object sends them all as plain logs.
class RecordingChannel : public support::FakeChannel {
 public:
  std::vector<lib::Json> logs;

 protected:
  asio::awaitable<bool> connect_send_log_impl(lib::Json log, std::string log_type, bool,
                                              lib::request_channel::ProcessPtr) override {
    EXPECT_EQ(log_type, "log");
    logs.push_back(std::move(log));
    co_return true;
  }
};

// A refusal as the relay raises it; the relay code is the host code unless given.
inline exceptions::common_exception::CommonException relay_failure(lib::Json code, std::string message = "m",
                                                                   lib::Json data = "d",
                                                                   lib::Json request_code = nullptr) {
  if (request_code.is_null()) request_code = code;
  return exceptions::common_exception::CommonException({.message = std::move(message),
                                                        .code = std::move(code),
                                                        .data = std::move(data),
                                                        .request_code = std::move(request_code)});
}

// One scripted answer of the relay: a reply, or a refusal with `code`,
// after `delay` of the test's clock.
inline support::FakeChannel::Step reply_step(lib::Json reply,
                                             std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
  support::FakeChannel::Step step;
  step.reply = std::move(reply);
  step.delay = delay;
  return step;
}
inline support::FakeChannel::Step raise_step(lib::Json code,
                                             std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
  support::FakeChannel::Step step;
  step.raise = true;
  step.code = std::move(code);
  step.message = "refused";
  step.delay = delay;
  return step;
}

// A reply, or "refused" when the call raised, so that every caller runs to its end.
inline asio::awaitable<lib::Json> settled(asio::awaitable<lib::Json> call) {
  try {
    co_return co_await std::move(call);
  } catch (const exceptions::common_exception::CommonException&) {
    co_return "refused";
  }
}
// Two calls side by side on the loop, each to its end.
inline asio::awaitable<std::tuple<lib::Json, lib::Json>> together(asio::awaitable<lib::Json> first,
                                                                  asio::awaitable<lib::Json> second) {
  using namespace boost::asio::experimental::awaitable_operators;
  co_return co_await (settled(std::move(first)) && settled(std::move(second)));
}

// A host log record as the data-access object sends it.
inline lib::Json record(const char* log_type, const char* log_key, lib::Json params,
                        const char* trading_name = "ETH/USDT") {
  return lib::Json{
      {"log_type", log_type}, {"log_key", log_key}, {"trading_name", trading_name}, {"params", std::move(params)}};
}

// One data-access object of ETH/USDT (a test double derived from BaseDao) on
// a recording channel. The derived fixture names the pair's identifier and
// the time the test starts at, which both clocks of the manual clock read
// then. Every object it builds lives in the test's own engine context.
template <class Dao>
class DaoFixture : public ::testing::Test {
 protected:
  DaoFixture(std::string identifier, double start_time)
      : dao_identifier(std::move(identifier)), clock(start_time, start_time) {}

  void SetUp() override {
    lib::log_util::reset_for_tests();
    conf::process_config::get().log_path.set(temp.path().string());
    dao = fixture_dao();
  }
  void TearDown() override {
    lib::time_util::reset_for_tests();
    lib::log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
  }

  // The object SetUp puts in `dao`; a fixture that wires more (a request
  // client, other keys) overrides this rather than replacing `dao` later.
  virtual std::shared_ptr<Dao> fixture_dao() { return new_dao(); }

  // A fresh object on the recording channel, named after the pair.
  std::shared_ptr<Dao> new_dao(std::string api_key_id = "key-1",
                               std::optional<std::string> identifier = std::nullopt) {
    auto made = std::make_shared<Dao>(channel, identifier.value_or(dao_identifier), "ETHUSDT", std::move(api_key_id));
    made->set_engine_context(engine);
    made->name = "ETH/USDT";
    return made;
  }

  // Runs the coroutine, then the log deliveries it handed to the loop. Its
  // waits end in the order of their deadlines, the clock moving to each.
  template <class T>
  T run(asio::awaitable<T> coroutine) {
    if constexpr (std::is_void_v<T>) {
      clock.drive(loop, std::move(coroutine));
      drain();
    } else {
      T result = clock.drive(loop, std::move(coroutine));
      drain();
      return result;
    }
  }
  // Both clocks at `seconds`; a setting of the wall clock alone
  // (`clock.shift_wall`) stays. No wait ends on the way.
  void set_time(double seconds) {
    const double jump = clock.wall() - clock.steady();
    clock.set_steady(seconds);
    clock.set_wall(seconds + jump);
  }
  // Both clocks `seconds` on. No wait ends on the way.
  void later(double seconds) { clock.shift(seconds); }
  // The waits asked since the last forget_waits(), in order.
  std::vector<std::chrono::milliseconds> waits() const { return clock.waits(); }
  void forget_waits() { clock.forget_waits(); }
  void drain() {
    loop->restart();
    loop->poll();
  }
  // The text of one local log file, once the writer has caught up.
  std::string local_log(const char* file) {
    EXPECT_TRUE(lib::log_util::flush_for(std::chrono::seconds(20)));
    return support::read_file(temp.path() / lib::log_util::DIR_NAME / file);
  }

  std::string dao_identifier;
  support::TempDir temp;
  conf::loop_config::Loop loop = conf::loop_config::get_event_loop();
  // The test's time; its context is its own, as a test may take new engine
  // contexts. After the loop, so that it goes first.
  support::ManualClock clock;
  // The time as a number, for the fixtures built on this one that still move
  // it by hand: it reads the steady clock, and `now += seconds` is later().
  class Now {
   public:
    explicit Now(DaoFixture& fixture) : fixture_(fixture) {}
    operator double() const { return fixture_.clock.steady(); }
    Now& operator+=(double seconds) {
      fixture_.later(seconds);
      return *this;
    }

   private:
    DaoFixture& fixture_;
  };
  Now now{*this};
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  // The calls to one relay operation (the last piece of the relay path), in order.
  std::vector<lib::Json> calls_of(const std::string& operation) const {
    std::vector<lib::Json> found;
    for (const auto& call : channel->calls) {
      if (operation_of(call) == operation) found.push_back(call.data);
    }
    return found;
  }
  // The host logs sent under a key, in order.
  std::vector<lib::Json> logs_of(const std::string& key) const {
    std::vector<lib::Json> found;
    for (const lib::Json& log : channel->logs) {
      if (log.value("log_key", lib::Json()) == key) found.push_back(log);
    }
    return found;
  }
  // Replies per relay operation: a queue of steps each, the last one
  // repeated once the others are spent; an operation without one answers null.
  std::map<std::string, std::deque<support::FakeChannel::Step>> replies;
  void script(const std::string& operation, std::vector<support::FakeChannel::Step> steps) {
    replies[operation] = std::deque<support::FakeChannel::Step>(steps.begin(), steps.end());
  }
  // Has the channel answer from `replies` once its own script is spent.
  void answer_by_operation() {
    channel->fallback = [this](const support::FakeChannel::Call& call) {
      auto found = replies.find(operation_of(call));
      if (found == replies.end() || found->second.empty()) return support::FakeChannel::Step{};
      support::FakeChannel::Step step = found->second.front();
      if (found->second.size() > 1) found->second.pop_front();
      return step;
    };
  }
  static std::string operation_of(const support::FakeChannel::Call& call) {
    const std::string url = call.data.value("url", std::string());
    return url.substr(url.rfind('/') + 1);
  }
  // The test's own context: what an earlier test cached is not seen.
  lib::engine_context::EngineContextPtr engine = std::make_shared<lib::engine_context::EngineContext>();
  // A new context for `dao`, as a new process would start with.
  void renew_engine() {
    engine = std::make_shared<lib::engine_context::EngineContext>();
    if (dao) dao->set_engine_context(engine);
  }
  dao::coin::CoinContext& coins() { return engine->get<dao::coin::CoinContext>(); }
  dao_v2::exchange::market_cache::MarketDataCache& market() {
    return engine->get<dao_v2::exchange::market_cache::MarketDataCache>();
  }
  std::shared_ptr<Dao> dao;
};

// The fixture of one exchange's object of one pair: the pair's record stored
// for the pair, the host answered per operation from `replies`, the running
// order index reset around each test. `pair_of` makes and sets up an object
// of the pair with the constructor's arguments after the symbol.
template <class Dao>
class PairFixture : public DaoFixture<Dao> {
 protected:
  PairFixture(std::string identifier, std::string symbol, lib::Json record, double start)
      : DaoFixture<Dao>(std::move(identifier), start), symbol_(std::move(symbol)), record_(std::move(record)) {}

  void SetUp() override {
    DaoFixture<Dao>::SetUp();
    lib::number_util::reset_index_for_tests();
    this->coins().store(this->dao_identifier, std::make_shared<const lib::Json>(record_),
                        static_cast<std::int64_t>(this->clock.wall()) + 100000);
    this->answer_by_operation();
  }
  void TearDown() override {
    lib::number_util::reset_index_for_tests();
    DaoFixture<Dao>::TearDown();
  }
  std::shared_ptr<Dao> fixture_dao() override { return nullptr; }

  // An object of the pair, named after it; its set-up must give `loaded`.
  template <class... Args>
  std::shared_ptr<Dao> pair_of(bool loaded, Args... args) {
    auto made = std::make_shared<Dao>(this->channel, this->dao_identifier, symbol_, std::move(args)...);
    made->set_engine_context(this->engine);
    made->name = "BTC/USDT";
    EXPECT_EQ(this->run(made->init()), loaded);
    return made;
  }
  void answer(const std::string& operation, support::FakeChannel::Step step) {
    this->script(operation, {std::move(step)});
  }
  void answer(const std::string& operation, std::vector<support::FakeChannel::Step> steps) {
    this->script(operation, std::move(steps));
  }

 private:
  std::string symbol_;
  lib::Json record_;
};

// The record of an exchange's spot pair BTC/USDT: its symbol and market, 2
// price and 4 amount places.
inline lib::Json spot_pair_record(const std::string& symbol, const std::string& market) {
  return lib::Json{{"name", "BTC/USDT"},    {"symbol", symbol},       {"type", "spot"},  {"coin", "BTC"},
                   {"currency", "USDT"},    {"price_precision", 2},   {"amount_precision", 4},
                   {"market", market}};
}

// The fixture of one exchange's spot object of BTC/USDT.
template <class Dao>
class SpotPairFixture : public PairFixture<Dao> {
 protected:
  SpotPairFixture(std::string identifier, std::string symbol, const std::string& market, double start)
      : PairFixture<Dao>(std::move(identifier), symbol, spot_pair_record(symbol, market), start) {}
  template <class... Args>
  std::shared_ptr<Dao> spot_of(bool loaded, Args... args) {
    return this->pair_of(loaded, std::move(args)...);
  }
};

}  // namespace dao_test_support
