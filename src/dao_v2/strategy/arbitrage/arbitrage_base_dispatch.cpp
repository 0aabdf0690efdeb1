// The four operations the spread check starts, and the hooks they hand the
// legs to. An operation takes the order lock, awaits its hook with the legs
// in role order (the first leg sells to open and buys back to close) and
// frees the lock. A hook that fails is reported and stops the strategy; the
// lock is freed after that as well, and since the lock refuses a stopped
// strategy, nothing trades again while the stop completes.
#include <exception>
#include <functional>
#include <string>

#include "conf/log_key.h"
#include "dao_v2/strategy/arbitrage/arbitrage_base.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "dao_v2/strategy/hand_offs.h"
#include "lib/exception_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::arbitrage::arbitrage_base {

asio::awaitable<void> ArbitrageBase::open_high(double primary_price, double secondary_price,
                                               std::optional<double> cancel_ratio) {
  const auto self = self_of(*this);
  const std::function<asio::awaitable<void>()> hook = [this, primary_price, secondary_price, cancel_ratio] {
    return _open(primary_order, primary_config, secondary_order, secondary_config, primary_price, secondary_price,
                 cancel_ratio);
  };
  co_await dispatch_opening(hook);
}

asio::awaitable<void> ArbitrageBase::open_low(double primary_price, double secondary_price,
                                              std::optional<double> cancel_ratio) {
  const auto self = self_of(*this);
  const std::function<asio::awaitable<void>()> hook = [this, primary_price, secondary_price, cancel_ratio] {
    return _open(secondary_order, secondary_config, primary_order, primary_config, secondary_price, primary_price,
                 cancel_ratio);
  };
  co_await dispatch_opening(hook);
}

asio::awaitable<void> ArbitrageBase::close_high(double primary_price, double secondary_price,
                                                std::optional<double> cancel_ratio) {
  const auto self = self_of(*this);
  if (!both_legs_hold()) co_return;
  const std::function<asio::awaitable<void>()> hook = [this, primary_price, secondary_price,
                                                       cancel_ratio]() -> asio::awaitable<void> {
    co_await _close(primary_order, primary_config, secondary_order, secondary_config, primary_price, secondary_price,
                    cancel_ratio);
  };
  co_await dispatch(hook);
}

asio::awaitable<void> ArbitrageBase::close_low(double primary_price, double secondary_price,
                                               std::optional<double> cancel_ratio) {
  const auto self = self_of(*this);
  if (!both_legs_hold()) co_return;
  const std::function<asio::awaitable<void>()> hook = [this, primary_price, secondary_price,
                                                       cancel_ratio]() -> asio::awaitable<void> {
    co_await _close(secondary_order, secondary_config, primary_order, primary_config, secondary_price, primary_price,
                    cancel_ratio);
  };
  co_await dispatch(hook);
}

// ---- the hooks: nothing in the base ----

asio::awaitable<void> ArbitrageBase::_open(OrderPtr, Json&, OrderPtr, Json&, double, double, std::optional<double>) {
  co_return;
}

asio::awaitable<Json> ArbitrageBase::_close(OrderPtr, Json&, OrderPtr, Json&, double, double, std::optional<double>,
                                            double, std::optional<std::string>, std::optional<std::string>, bool) {
  co_return nullptr;
}

asio::awaitable<void> ArbitrageBase::primary_open_high_finish(OrderPtr, Json&, Json) { co_return; }
asio::awaitable<void> ArbitrageBase::secondary_open_high_finish(OrderPtr, Json&, Json) { co_return; }
asio::awaitable<void> ArbitrageBase::high_open_finish(OrderPtr, Json&, OrderPtr, Json&, Json, Json) { co_return; }
asio::awaitable<void> ArbitrageBase::primary_close_high_finish(OrderPtr, Json&, Json, double) { co_return; }
asio::awaitable<void> ArbitrageBase::secondary_close_high_finish(OrderPtr, Json&, Json, double) { co_return; }
asio::awaitable<void> ArbitrageBase::high_close_finish(OrderPtr, Json&, OrderPtr, Json&, Json, Json, bool) {
  co_return;
}

}  // namespace dao_v2::strategy::arbitrage::arbitrage_base
