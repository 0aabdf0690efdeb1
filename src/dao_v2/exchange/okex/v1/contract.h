// What the OKX perpetual swap, dated futures and option data-access objects
// share. OkexDerivativeDao is the part all three have alike: the request
// client, the account configuration of the key, client order ids with the
// product's partner code, placement through one order builder per family,
// the margin balance and the pair's positions from the replies every object
// of the API key shares, the maximum order sizes, and the transfer that needs
// no request (one trading account holds every product). OkexContractDao adds
// what swaps and dated futures have and options have not: the position mode,
// leverage with its hour-long cache, and the margin mode. Swaps and dated
// futures are one class template over their product layer and client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/future.h"
#include "dao_v2/exchange/okex/v1/base.h"
#include "dao_v2/exchange/option.h"
#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/exchange/swap.h"
#include "exchange_v2/common/product.h"
#include "exchange_v2/okex/v1/okex_v1_base.h"
#include "exchange_v2/okex/v1/okex_v1_order_params.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::okex::v1::contract {

using lib::Json;
using model::order_model::Order;
using order_intent::OrderIntent;
using Product = base::OkexV1BaseDao::Product;
// The OKX request client, built from the object's product row.
using Client = exchange_v2::okex::v1::okex_v1_base::OkexBase;
using ProductRow = exchange_v2::common::product::Product;

// The account's OKX position modes, and the account level that trades no contracts.
using exchange_v2::okex::v1::okex_v1_order_params::LONG_SHORT_MODE;
using exchange_v2::okex::v1::okex_v1_order_params::NET_MODE;
using exchange_v2::okex::v1::okex_v1_order_params::SPOT_MODE_LEVEL;
inline constexpr std::string_view SPOT_MODE_REFUSAL_TEXT = "OK的账户模式不能是简单交易模式";
inline constexpr std::string_view ACCOUNT_CONF_FORMAT_TEXT = "账户配置解析失败， %s";
// Leverage of the free-amount size when the caller gives none.
inline constexpr double DEFAULT_SIZE_LEVERAGE = 3;
// Seconds a leverage entry stays fresh.
inline constexpr std::int64_t LEVERAGE_CACHE_TIMEOUT = 3600;

template <class Layer, const ProductRow& Row>
class OkexDerivativeDao : public Layer, public base::OkexObject {
 public:
  // `isolated`: true trades on isolated margin; anything else (none
  // included) on cross margin.
  OkexDerivativeDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                    std::optional<std::string> api_key_id, const Json& isolated, Product product);

  // The product layer's set-up, then the request client, told the margin
  // type and the underlying; false, without a client, when the pair record
  // cannot be had.
  asio::awaitable<bool> init() override;

  // ---- account configuration ------------------------------------------------------
  // Reads the key's configuration (tries and pauses of
  // OkexV1BaseDao::retry_account_conf) into position_mode. A reply without a
  // usable first row (a map with "acctLv") is a failed try; a row whose
  // posMode is not one of the two modes raises "accountConfFormat" at once;
  // the swap and futures objects refuse account level 1
  // ("okAccountModeError"), after keeping the mode read.
  asio::awaitable<bool> init_account_conf() override;
  asio::awaitable<Json> get_account_conf_details() override;

  // ---- client order ids and orders ------------------------------------------------
  asio::awaitable<bool> init_broker_id();
  // The next client order id with the product's partner code; none without one.
  asio::awaitable<std::optional<std::string>> get_broker_id();
  // One order for the intent: the family's body with clOrdId and tag, the
  // caller's extra (a copy) with the product's bookkeeping in its "orders".
  asio::awaitable<std::optional<Order>> place_order_detail(OrderIntent intent) override;

  // ---- transfers and sizes -------------------------------------------------------------
  // Nothing moves: one trading account holds every OKX product.
  asio::awaitable<bool> transfer_detail(std::string currency, Json amount,
                                        std::shared_ptr<init_base::InitBaseDao> to_dao = nullptr,
                                        std::shared_ptr<init_base::InitBaseDao> from_dao = nullptr) override;
  // 最大可买入数量 / 最大可卖出数量: contracts. At account level 4 the key's
  // available amount turned into contracts with the leverage (3 unless
  // given), the price and the contract value, cut down to amount_precision;
  // at any other level OKX's own maximum size. None without an answer.
  asio::awaitable<Json> max_buy(Json price = nullptr, bool is_update = false, Json leverage = nullptr,
                                bool auto_leverage = true) override;
  asio::awaitable<Json> max_sell(Json price = nullptr, bool is_update = false, Json leverage = nullptr,
                                 bool auto_leverage = true) override;
  std::string size_td_mode() const override;

  // ---- balance and positions -----------------------------------------------------------
  // Replaces cache_balance_data by the margin asset's record from the key's
  // shared reply (the asset in any letter case; total 0 and free none when
  // the reply lacks it). Only that entry is judged: a malformed one is
  // false, logged "balanceFormat" once until a refresh succeeds again.
  asio::awaitable<bool> update_balance(bool is_update = false) override;
  // Replaces cache_position_data by the pair's rows of its margin mode from
  // the key's shared reply: one-way "both" rows by the sign of their size,
  // hedge rows by side; sizes without sign; a side without a row has total 0.
  // A reply without a position list, or a malformed row of this pair and
  // mode, is false, logged "positionFormat" once per episode; another pair's
  // row costs this pair nothing.
  asio::awaitable<bool> update_position(bool is_update = false) override;

  // ---- fields -------------------------------------------------------------------------
  std::shared_ptr<Client> client;  // also held as `exchange`; none until init
  bool isolated = false;
  // "net_mode" or "long_short_mode" once the account configuration is read.
  std::optional<std::string> position_mode;

 protected:
  // "isolated" or "cross", by `isolated`.
  std::string margin_mode() const;
  // The client, or the refusal (10030) of an object whose init found no pair.
  Client& require_client() const;

  virtual Json order_body(const OrderIntent& intent) const = 0;
  // The product's bookkeeping in the "orders" map of the order's extra.
  virtual void add_order_records(Json& orders) const;
  // Whether the product refuses account level 1.
  virtual bool refuses_spot_mode() const = 0;
  // The product's fields of a balance record beyond total and free.
  virtual void add_balance_fields(const Json& entry, Json& record) const;
  virtual void add_missing_balance_fields(Json& record) const;
  // A kept position row's leverage (above 0), for the products that cache it.
  virtual void note_position_leverage(const std::string& side, double leverage);

  Product product_;

 private:
  asio::awaitable<base::OkexV1BaseDao::Attempt> account_conf_attempt();
  asio::awaitable<Json> max_size_of(const char* key, Json price, bool is_update, Json leverage);

  bool balance_format_reported_ = false;
  bool position_format_reported_ = false;
};

