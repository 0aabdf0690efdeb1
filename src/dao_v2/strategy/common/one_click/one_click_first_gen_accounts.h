// The money steps' readings and moves (common/one_click_accounts) over the
// legs' first-generation data access: what the first-generation one-click
// hedges hand the shared preparation, raise and return of funds.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/first_gen.h"
#include "dao_v2/strategy/common/one_click/one_click_accounts.h"
#include "dao_v2/strategy/common/one_click/one_click_hedge.h"
#include "lib/json.h"

namespace dao_v2::strategy::common::one_click_first_gen_accounts {

namespace asio = boost::asio;
using hedging_base::HedgeLeg;
using lib::Json;
using one_click_hedge::ExchangePolicy;

class FirstGenAccounts : public one_click_accounts::DaoAccounts<dao_v2::exchange::first_gen::FirstGenDao> {
 public:
  // `account`: which check of the accounts the exchange makes on every start.
  explicit FirstGenAccounts(ExchangePolicy::Account account) : account_(account) {}

  asio::awaitable<std::optional<double>> short_liq_price(HedgeLeg& swap) override;
  asio::awaitable<std::optional<double>> short_mark_price(HedgeLeg& swap) override;
  asio::awaitable<std::optional<double>> short_last_price(HedgeLeg& swap) override;
  asio::awaitable<bool> transfer(HedgeLeg& from, HedgeLeg& to, const std::string& asset_key, double amount,
                                 Json* fail_data) override;
  // Binance: the swap's position mode readable; OKX: an account mode that
  // trades both legs.
  asio::awaitable<bool> account_ok(HedgeLeg& swap, Json* stop_params) override;

 protected:
  dao_v2::exchange::first_gen::FirstGenDao& dao(HedgeLeg& leg) override;

 private:
  ExchangePolicy::Account account_;
};

}  // namespace dao_v2::strategy::common::one_click_first_gen_accounts
