// The Gate contract data access, written once for perpetual contracts and
// delivery futures: one class template over the product, whose row below
// tells the twins apart (product layer, request client row, whether the
// position mode names the request path, what a cross leverage change sends,
// funding). The hooks read the host's normalised replies only; the account
// record and the positions come through the stores every Gate object of a
// key shares (GateV1BaseDao).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/future.h"
#include "dao_v2/exchange/gate/v1/base.h"
#include "dao_v2/exchange/market_cache.h"
#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/exchange/shared_steps.h"
#include "dao_v2/exchange/swap.h"
#include "exchange_v2/gate/v1/gate_v1_base.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::gate::v1::contract {

using lib::Json;
using model::order_model::Order;
using order_intent::OrderIntent;
using GateClient = ::exchange_v2::gate::v1::gate_v1_base::GateBase;

// Pause after an account set-up attempt that left the margin mode unknown.
inline constexpr std::chrono::milliseconds INIT_ACCOUNT_CONF_PAUSE{1000};
inline constexpr std::string_view ACCOUNT_CONF_FORMAT_TEXT = "持仓模式配置解析失败， %s";

using base::client_order_id;

// The position mode an account record's entries of `balance_key` (any
// letter case) tell by "positionType": "both" for "both", "dual" for
// "double"; the first entry with either counts. None when none does.
std::optional<std::string> position_mode_of(const Json& balances, const std::string& balance_key);

struct SwapProduct {
  using Layer = swap::SwapDao;
  static constexpr std::string_view API_TYPE = "swap";
  static const ::exchange_v2::common::product::Product& product() {
    return ::exchange_v2::gate::v1::gate_v1_base::GateV1Swap;
  }
  // Positions and leverage changes go to a path of the position mode.
  static constexpr bool MODE_IN_PATH = true;
  // A cross change sends the leverage as the cross limit.
  static constexpr bool SENDS_CROSS_LEVERAGE = true;
  static constexpr bool FUNDING = true;
};

struct FutureProduct {
  using Layer = future::FutureDao;
  static constexpr std::string_view API_TYPE = "future";
  static const ::exchange_v2::common::product::Product& product() {
    return ::exchange_v2::gate::v1::gate_v1_base::GateV1Future;
  }
  static constexpr bool MODE_IN_PATH = false;
  // A cross change sends the leverage "0" alone.
  static constexpr bool SENDS_CROSS_LEVERAGE = false;
  // Delivery futures pay no funding.
  static constexpr bool FUNDING = false;
};

