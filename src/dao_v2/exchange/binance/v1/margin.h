// The Binance margin data-access object of one pair and API key, on the
// cross account or on the pair's isolated account: the spot family's orders
// with the borrow or repay side effect, borrowing figures, borrowing and
// repaying, the margin mode, and balances with what is owed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/binance/v1/spot_family.h"
#include "exchange_v2/binance/v1/binance_v1_margin.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::binance::v1::margin {

using lib::Json;
using order_intent::OrderIntent;

class BinanceV1MarginDao
    : public spot_family::BinanceSpotFamilyDao<dao_v2::exchange::margin::MarginDao,
                                               exchange_v2::binance::v1::binance_v1_margin::BinanceMargin> {
 public:
  BinanceV1MarginDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                     std::optional<std::string> api_key_id, bool isolated);

  Json order_params(const OrderIntent& intent, const std::optional<std::string>& client_id) const override;

  // The borrow figures of `asset` (none while the slot holds another
  // asset's, or none could be had); one request serves both for cache_interval.
  asio::awaitable<Json> max_borrow_details(std::string asset, bool is_update = false) override;
  asio::awaitable<Json> borrow_limit_details(std::string asset, bool is_update = false) override;
  asio::awaitable<void> cache_borrow_data(std::string asset, bool is_update = false);
  // True once answered; the reply is not read.
  asio::awaitable<bool> borrow_details(std::string asset, Json amount) override;
  asio::awaitable<bool> repay_details(std::string asset, Json amount) override;
  // "isolated" switches to the pair's isolated account, anything else to
  // cross; only later requests change, nothing is sent.
  asio::awaitable<bool> adjust_margin_mode_detail(std::string margin_mode) override;
  // What is owed (loan plus interest) and borrowed of a lower-case asset of
  // the pair, from a fresh balance record; none without one.
  asio::awaitable<Json> get_need_repay(std::string asset, bool is_update = false,
                                       std::optional<std::int64_t> balance_interval = std::nullopt) override;
  asio::awaitable<Json> get_borrowed_number(std::string asset, bool is_update = false,
                                            std::optional<std::int64_t> balance_interval = std::nullopt) override;

  bool isolated;
  // The borrow slot: figures of one asset, fresh until cache_max_amount_time (steady seconds).
  Json cache_amount_limit = nullptr;
  Json cache_max_amount = nullptr;
  std::int64_t cache_max_amount_time = 0;
  std::int64_t cache_interval = 10;
  std::optional<std::string> cache_borrow_asset;

 protected:
  void on_client_attached() override;
  asio::awaitable<Json> balance_reply(bool is_update) override;
  const Json* asset_map(const Json& reply) const override;
  // {total, free, repay (interest + borrowed to 8 places), borrowed}.
  Json balance_record(const Json& entry) const override;
  Json default_balance_record() const override;

 private:
  asio::awaitable<Json> balance_value(std::string asset, const char* key, bool is_update,
                                      std::optional<std::int64_t> balance_interval);
};

}  // namespace dao_v2::exchange::binance::v1::margin
