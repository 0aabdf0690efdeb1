// The runner's side of a one-click hedge. A hedge class keeps its commands
// and funding figures under the hedges' own names, some of them fields where
// the runner's AutoHedge and the funding report's FundingHedge have methods
// (`total_open_trade`, `now_hour_fund_time`, ...): one class cannot hold
// both, and the strategies below the runners cannot see the runner's
// interface. AutoHedgeOf<Product> is the hedge class with that interface on
// top, forwarding each call to the product; it is what the registry builds
// (`add_class<AutoHedgeOf<P>>`), and the runner's look-up of the hedge and
// the funding report's entry find it as they find any AutoHedge.
//
// A product may answer a command or a figure at once or as a coroutine. Its
// getters must not share both name and parameters with the interface's
// (`get_total_use() const` beside the interface's non-const one is fine).
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "exceptions/strategy_contract.h"
#include "lib/json.h"
#include "lib/number_util.h"
#include "strategy/auto_one_strategy.h"

namespace strategy::one_click_entry {

namespace asio = boost::asio;
using lib::Json;

namespace detail {

template <class T>
struct Settled {
  using type = T;
  static constexpr bool awaits = false;
};
template <class T, class Executor>
struct Settled<asio::awaitable<T, Executor>> {
  using type = T;
  static constexpr bool awaits = true;
};

template <class Call>
using settled_t = typename Settled<std::invoke_result_t<Call&>>::type;

// What `call` answers, awaited when it answers as a coroutine.
template <class Call>
asio::awaitable<settled_t<Call>> settle(Call call) {
  using Result = std::invoke_result_t<Call&>;
  if constexpr (Settled<Result>::awaits && std::is_void_v<settled_t<Call>>) {
    co_await call();
  } else if constexpr (Settled<Result>::awaits) {
    co_return co_await call();
  } else if constexpr (std::is_void_v<Result>) {
    call();
    co_return;
  } else {
    co_return call();
  }
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// A figure as the funding report reads it: the value, or null where the product has none.
template <class T>
Json figure(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value ? Json(*value) : Json(nullptr);
  } else {
    return Json(value);
  }
}

}  // namespace detail

// What AutoHedgeOf forwards: a strategy with the runner's four commands, the
// funding figures as fields, its getters and its clocks.
template <class P>
concept OneClickProduct =
    std::derived_from<P, exceptions::strategy_contract::StrategyContract> &&
    requires(P& product, const P& seen, Json params, double amount, std::int64_t now) {
      product.close_and_exit();
      product.cancel_close_exit();
      product.quick_close();
      product.add_assets(params);
      { seen.now_hour_fund_time } -> std::convertible_to<std::int64_t>;
      detail::figure(seen.now_hour_fund);
      { seen.success_request_fund_time } -> std::convertible_to<std::int64_t>;
      detail::figure(seen.total_open_trade);
      product.get_fund(amount);
      product.get_fund_year_income(amount, now);
      product.get_total_use();
      product.get_total_income();
      product.get_now_currency_and_net_income();
      { seen.core.clocks.wall_seconds() } -> std::convertible_to<std::int64_t>;
    };

template <OneClickProduct Product>
class AutoHedgeOf final : public Product, public auto_one_strategy::AutoHedge {
 public:
  using Product::Product;

  // One answer for the strategy contract and the funding report.
  bool run_state() const override { return Product::run_state(); }

  // ---- the runner's commands; the command's parameters reach only add_assets
  asio::awaitable<void> close_and_exit(Json) override {
    co_await detail::settle([this] { return Product::close_and_exit(); });
  }
  asio::awaitable<void> cancel_close_exit(Json) override {
    co_await detail::settle([this] { return Product::cancel_close_exit(); });
  }
  asio::awaitable<void> quick_close(Json) override {
    co_await detail::settle([this] { return Product::quick_close(); });
  }
  asio::awaitable<void> add_assets(Json params) override {
    co_await detail::settle([this, &params] { return Product::add_assets(std::move(params)); });
  }

  // ---- the funding report's figures
  std::int64_t now_hour_fund_time() const override { return Product::now_hour_fund_time; }
  Json now_hour_fund() const override { return detail::figure(Product::now_hour_fund); }
  std::int64_t success_request_fund_time() const override { return Product::success_request_fund_time; }
  Json total_open_trade() const override { return detail::figure(Product::total_open_trade); }

  // A payment that is no number has no income: the report leaves the hedge
  // out of that settlement.
  asio::awaitable<Json> get_fund(Json fee) override {
    const std::optional<double> amount = lib::number_util::get_number(fee);
    if (!amount) co_return Json(nullptr);
    const double fund = *amount;
    const auto income = co_await detail::settle([this, fund] { return Product::get_fund(fund); });
    co_return detail::figure(income);
  }
  // An income that is no number counts as 0; the year is reckoned from the hedge's own clock.
  asio::awaitable<Json> get_fund_year_income(Json income) override {
    const double fund = lib::number_util::get_number(income).value_or(0);
    const std::int64_t now = this->core.clocks.wall_seconds();
    const auto yearly = co_await detail::settle([this, fund, now] { return Product::get_fund_year_income(fund, now); });
    co_return detail::figure(yearly);
  }
  asio::awaitable<Json> get_total_use() override {
    const auto used = co_await detail::settle([this] { return Product::get_total_use(); });
    co_return detail::figure(used);
  }
  asio::awaitable<Json> get_total_income() override {
    const auto total = co_await detail::settle([this] { return Product::get_total_income(); });
    co_return detail::figure(total);
  }
  asio::awaitable<std::pair<Json, Json>> get_now_currency_and_net_income() override {
    const auto figures = co_await detail::settle([this] { return Product::get_now_currency_and_net_income(); });
    co_return std::pair<Json, Json>{detail::figure(figures.first), detail::figure(figures.second)};
  }
};

}  // namespace strategy::one_click_entry
