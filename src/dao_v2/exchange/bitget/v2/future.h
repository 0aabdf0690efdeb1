// The Bitget v2 futures data-access object of one pair, API key, margin coin
// and product type ("USDT-FUTURES", "USDC-FUTURES", "COIN-FUTURES"): the
// shared futures body (bitget/future_base.h) on the v2 client, with the
// asset mode learnt beside the two modes, Bitget's place-order body, and the
// account settings, balances and positions through the stores every Bitget
// object of a key shares (BitgetV2Base).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/bitget/future_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::bitget::v2::future {

using lib::Json;
using future_base::MARGIN_COIN_REQUIRED_TEXT;

class BitgetV2FutureDao : public future_base::BitgetFutureBase {
 public:
  BitgetV2FutureDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                    std::optional<std::string> api_key_id, std::optional<std::string> margin_coin = std::nullopt,
                    std::optional<std::string> api_type = std::nullopt);

  // The account settings of the key and symbol, shared by every object on them.
  asio::awaitable<Json> init_position_mode_return_code_details() override;
  asio::awaitable<bool> transfer_detail(std::string currency, Json amount,
                                        std::shared_ptr<init_base::InitBaseDao> to_dao = nullptr,
                                        std::shared_ptr<init_base::InitBaseDao> from_dao = nullptr) override;

  std::optional<bool> multi_margin;  // the union asset mode

 protected:
  std::shared_ptr<future_base::ProductClient> make_client() override;
  // "assetMode" "union": multi-asset margin.
  void learn_account(const Json& record) override;
  asio::awaitable<Json> fetch_balance(bool is_update) override;
  // {"total", "free", "crossFree", "isolatedFree", "unionTotal", "unionFree"}.
  Json balance_record(const Json& entry) const override;
  asio::awaitable<Json> fetch_positions(bool is_update) override;
  // The pair's symbol on the object's margin coin.
  bool own_position(const Json& entry) const override;
  Json order_body(const future_base::OrderIntent& intent, const std::string& mode,
                  const std::optional<std::string>& client_id) const override;
  // In isolated hedge mode only: Bitget sets such a leverage per side and asks which one.
  Json hold_side(const std::optional<std::string>& side) const override;
  // The three figures as decimal text.
  Json max_size_params(const Json& open_price, const Json& open_amount, const Json& leverage) const override;
  // The product type's settlement fees ("businessType").
  Json fund_history_params(std::int64_t end) const override;
};

}  // namespace dao_v2::exchange::bitget::v2::future
