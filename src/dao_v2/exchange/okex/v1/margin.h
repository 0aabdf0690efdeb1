// The OKX margin data-access object of one pair and API key, in cross or
// isolated margin with one margin currency: orders with the reduce-only rule
// of the account level, the pair's two balances with their liabilities, the
// long and short positions from the key's shared position reply, the amount
// still owed, the whole-position close and the exchange's maximum sizes.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/okex/v1/spot_family.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::okex::v1::margin {

using lib::Json;

using MarginBase = spot_family::OkexSpotFamilyDao<dao_v2::exchange::margin::MarginDao,
                                                  exchange_v2::okex::v1::okex_v1_base::OKEX_MARGIN>;

class OKExV1MarginDao : public MarginBase {
 public:
  OKExV1MarginDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                  std::optional<std::string> api_key_id, std::optional<bool> isolated);

  // Requires the margin currency (LogException "positionCurrencyIsEmpty"),
  // then waits for a usable account configuration (up to the configured
  // tries; LogException "initAccountRetry").
  asio::awaitable<bool> init_account_conf() override;

  Json order_body(const order_intent::OrderIntent& intent) const override;
  std::string size_td_mode() const override;
  std::optional<std::string> size_ccy() const override;

  // The long side (borrowed quote currency) and short side (borrowed base
  // coin) of the pair's rows in this margin mode and currency. Only those
  // rows are read, so another pair's malformed row costs this pair nothing;
  // a reply without usable rows is false, logged as "positionFormat" once
  // until a refresh succeeds again.
  asio::awaitable<bool> update_position(bool is_update = false) override;
  // The liability of `asset` in this margin mode; none after a failed
  // refresh or without a record.
  asio::awaitable<Json> get_need_repay(std::string asset, bool is_update = false,
                                       std::optional<std::int64_t> balance_interval = std::nullopt) override;
  // Closes the whole position of the pair in this margin mode and currency;
  // the host's reply as it stands.
  asio::awaitable<Json> position_close_detail() override;
  // "isolated" selects isolated margin, anything else cross; false, with
  // nothing changed, without a client.
  asio::awaitable<bool> adjust_margin_mode_detail(std::string margin_mode) override;
  // The maximum sell; at account level 3 in cross margin OKX gives it in
  // quote currency, so it is divided by `price` (none without a usable price).
  asio::awaitable<Json> max_sell(Json price = nullptr, bool is_update = false, Json leverage = nullptr,
                                 bool auto_leverage = true) override;

  // True: isolated margin; false: cross margin.
  bool isolated = false;
  // The margin currency, upper case; none until the factory sets it.
  std::optional<std::string> ccy;

 protected:
  // One read of the account configuration.
  asio::awaitable<base::OkexV1BaseDao::Attempt> account_conf_attempt();
  void on_client_attached() override;
  Json balance_record(const Json& entry) const override;
  Json zero_balance_record() const override;

 private:
  bool position_format_reported_ = false;
};

}  // namespace dao_v2::exchange::okex::v1::margin
