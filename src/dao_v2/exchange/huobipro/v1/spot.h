// The Huobi spot data-access object of one pair and API key: its request
// client (HuobiproSpot), the spot account id every balance and order request
// names (asked a bounded number of times before the order chain trades),
// client order ids tagged with the spot partner code, orders in Huobi's spot
// body, the pair's two balances, the pair's fee rates, the host's fill store
// moved on from its cursor, and the transfer to a contract account.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/huobipro/v1/base.h"
#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/exchange/shared_steps.h"
#include "dao_v2/exchange/spot.h"
#include "exchange_v2/huobipro/v1/huobipro_v1_spot.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::huobipro::v1::spot {

using lib::Json;
using model::order_model::Order;

// Fills asked of the host per page of the fill store.
inline constexpr int CACHE_ORDER_TRADES_LIMIT = 100;
// The pause after a try of the account set-up that left the account id unknown.
inline constexpr std::chrono::milliseconds ACCOUNT_RETRY_PAUSE{500};
// "获取账户数据失败 %s": a failed account-id request, to the local request log.
inline constexpr std::string_view ACCOUNT_FAILED_TEXT = "获取账户数据失败 %s";

class HuobiproV1SpotDao : public ::dao_v2::exchange::spot::SpotDao, public base::HuobiproV1Account {
 public:
  HuobiproV1SpotDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                    std::optional<std::string> api_key_id);

  // The product layer's set-up, then the request client; false, without a
  // client, when the pair record cannot be had.
  asio::awaitable<bool> init() override;
  // The spot account id, up to init_account_conf_retry_max_number tries 0.5 s
  // apart; LogException "initAccountRetry" once they are spent.
  asio::awaitable<bool> init_account_conf() override;
  // (200, true) with an account id, (304, null) without one, (the error's
  // code, false) after a refused request, which goes to the request log.
  asio::awaitable<std::pair<Json, Json>> update_account_id_return_code();
  // The spot partner code, the strategy prefix, "s", the last 8 clock digits
  // and the running index; none without a partner code.
  asio::awaitable<std::optional<std::string>> get_broker_id();

  // One order for the intent, its body built before anything is asked of the host.
  asio::awaitable<std::optional<Order>> place_order_detail(order_intent::OrderIntent intent) override;
  // Replaces cache_balance_data by the records of coin_key and currency_key
  // (a zero record for an asset the reply lacks); a reply without a usable
  // record of them is false, logged as "balanceFormat" once until a refresh
  // succeeds again.
  asio::awaitable<bool> update_balance(bool is_update = false) override;
  // The rates of the reply's fee map, or of the list's entry of the pair
  // (its "symbol" in any case); none otherwise.
  asio::awaitable<std::optional<::dao_v2::exchange::market_cache::TradeFeeRecord>> get_trade_fee_detail() override;
  // One page of the pair's fills into the host's store, from the cursor.
  asio::awaitable<void> _cache_order_trades() override;
  asio::awaitable<bool> transfer_detail(std::string currency, Json amount,
                                        std::shared_ptr<init_base::InitBaseDao> to_dao = nullptr,
                                        std::shared_ptr<init_base::InitBaseDao> from_dao = nullptr) override;

  const char* transfer_type() const override { return base::SPOT_ACCOUNT; }
  std::shared_ptr<exchange_v2::huobipro::v1::huobipro_v1_base::HuobiproBase> huobi_client() const override {
    return client;
  }

  // The request client, also held as `exchange`.
  std::shared_ptr<exchange_v2::huobipro::v1::huobipro_v1_spot::HuobiproSpot> client;
  // The fill store's cursor: the last page whose "count" and "endId" the host gave.
  Json last_order_trade_data = nullptr;

 private:
  asio::awaitable<shared_steps::Attempt> account_attempt();
  bool balance_format_reported_ = false;
};

}  // namespace dao_v2::exchange::huobipro::v1::spot
