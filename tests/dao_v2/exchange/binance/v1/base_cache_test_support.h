#pragma once

// What the tests of the shared Binance caches use: bare objects of every
// product that carry only what the caches read (an API key and the product's
// request client), replies scripted per relay path, two or three callers run
// side by side on the test's loop, and a count of the 0.2 s pauses of a
// poll, which callers awaiting the request under way never take.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/binance/v1/base.h"
#include "dao_v2/exchange/binance/v1/binance_dao_test_support.h"
#include "dao_v2/exchange/swap.h"
#include "exceptions/common_exception.h"
#include "exchange_v2/binance/v1/binance_v1_coin.h"
#include "exchange_v2/binance/v1/binance_v1_margin.h"
#include "exchange_v2/binance/v1/binance_v1_spot.h"
#include "exchange_v2/binance/v1/binance_v1_unified.h"
#include "exchange_v2/binance/v1/binance_v1_usd.h"
#include "lib/json.h"
#include "support/fake_channel.h"

namespace base_cache_test_support {

using binance_dao_test_support::text;
using dao_v2::exchange::base::BaseDao;
using dao_v2::exchange::binance::v1::base::BinanceV1BaseDao;
using lib::Json;
using Step = support::FakeChannel::Step;
using User = std::shared_ptr<BaseDao>;
using namespace boost::asio::experimental::awaitable_operators;

enum class Product { usd, coin, spot, cross, isolated, unified_usdt, unified_coin, unified_margin };

using dao_test_support::settled;
using dao_test_support::together;

inline asio::awaitable<std::tuple<Json, Json, Json>> together(asio::awaitable<Json> first, asio::awaitable<Json> second,
                                                              asio::awaitable<Json> third) {
  co_return co_await (settled(std::move(first)) && settled(std::move(second)) && settled(std::move(third)));
}

class BaseCacheFixture : public binance_dao_test_support::BinanceDaoFixture {
 protected:
  void SetUp() override {
    BinanceDaoFixture::SetUp();
    channel->fallback = [this](const support::FakeChannel::Call& call) {
      if (on_call) on_call(call);
      auto found = replies.find(call.data.value("url", std::string()));
      return found == replies.end() ? Step{} : found->second;
    };
  }

  // An object of the product on `key`, holding the product's client and
  // nothing else a cache would read.
  User user(Product product, const std::string& key = "key-1", const std::string& symbol = "BTCUSDT") {
    namespace v1 = exchange_v2::binance::v1;
    auto made = std::make_shared<dao_v2::exchange::swap::SwapDao>(channel, "btc_usdt:binance", symbol, key);
    made->set_engine_context(engine);
    const Json identifier = "btc_usdt:binance";
    switch (product) {
      case Product::usd:
        made->exchange = std::make_shared<v1::binance_v1_usd::BinanceUsd>(channel, identifier, symbol, key);
        break;
      case Product::coin:
        made->exchange = std::make_shared<v1::binance_v1_coin::BinanceCoin>(channel, identifier, symbol, key);
        break;
      case Product::spot:
        made->exchange = std::make_shared<v1::binance_v1_spot::BinanceSpot>(channel, identifier, symbol, key);
        break;
      case Product::cross:
      case Product::isolated: {
        auto margin = std::make_shared<v1::binance_v1_margin::BinanceMargin>(channel, identifier, symbol, key);
        if (product == Product::isolated) margin->margin_type = "isolated";
        made->exchange = margin;
        break;
      }
      case Product::unified_usdt:
      case Product::unified_coin:
      case Product::unified_margin: {
        const char* sub_type = "usdt";
        if (product == Product::unified_coin) sub_type = "coin";
        if (product == Product::unified_margin) sub_type = "margin";
        made->exchange = std::make_shared<v1::binance_v1_unified::BinanceUnified>(channel, identifier, symbol, key,
                                                                                   sub_type);
        break;
      }
    }
    return made;
  }

  // The requests sent to one relay path, in order.
  std::vector<Json> calls_to(const std::string& url) const {
    std::vector<Json> found;
    for (const auto& call : channel->calls) {
      if (call.data.value("url", std::string()) == url) found.push_back(call.data);
    }
    return found;
  }
  std::size_t polls() const {
    std::size_t count = 0;
    for (auto wait : waits()) count += wait == std::chrono::milliseconds(200) ? 1 : 0;
    return count;
  }
  // Back to the start, every cache empty, with `reply` the answer of `url`:
  // the next row of a table over the caches' members.
  void start_over(const std::string& url, Json reply) {
    new_process();
    channel->calls.clear();
    forget_waits();
    set_time(binance_dao_test_support::START);
    replies.clear();
    replies[url] = reply_step(std::move(reply));
  }

  // The answer of each relay path once the channel's script has run out.
  std::map<std::string, Step> replies;
  // Seen by every request the script does not answer, before its reply.
  std::function<void(const support::FakeChannel::Call&)> on_call;
};

}  // namespace base_cache_test_support
