// What the Binance USD-M and COIN-M futures data-access objects share: the
// order builder of the twelve verbs by position mode, client order ids,
// the requests both products answer alike (margin mode, funding, leverage
// change, transfers, permissions), and the refresh of the pair's position
// and balance records from the replies every object of the API key shares.
// Each product supplies its request client, the source of those replies and
// the fields its records carry beyond the common ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/binance/v1/base.h"
#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/exchange/swap.h"
#include "exchange_v2/binance/v1/binance_v1_future.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::binance::v1::future_family {

using lib::Json;
using model::order_model::Order;
using order_intent::OrderIntent;
using BinanceFuture = exchange_v2::binance::v1::binance_v1_future::BinanceFuture;

class BinanceFutureFamilyDao : public swap::SwapDao {
 public:
  // `product` is the api_type: "usd" or "coin".
  BinanceFutureFamilyDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                         std::optional<std::string> api_key_id, std::string product);

  // The pair record, then the product's request client; false, without a
  // client, when the record cannot be had.
  asio::awaitable<bool> init() override;

  // ---- position mode -----------------------------------------------------------
  asio::awaitable<std::optional<std::string>> get_position_mode_str() override;
  // True once the position mode is known; otherwise false after an
  // "initAccountConfFail" log with the product's text.
  bool check_position_mode();

  // ---- orders and client order ids ---------------------------------------------
  // One order for the intent; none, without a request, while the position
  // mode is unknown or is neither "dual" nor "both" (logged). The request's
  // bookkeeping entry tells the host the mode ("isDual"), written into the
  // intent's own copy of the caller's extra. The Order holds only client_id,
  // order_id and code; a relay refusal is raised again with that Order attached.
  // Its client order id carries the futures tag (BinanceV1BaseDao::get_broker_id).
  asio::awaitable<std::optional<Order>> place_order_detail(OrderIntent intent) override;

  // ---- requests both products answer alike --------------------------------------
  // An empty mode stands for none: false without a request. Otherwise the
  // symbol's margin type is set and margin_mode follows ("isolated" for
  // isolated, "cross" for anything else); relay failures pass through.
  asio::awaitable<bool> adjust_margin_mode_detail(std::string margin_mode) override;
  // {"fund_ratio", "fund_time"} of this symbol as the reply has them; null
  // without a map entry of the exact symbol.
  asio::awaitable<Json> get_fund_ratio_detail() override;
  asio::awaitable<Json> get_fund_history_detail() override;
  // The whole part of `leverage`, for both sides alike; relay failures pass through.
  asio::awaitable<bool> adjust_leverage_detail(Json leverage, std::optional<std::string> side = std::nullopt) override;
  asio::awaitable<bool> transfer_detail(std::string currency, Json amount,
                                        std::shared_ptr<init_base::InitBaseDao> to_dao = nullptr,
                                        std::shared_ptr<init_base::InitBaseDao> from_dao = nullptr) override;
  asio::awaitable<Json> get_api_restrictions_details() override;

  // ---- balance and position records ----------------------------------------------
  // Rebuilds cache_position_data from this symbol's entries of the shared
  // reply: in hedge mode the "long" and "short" entries, in one-way mode the
  // "both" entry (a negative size is the short side); sizes without sign, a
  // side without a position zero. False while the position mode is unknown,
  // and for a reply without a position list or with a malformed entry of
  // this symbol ("positionFormat", once per failure episode). Another
  // symbol's malformed entry costs this pair nothing: it is noted in the
  // local log once per episode. Request errors pass through.
  asio::awaitable<bool> update_position(bool is_update = false) override;
  // Rebuilds cache_balance_data from the margin asset's entry (any letter
  // case; zero when the reply has none), with the account's unrealised
  // profit when the reply has totals. False for a reply without a balance
  // map or with a malformed entry of the margin asset ("balanceFormat" as
  // above); other assets are treated as other symbols are above.
  asio::awaitable<bool> update_balance(bool is_update = false) override;

  // ---- fields -------------------------------------------------------------------------
  std::shared_ptr<BinanceFuture> future_client;  // also held as `exchange`
  std::optional<std::string> position_mode;      // "dual" (hedge) or "both" (one-way)
  std::optional<std::string> margin_mode;        // "isolated" or "cross"

 protected:
  // The product's request client for this pair and key.
  virtual std::shared_ptr<BinanceFuture> make_client() = 0;
  // The line of the "initAccountConfFail" log.
  virtual std::string_view position_mode_unknown_text() const = 0;
  // The key's shared replies; errors pass through.
  virtual asio::awaitable<Json> position_reply(bool is_update) = 0;
  virtual asio::awaitable<Json> balance_reply(bool is_update) = 0;
  // Adds the product's own fields to a record of this symbol, before the
  // record is given its side.
  virtual void add_position_fields(const Json& entry, Json& record);
  // The record of a side without a position.
  virtual Json empty_position_record() const;
  // The reply's account totals, after the margin asset's record has its
  // unrealised profit.
  virtual void read_account_totals(const Json& totals, double unrealised);

  // One try of the account set-up (BinanceV1BaseDao::retry_account_conf).
  using Attempt = base::BinanceV1BaseDao::Attempt;

  // A figure of a reply; 0 when absent or unreadable.
  static double figure(const Json& entry, const char* key);

 private:
  bool balance_format_reported_ = false;
  bool position_format_reported_ = false;
  bool other_balance_reported_ = false;
  bool other_position_reported_ = false;
};

}  // namespace dao_v2::exchange::binance::v1::future_family
