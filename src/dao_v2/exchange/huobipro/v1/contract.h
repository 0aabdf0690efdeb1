// The Huobi contract data access, written once for the three contract
// products: coin-margined dated futures, coin-margined perpetual swaps and
// the USDT-margined perpetual swap. One class template over the product,
// whose row tells them apart (request client, body family, whether a market
// order with a price goes as a limit through it, the transfer account,
// funding, whether the account's modes must be read first). Client order
// ids are digits only; the partner codes and the transfers come through the
// stores every Huobi object shares (HuobiproV1BaseDao).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/huobipro/v1/base.h"
#include "dao_v2/exchange/market_cache.h"
#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/exchange/shared_steps.h"
#include "dao_v2/exchange/swap.h"
#include "exchange_v2/huobipro/v1/huobipro_v1_coin_contract.h"
#include "exchange_v2/huobipro/v1/huobipro_v1_order_params.h"
#include "exchange_v2/huobipro/v1/huobipro_v1_usdt_swap.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::huobipro::v1::contract {

using lib::Json;
using model::order_model::Order;
using order_intent::OrderIntent;

// The pause after an account set-up attempt of the USDT swap that left a mode unknown.
inline constexpr std::chrono::milliseconds INIT_ACCOUNT_CONF_PAUSE{500};
// "账户配置解析失败, %s": an API key type the set-up cannot read.
inline constexpr std::string_view ACCOUNT_CONF_FORMAT_TEXT = "账户配置解析失败, %s";
// Digits of the millisecond clock in a contract client order id.
inline constexpr std::size_t CLIENT_ID_CLOCK_DIGITS = 10;

struct CoinFutureProduct {
  using Client = ::exchange_v2::huobipro::v1::huobipro_v1_coin_contract::HuobiProCoinFuture;
  static constexpr const char* TRANSFER_TYPE = base::COIN_FUTURE_ACCOUNT;
  // A market order goes without price whatever the caller gives.
  static constexpr bool MARKET_THROUGH_PRICE = false;
  // Dated futures pay no funding.
  static constexpr bool FUNDING = false;
  // The coin-margined accounts are always two-way; nothing is read first.
  static constexpr bool USDT = false;
};

struct CoinSwapProduct {
  using Client = ::exchange_v2::huobipro::v1::huobipro_v1_coin_contract::HuobiProCoinSwap;
  static constexpr const char* TRANSFER_TYPE = base::COIN_SWAP_ACCOUNT;
  // A market order with a price goes as a limit 1 % through it.
  static constexpr bool MARKET_THROUGH_PRICE = true;
  static constexpr bool FUNDING = true;
  static constexpr bool USDT = false;
};

struct UsdtSwapProduct {
  using Client = ::exchange_v2::huobipro::v1::huobipro_v1_usdt_swap::HuoBiProUsdSwap;
  static constexpr const char* TRANSFER_TYPE = base::USDT_SWAP_ACCOUNT;
  static constexpr bool MARKET_THROUGH_PRICE = false;
  static constexpr bool FUNDING = true;
  // The asset mode, the key type and the position mode are the account's and read by the set-up.
  static constexpr bool USDT = true;
};

// The position mode a position-mode reply tells by "positionType": "both"
// for "both", "dual" for any other value; none without one.
std::optional<std::string> position_mode_of(const Json& reply);
// The asset mode an asset-mode reply tells: "union" for "1" or 1, "single"
// for any other value; none without one.
std::optional<std::string> asset_mode_of(const Json& reply);

template <class P>
class HuobiproV1ContractDao : public swap::SwapDao, public base::HuobiproV1Account {
 public:
  using Client = typename P::Client;

