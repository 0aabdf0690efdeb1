#include "console/demo_market.h"

#include <algorithm>
#include <cmath>

namespace console {

namespace {

// Uniform in [-1, 1) from the generator's own bits, so a seed gives the same
// walk with any standard library.
double noise(std::mt19937_64& random) { return static_cast<double>(random() >> 11) * 0x1.0p-52 - 1; }

}  // namespace

double round_price(double price) {
  const double scale = std::pow(10.0, DEMO_PRICE_DIGITS);
  return std::round(price * scale) / scale;
}

double next_price(double last, double centre, double noise, const MarketOptions& options) {
  const double tick = std::pow(10.0, -DEMO_PRICE_DIGITS);
  const double moved = last + options.reversion * (centre - last) + options.shock * centre * noise;
  return std::max(tick, round_price(moved));
}

DemoMarket::DemoMarket(MarketOptions options)
    : options_(options), exchange_(std::make_unique<support::SimExchange>()), random_(options.seed) {
  support::SimPair pair;
  pair.identifier = DEMO_PAIR;
  pair.symbol = std::string(DEMO_COIN) + DEMO_CURRENCY;
  pair.coin = DEMO_COIN;
  pair.currency = DEMO_CURRENCY;
  pair.price_precision = DEMO_PRICE_DIGITS;
  pair.amount_precision = DEMO_AMOUNT_DIGITS;
  pair.price_min = std::pow(10.0, -DEMO_PRICE_DIGITS);
  pair.amount_min = std::pow(10.0, -DEMO_AMOUNT_DIGITS);
  exchange_->add_pair(pair);
  exchange_->set_balance(DEMO_CURRENCY, options_.usdt);
  exchange_->set_price(DEMO_PAIR, round_price(options_.start_price));
  feed_ = std::make_unique<support::SimPriceFeed>(*exchange_);
}

DemoMarket::~DemoMarket() {
  stop();
  feed_.reset();
}

void DemoMarket::attach(support::TestHost& host) { exchange_->attach(host); }

void DemoMarket::start() {
  std::lock_guard lock(mutex_);
  if (walker_.joinable() || stopping_) return;
  walker_ = std::thread([this] { run(); });
}

void DemoMarket::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (walker_.joinable()) walker_.join();
}

void DemoMarket::run() {
  double last = price();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    last = next_price(last, options_.start_price, noise(random_), options_);
    exchange_->set_price(DEMO_PAIR, last);
    feed_->publish();
    lock.lock();
    wake_.wait_for(lock, options_.tick, [this] { return stopping_; });
  }
}

double DemoMarket::price() const { return exchange_->price(DEMO_PAIR).value_or(0); }

support::SimBalance DemoMarket::balance(const std::string& asset) const { return exchange_->balance(asset); }

std::vector<support::SimOrder> DemoMarket::open_orders() const { return exchange_->open_orders(DEMO_PAIR); }

}  // namespace console