template <class Layer, const ProductRow& Row>
class OkexContractDao : public OkexDerivativeDao<Layer, Row> {
 public:
  using OkexDerivativeDao<Layer, Row>::OkexDerivativeDao;

  // 获取持仓模式，both 为单向持仓，dual 为双向持仓: "both" in one-way mode,
  // "dual" in hedge mode, none until the account configuration is read.
  asio::awaitable<std::optional<std::string>> get_position_mode_str() override;
  // 获取仓位是否为逐仓: the isolated flag; no request.
  asio::awaitable<Json> get_position_isolated(bool is_update = false,
                                              std::optional<std::int64_t> position_interval = std::nullopt) override;

  // The side's leverage in the current margin mode, from the cache while its
  // entry was confirmed less than cache_leverage_timeout seconds ago, else
  // from OKX (a one-way reply sets both sides). A leverage that is missing,
  // unreadable or not above 0 is no leverage: none, and nothing is kept.
  asio::awaitable<Json> get_leverage_detail(std::string side) override;
  // 调整杠杆，一般是合约使用: sets the leverage of the current margin mode, for
  // the side given in hedge mode (or while the mode is unknown), for both in
  // one-way mode, and keeps it without confirming the entry. True once OKX
  // answered; relay failures pass through.
  asio::awaitable<bool> adjust_leverage_detail(Json leverage, std::optional<std::string> side = std::nullopt) override;
  // "isolated" makes the object and its client isolated, anything else
  // cross; no request. False for an empty mode, and refused (10030) without
  // a client, changing nothing.
  asio::awaitable<bool> adjust_margin_mode_detail(std::string margin_mode) override;

  // By margin mode: {"time" (steady seconds of the last confirmation),
  // "long", "short"}.
  Json cache_leverage = Json::object();
  std::int64_t cache_leverage_timeout = LEVERAGE_CACHE_TIMEOUT;

 protected:
  Json order_body(const OrderIntent& intent) const override;
  void add_order_records(Json& orders) const override;
  bool refuses_spot_mode() const override { return true; }
  void note_position_leverage(const std::string& side, double leverage) override;

 private:
  Json& leverage_entry();
};

using exchange_v2::okex::v1::okex_v1_base::OKEX_FUTURE;
using exchange_v2::okex::v1::okex_v1_base::OKEX_OPTION;
using exchange_v2::okex::v1::okex_v1_base::OKEX_SWAP;

extern template class OkexDerivativeDao<::dao_v2::exchange::swap::SwapDao, OKEX_SWAP>;
extern template class OkexDerivativeDao<::dao_v2::exchange::future::FutureDao, OKEX_FUTURE>;
extern template class OkexDerivativeDao<::dao_v2::exchange::option::OptionDao, OKEX_OPTION>;
extern template class OkexContractDao<::dao_v2::exchange::swap::SwapDao, OKEX_SWAP>;
extern template class OkexContractDao<::dao_v2::exchange::future::FutureDao, OKEX_FUTURE>;

}  // namespace dao_v2::exchange::okex::v1::contract
