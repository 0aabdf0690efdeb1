// The market the console trades on by default: a simulated exchange listing
// BTC/USDT with a funded account, whose price wanders on a seeded walk that is
// pulled back toward where it began, so a grid laid around the start keeps
// buying and selling; the prices reach the engine through the host's data
// server, published on every move.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "support/sim_exchange.h"

namespace console {

struct MarketOptions {
  std::uint64_t seed = 19;
  double start_price = 30000;
  double usdt = 10000;
  // How often the price moves and is published.
  std::chrono::milliseconds tick{500};
  // Each move: a pull of `reversion` of the distance back to the start, plus
  // a uniform shock of at most `shock` of the start price.
  double reversion = 0.05;
  double shock = 0.003;
};

inline constexpr const char* DEMO_PAIR = "btc_usdt:binance";
inline constexpr const char* DEMO_COIN = "BTC";
inline constexpr const char* DEMO_CURRENCY = "USDT";
inline constexpr int DEMO_PRICE_DIGITS = 2;
inline constexpr int DEMO_AMOUNT_DIGITS = 5;

// A price with the pair's digits.
double round_price(double price);

// One move of the walk: `noise` is uniform in [-1, 1]. The result keeps the
// pair's price digits and never falls below one tick.
double next_price(double last, double centre, double noise, const MarketOptions& options);

class DemoMarket {
 public:
  explicit DemoMarket(MarketOptions options = {});
  DemoMarket(const DemoMarket&) = delete;
  DemoMarket& operator=(const DemoMarket&) = delete;
  // Stops the walk before the feed and the exchange go.
  ~DemoMarket();

  // Serves the engine's relay requests; call before the host connects.
  void attach(support::TestHost& host);
  std::uint16_t feed_port() const { return feed_->port(); }
  // Starts moving and publishing the price on a thread of its own.
  void start();
  void stop();

  double price() const;
  support::SimBalance balance(const std::string& asset) const;
  std::vector<support::SimOrder> open_orders() const;
  support::SimExchange& exchange() { return *exchange_; }

 private:
  void run();

  MarketOptions options_;
  std::unique_ptr<support::SimExchange> exchange_;
  std::unique_ptr<support::SimPriceFeed> feed_;
  std::mt19937_64 random_;
  std::thread walker_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

}  // namespace console