  // isolated: the margin mode of the object ("isolated" when true, else "cross").
  HuobiproV1ContractDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                        std::optional<std::string> api_key_id, std::optional<bool> isolated = std::nullopt);

  // ---- set-up ----------------------------------------------------------------------
  // The product layer's set-up, then the request client; false, without a
  // client, without the pair record.
  asio::awaitable<bool> init() override;
  // Coin-margined: true at once. USDT swap: up to
  // init_account_conf_retry_max_number attempts, INIT_ACCOUNT_CONF_PAUSE
  // after one that leaves a mode unknown: the asset mode, the key type, the
  // margin accounts (from the account record over every contract) and the
  // position mode. "accountConfFormat" at once for a key type that is
  // neither "1" nor "2"; "initAccountRetry" once the attempts are spent.
  asio::awaitable<bool> init_account_conf() override;
  // The USDT swap's key-type record, shared per key.
  asio::awaitable<Json> get_account_conf_details() override;
  asio::awaitable<Json> init_asset_mode_return_code_details() override;
  asio::awaitable<Json> init_position_mode_return_code_details() override;
  asio::awaitable<std::optional<std::string>> get_position_mode_str() override;
  // A fresh digits-only client order id (the numeric strategy code, the last
  // 10 clock digits, the 3-digit running index); none while no futures
  // partner code is held. The partner codes are refreshed when due.
  asio::awaitable<std::optional<std::string>> get_broker_id();

  // ---- orders ---------------------------------------------------------------------
  // One order of whole contracts in the product's body family. Refused
  // locally, nothing sent: while the USDT swap's position mode is not read
  // (none, "initAccountConfFail" once per episode), for a size under one
  // contract (CommonException MIN_AMOUNT_FILTER with its Order), and while
  // the leverage stays unknown after a balance read (invalid_argument). The
  // host learns the mode ("isDual") in the order's own copy of the extra.
  asio::awaitable<std::optional<Order>> place_order_detail(OrderIntent intent) override;

  // ---- lookups ------------------------------------------------------------------------
  // The order, or for one the host does not know (10002) the empty record;
  // the swaps look for it in the finished orders first.
  asio::awaitable<std::optional<Order>> get_order_detail(Json order_id, bool is_filter = false,
                                                         Json extra = nullptr) override;
  asio::awaitable<std::optional<Order>> get_order_by_client_id_detail(std::string client_id,
                                                                      bool is_filter = false) override;
  // The first finished order whose "id" or "pid" reads as one of the ids;
  // none without one or after any failure.
  asio::awaitable<std::optional<Order>> get_order_details_by_orders(Json order_id, Json client_id);

  // ---- balances and positions -------------------------------------------------------
  // The margin asset's record ({"total", "free"}, total 0 and free none
  // without an entry) and the leverage of the object's margin mode from the
  // reply's entries of the contract. False for a reply without a balance map
  // or with a malformed entry of the margin asset ("balanceFormat", once per episode).
  // A USDT swap on a union account also takes the account's totals
  // ({"total", "free", "unrealisedPnl"} of the reply's "total") into
  // total_balance_data; any other account leaves them as they were.
  asio::awaitable<bool> update_balance(bool is_update = false) override;
  // The contract's long and short records (a signed one-way entry by its
  // sign; hedge entries by side). False for a reply without a position list
  // or with a malformed entry of the contract ("positionFormat").
  asio::awaitable<bool> update_position(bool is_update = false) override;
  // The free margin usable for opening, after the balance gate: on a union
  // account the whole account's free margin, else the margin asset's "free".
  // None without a balance key (nothing sent), after a failed refresh, for
  // the coin-margined products and without a figure to give.
  asio::awaitable<Json> get_margin_free_balance(bool is_update = false,
                                                std::optional<std::int64_t> balance_interval = std::nullopt) override;

  // ---- leverage and margin ------------------------------------------------------------
  // The leverage held for the margin mode, after a balance read when none is held.
  asio::awaitable<Json> get_leverage_detail(std::string side) override;
  // Sends the leverage's whole part; the margin mode's leverage becomes it.
  asio::awaitable<bool> adjust_leverage_detail(Json leverage, std::optional<std::string> side = std::nullopt) override;
  // USDT swap: the margin mode the next request is routed by (nothing is
  // sent); false for an empty mode. Coin-margined: true, nothing changes.
  asio::awaitable<bool> adjust_margin_mode_detail(std::string margin_mode) override;

  // ---- fees, funding and transfers --------------------------------------------------------
  asio::awaitable<std::optional<market_cache::TradeFeeRecord>> get_trade_fee_detail() override;
  // {"fund_ratio", "fund_time"} of the contract; none for dated futures, without a request.
  asio::awaitable<Json> get_fund_ratio_detail() override;
  asio::awaitable<Json> get_fund_history_detail() override;
  asio::awaitable<bool> transfer_detail(std::string currency, Json amount,
                                        std::shared_ptr<init_base::InitBaseDao> to_dao = nullptr,
                                        std::shared_ptr<init_base::InitBaseDao> from_dao = nullptr) override;

  const char* transfer_type() const override { return P::TRANSFER_TYPE; }
  std::shared_ptr<exchange_v2::huobipro::v1::huobipro_v1_base::HuobiproBase> huobi_client() const override {
    return client;
  }
  // The request client; std::logic_error while there is none.
  std::shared_ptr<Client> request_client() const;

  // ---- fields ------------------------------------------------------------------------
  std::shared_ptr<Client> client;  // also held as `exchange`
  std::string margin_mode;         // "cross" or "isolated"
  // "dual" for the coin-margined products; the USDT swap's is read by the set-up.
  std::optional<std::string> position_mode;
  std::optional<std::string> api_key_type;  // USDT swap: "normal" or "unified"
  std::string asset_mode = "single";        // USDT swap: "single" or "union"
  Json margin_account = Json::object();     // USDT swap: margin mode → margin account name
  Json leverage_data = Json::object();      // margin mode → the leverage last known for it

  bool position_mode_reported = false;
  bool balance_format_reported = false;
  bool other_balance_reported = false;
  bool position_format_reported = false;
  bool other_position_reported = false;

 private:
  asio::awaitable<shared_steps::Attempt> account_attempt();
  // The client's routing state from the object's modes (USDT swap).
  void route_client();
  // Takes the leverage (and the margin account) of the contract's entries of a reply's "positions".
  void take_contract_entries(const Json& reply);
  Json held_leverage() const;
};

extern template class HuobiproV1ContractDao<CoinFutureProduct>;
extern template class HuobiproV1ContractDao<CoinSwapProduct>;
extern template class HuobiproV1ContractDao<UsdtSwapProduct>;

}  // namespace dao_v2::exchange::huobipro::v1::contract
