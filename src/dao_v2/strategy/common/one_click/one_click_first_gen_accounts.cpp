/*
 * Answers the shared money steps' questions about a hedge by forwarding each one to the
 * first-generation data access of the leg concerned. Price reads and transfers look that access up
 * anew on every call, and a leg without one raises an error instead of giving an empty price or a
 * refusal. The account check goes through shared exchange helpers, with the leg wrapped as a mode
 * reader and a log sender.
 */
#include "dao_v2/strategy/common/one_click/one_click_first_gen_accounts.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "dao_v2/strategy/common/hedge/first_gen_legs.h"
#include "lib/function_until.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::common::one_click_first_gen_accounts {

using lib::number_util::get_number;

namespace {

first_gen_legs::FirstGenDaoPtr dao_ptr(const HedgeLeg& leg) {
  first_gen_legs::FirstGenDaoPtr found = first_gen_legs::dao_of(leg);
  if (!found) throw std::runtime_error("the " + leg.role + " leg has no first-generation data access");
  return found;
}

}  // namespace

asio::awaitable<std::optional<double>> FirstGenAccounts::short_liq_price(HedgeLeg& swap) {
  const Json price = co_await dao(swap).get_short_liq_price(true);
  co_return get_number(price);
}

asio::awaitable<std::optional<double>> FirstGenAccounts::short_mark_price(HedgeLeg& swap) {
  const Json price = co_await dao(swap).get_short_mark_price(true);
  co_return get_number(price);
}

asio::awaitable<std::optional<double>> FirstGenAccounts::short_last_price(HedgeLeg& swap) {
  const Json price = co_await dao(swap).get_short_last(true);
  co_return get_number(price);
}

asio::awaitable<bool> FirstGenAccounts::transfer(HedgeLeg& from, HedgeLeg& to, const std::string& asset_key,
                                                 double amount, Json* fail_data) {
  // Resolved before the transfer is requested, so a destination leg without data access throws
  // while no funds have moved.
  const dao_v2::exchange::first_gen::FirstGenDao* to_dao = &dao(to);
  const bool moved = co_await dao(from).transfer(Json(asset_key), Json(amount), to_dao, std::nullopt, nullptr,
                                                 std::nullopt, fail_data);
  co_return moved;
}

asio::awaitable<bool> FirstGenAccounts::account_ok(HedgeLeg& swap, Json* stop_params) {
  auto reader = std::make_shared<first_gen_legs::LegModeReader>(dao_ptr(swap));
  auto sender = std::make_shared<first_gen_legs::LegLogSender>(swap.order);
  // Every account kind other than cross_margin falls through to the OKX account mode check below.
  if (account_ == ExchangePolicy::Account::cross_margin) {
    const bool known = co_await lib::function_until::get_binance_position_mode(reader, sender, stop_params);
    co_return known;
  }
  const bool allowed = co_await lib::function_until::check_okex_account_mode_by(
      lib::function_until::ONE_CLICK_ACCOUNT_MODE_RULE, reader, sender, stop_params);
  co_return allowed;
}

dao_v2::exchange::first_gen::FirstGenDao& FirstGenAccounts::dao(HedgeLeg& leg) {
  // The pointer is dropped here, so the leg must keep its data access alive while a caller awaits
  // on the reference.
  return *dao_ptr(leg);
}

}  // namespace dao_v2::strategy::common::one_click_first_gen_accounts
