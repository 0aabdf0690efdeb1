// The grid's warnings to the host, the balance sync against the account with
// its shortage warnings, and the price-range watch.
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/grid_warning.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::grid::spot_grid {

namespace {

using lib::number_util::plain_round;
using grid_common::held;
using grid_common::warning_data;

constexpr std::string_view COIN_NOT_ENOUGH = "gridCoinNotEnough";
constexpr std::string_view COIN_ENOUGH = "gridCoinEnough";
constexpr std::string_view COIN_DEVIATION_LOG = "%s 持仓币种出现偏差，当前账户可用余额 %s，持仓 %s, 持仓可用 %s";
constexpr std::string_view COIN_CORRECTED_LOG = "%s 更正后持仓 %s";
constexpr std::string_view NOT_ENOUGH_LOG = "%s 持仓币种不足，需要转入 %s %s";


// A pair limit or converted value as a number; none when the pair gives none.
std::optional<double> number_of(const lib::decimal_util::Value& value) {
  if (value.is_absent()) return std::nullopt;
  return value.to_double();
}

}  // namespace

// ---- warnings, on the grids' one body ----

asio::awaitable<void> SpotGrid::send_warn(std::string key, std::string status_, Json params_) {
  auto self = shared_from_this();
  co_await grid_warning::send_warn(std::move(self), std::move(key), std::move(status_), std::move(params_));
}

asio::awaitable<Json> SpotGrid::get_warning_data() { co_return warning_data(*this); }

asio::awaitable<void> SpotGrid::send_trigger_warn() {
  auto self = shared_from_this();
  Json price = trigger_price;
  co_await grid_warning::send_trigger_warn(std::move(self), std::move(price));
}

asio::awaitable<void> SpotGrid::send_limit_warn(std::string warn_type) {
  auto self = shared_from_this();
  co_await grid_warning::send_limit_warn(std::move(self), std::move(warn_type));
}

asio::awaitable<void> SpotGrid::send_balance_not_enough_warn(Json diff, std::string currency, std::string lack_type) {
  auto self = shared_from_this();
  co_await grid_warning::send_balance_not_enough_warn(std::move(self), std::move(diff), std::move(currency),
                                                      std::move(lack_type));
}

asio::awaitable<void> SpotGrid::send_close_warn() {
  auto self = shared_from_this();
  Json profit = held(profit_price);
  Json loss = held(loss_price);
  co_await grid_warning::send_close_warn(std::move(self), std::move(profit), std::move(loss));
}

asio::awaitable<void> SpotGrid::send_api_key_error_warn() {
  auto self = shared_from_this();
  co_await grid_warning::send_api_key_error_warn(std::move(self));
}

// ---- balance sync ----

asio::awaitable<void> SpotGrid::sync_balance() {
  if (!core.run_state || is_cancel_all) co_return;
  auto self = shared_from_this();
  if (!one_order || !one_dao) throw std::logic_error("the grid has no order object");
  const auto amount_precision = one_order->amount_precision.value_or(asset_precision);
  double coin_used = 0;
  double currency_need = 0;
  for (const std::string& id : order_list.ids()) {
    const LevelPtr level = order_list.find(id);
    if (!level) continue;
    if (!level->ask_order_id.empty()) {
      coin_used = plain_round(coin_used + get_ask_amount(*level), amount_precision);
    }
    if (level->state == "0" && level->bid_order_id.empty()) {
      const auto value = number_of(one_order->cal_trade(level->bid_price, get_bid_amount(*level)));
      currency_need = plain_round(currency_need + value.value_or(0), asset_precision);
    }
  }
  const double coin_free = plain_round(now_coin.value_or(0) - coin_used, asset_precision);
  if (coin_free <= 0 && currency_need <= 0) co_return;

  const Json wallet_coin = co_await one_dao->get_coin_free_balance(true);
  const Json wallet_currency = co_await one_dao->get_currency_free_balance(false);
  const std::optional<double> wallet_coin_free = lib::number_util::get_number(wallet_coin);
  const std::optional<double> wallet_currency_free = lib::number_util::get_number(wallet_currency);
  const double low = min_price.value_or(0);
  const std::optional<double> min_coin = number_of(one_order->get_min_sheet(low, false));
  const std::optional<double> min_cost = number_of(one_order->get_min_trade(low, false));
  // The warnings are spaced on the steady clock; their times go nowhere else.
  const std::int64_t now_time = core.clocks.steady_seconds();
  const auto warned_long_ago = [&](const std::optional<std::int64_t>& last) {
    return !last || static_cast<double>(now_time - *last) > alter_interval;
  };
  std::optional<std::string> log_key;
  Json log_params = nullptr;
  std::optional<std::string> log_str;

  if (coin_free > 0 && wallet_coin_free && min_coin) {
    const double wallet = lib::number_util::digits_down(*wallet_coin_free, asset_precision);
    const double diff_coin = plain_round(wallet - coin_free, asset_precision);
    if (diff_coin < 0 && plain_round(diff_coin + *min_coin, asset_precision) > 0) {
      // Less than one minimum order is missing: the books follow the account.
      lib::log_util::info(lib::pyformat(COIN_DEVIATION_LOG, log_data(), wallet, held(now_coin), coin_free), true, true);
      left_coin = plain_round(left_coin.value_or(0) + diff_coin, asset_precision);
      now_coin = plain_round(now_coin.value_or(0) + diff_coin, asset_precision);
      lib::log_util::info(lib::pyformat(COIN_CORRECTED_LOG, log_data(), held(now_coin)), true, true);
    } else if (diff_coin < 0) {
      const double lack = std::abs(diff_coin);
      const std::string name = one_order->coin_name.value_or("");
      if (!coin_balance_alter && warned_long_ago(coin_balance_alter_time)) {
        coin_balance_alter = true;
        coin_balance_alter_time = core.clocks.steady_seconds();
        co_await send_balance_not_enough_warn(lack, name, "coin");
      }
      log_key = COIN_NOT_ENOUGH;
      log_str = lib::pyformat(NOT_ENOUGH_LOG, log_data(), lack, name);
      log_params = Json{{"diffBalance", lib::number_util::format_number(lack, true)}, {"currency", name}};
    } else {
      coin_balance_alter = false;
      one_order->send_log(std::string(COIN_ENOUGH));
    }
    post_send_info();
  }

  if (currency_need > 0 && wallet_currency_free && min_cost) {
    const double diff_currency = plain_round(*wallet_currency_free - currency_need, asset_precision);
    if (diff_currency < 0 && plain_round(diff_currency + *min_cost, asset_precision) <= 0) {
      const double lack = std::abs(diff_currency);
      const std::string name = one_order->currency_name.value_or("");
      if (!currency_balance_alter && warned_long_ago(currency_balance_alter_time)) {
        currency_balance_alter = true;
        currency_balance_alter_time = core.clocks.steady_seconds();
        co_await send_balance_not_enough_warn(lack, name, "currency");
      }
      // A coin shortage of the same pass keeps precedence.
      if (log_key != COIN_NOT_ENOUGH) {
        log_key = COIN_NOT_ENOUGH;
        log_str = lib::pyformat(NOT_ENOUGH_LOG, log_data(), lack, name);
        log_params = Json{{"diffBalance", lib::number_util::format_number(lack, true)}, {"currency", name}};
      }
    } else if (diff_currency >= 0) {
      currency_balance_alter = false;
      if (log_key != COIN_NOT_ENOUGH) log_key = COIN_ENOUGH;
    }
  }

  if (log_key) one_order->send_log(*log_key, std::string(), "log", log_params, log_str);
}

// ---- price range ----

asio::awaitable<void> SpotGrid::check_limit(double price) {
  auto self = shared_from_this();
  co_await grid_common::check_limit(std::move(self), price);
}

}  // namespace dao_v2::strategy::grid::spot_grid
