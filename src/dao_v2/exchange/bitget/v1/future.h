// The Bitget v1 futures data-access object of one pair, API key, margin coin
// and v1 product type ("umcbl", "cmcbl", "dmcbl"), bound but never chosen by
// the factory: the shared futures body (bitget/future_base.h) on the v1
// client, with Bitget's v1 placeOrder body, its own account settings,
// balance and position requests (no store shared between objects), the
// leverage side always named, the open size's figures as given, and the v1
// transfer accounts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/bitget/future_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::bitget::v1::future {

using lib::Json;

class BitgetV1FutureDao : public future_base::BitgetFutureBase {
 public:
  BitgetV1FutureDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                    std::optional<std::string> api_key_id, std::optional<std::string> margin_coin = std::nullopt,
                    std::optional<std::string> api_type = std::nullopt);

  // The account settings, asked afresh on every call.
  asio::awaitable<Json> init_position_mode_return_code_details() override;
  asio::awaitable<bool> transfer_detail(std::string currency, Json amount,
                                        std::shared_ptr<init_base::InitBaseDao> to_dao = nullptr,
                                        std::shared_ptr<init_base::InitBaseDao> from_dao = nullptr) override;

 protected:
  std::shared_ptr<future_base::ProductClient> make_client() override;
  // The margin coin's balance alone, through the forward's "coin".
  asio::awaitable<Json> fetch_balance(bool is_update) override;
  // {"total", "free", "crossFree", "isolatedFree"}.
  Json balance_record(const Json& entry) const override;
  asio::awaitable<Json> fetch_positions(bool is_update) override;
  // The pair's symbol.
  bool own_position(const Json& entry) const override;
  Json order_body(const future_base::OrderIntent& intent, const std::string& mode,
                  const std::optional<std::string>& client_id) const override;
  // The side whenever one is given.
  Json hold_side(const std::optional<std::string>& side) const override;
  // The three figures as the caller gave them.
  Json max_size_params(const Json& open_price, const Json& open_amount, const Json& leverage) const override;
  // The pair's settlement fees on its margin coin (upper case).
  Json fund_history_params(std::int64_t end) const override;
};

}  // namespace dao_v2::exchange::bitget::v1::future