template <class P>
class GateV1ContractDao : public P::Layer, public base::GateV1Keyed {
 public:
  GateV1ContractDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                    std::optional<std::string> api_key_id, std::optional<std::string> key_type = std::nullopt);

  // ---- set-up ----------------------------------------------------------------------
  // The pair record, then the request client with the record's settlement
  // currency ("api_type") and the key type as given; false, without a
  // client, without the record or a settlement currency.
  asio::awaitable<bool> init() override;
  // The product layer's fields, then api_type from the record.
  bool parse_conf(const Json& conf) override;
  // Up to init_account_conf_retry_max_number attempts while the object
  // runs: the position mode from the shared account record, then the margin
  // mode from the positions, with INIT_ACCOUNT_CONF_PAUSE after an attempt
  // that leaves either unknown. "accountConfFormat" (LogException, at once)
  // for a record whose margin-asset entry tells no mode; "initAccountRetry"
  // with the last relay code once the attempts are spent.
  asio::awaitable<bool> init_account_conf() override;
  // A fresh client order id.
  asio::awaitable<std::optional<std::string>> get_broker_id();

  // ---- balances and positions -------------------------------------------------------
  // The margin asset's record ({"total", "free"}, zeros without an entry)
  // and the position mode its "positionType" tells. False for a reply
  // without a balance map or with a malformed entry of the margin asset
  // ("balanceFormat", once per episode); another asset's malformed entry
  // goes to the local log only. Every call asks afresh.
  asio::awaitable<bool> update_balance(bool is_update = false) override;
  // The contract's long and short records through the shared store (the
  // signed one-way entry by its sign; hedge entries by side), and the margin
  // mode. False without a request while the position mode is not read
  // ("initAccountConfFail", once per episode), or for a reply without a
  // position list or with a malformed entry of the contract ("positionFormat").
  asio::awaitable<bool> update_position(bool is_update = false) override;

  // ---- orders ---------------------------------------------------------------------------
  // None, without a request, while the position mode is not read
  // ("initAccountConfFail", once per episode). Otherwise one order of whole
  // contracts, its direction in the sign of the size,
  // a close reduce-only unless released in one-way mode. The host learns the
  // mode ("isDual") in the order's own copy of the caller's extra. A size of
  // no whole contract is refused before anything is sent (CommonException,
  // MIN_AMOUNT_FILTER, with its Order).
  asio::awaitable<std::optional<Order>> place_order_detail(OrderIntent intent) override;
  // Gate has no whole-position close: refused (10030), which the core logs.
  asio::awaitable<Json> position_close_detail() override;

  // ---- account settings -----------------------------------------------------------------
  asio::awaitable<bool> transfer_detail(std::string currency, Json amount,
                                        std::shared_ptr<init_base::InitBaseDao> to_dao = nullptr,
                                        std::shared_ptr<init_base::InitBaseDao> from_dao = nullptr) override;
  // None: the order chain falls back on the margin asset's free balance.
  asio::awaitable<Json> get_margin_free_balance(bool is_update = false,
                                                std::optional<std::int64_t> balance_interval = std::nullopt) override;
  // True for isolated, false for cross, null while unknown; the account
  // set-up runs first when the margin mode is unknown or `is_update` asks.
  asio::awaitable<Json> get_position_isolated(bool is_update = false,
                                              std::optional<std::int64_t> position_interval = std::nullopt) override;
  asio::awaitable<Json> get_leverage_detail(std::string side) override;
  // The leverage in the current margin mode; both cached side records take
  // what was sent (a delivery cross change sends "0" alone, and leaves the
  // next position read to tell). False without a request while a mode the
  // request needs is not read.
  asio::awaitable<bool> adjust_leverage_detail(Json leverage, std::optional<std::string> side = std::nullopt) override;
  // The cached leverage again in the new margin mode; false, nothing sent,
  // without a cached leverage or a position mode the request needs.
  asio::awaitable<bool> adjust_margin_mode_detail(std::string margin_mode) override;
  // The contract account record of the key and product, shared.
  asio::awaitable<Json> get_account_conf_details() override;
  asio::awaitable<std::optional<std::string>> get_position_mode_str() override;

  // ---- fees and funding -------------------------------------------------------------------
  // The first entry of the fee list; none for a reply without one.
  asio::awaitable<std::optional<market_cache::TradeFeeRecord>> get_trade_fee_detail() override;
  // {"fund_ratio", "fund_time"} of the contract; none for delivery, without a request.
  asio::awaitable<Json> get_fund_ratio_detail() override;
  // The host's funding history as it stands (perpetuals).
  asio::awaitable<Json> get_fund_history_detail() override;

  // The request client; std::logic_error while there is none.
  std::shared_ptr<GateClient> request_client() const;

  // ---- fields ------------------------------------------------------------------------
  std::shared_ptr<GateClient> client;         // also held as `exchange`
  std::optional<std::string> position_mode;  // "both" (one-way) or "dual" (hedge)
  std::optional<std::string> margin_type;    // "cross" or "isolated"

  // One report per episode of each failure.
  bool position_mode_reported = false;
  bool balance_format_reported = false;
  bool other_balance_reported = false;
  bool position_format_reported = false;
  bool other_position_reported = false;

 private:
  asio::awaitable<shared_steps::Attempt> account_attempt();
  // Whether the modes a request needs are read; says so once when not.
  bool modes_read(bool position_needed, bool margin_needed);
};

extern template class GateV1ContractDao<SwapProduct>;
extern template class GateV1ContractDao<FutureProduct>;

}  // namespace dao_v2::exchange::gate::v1::contract
