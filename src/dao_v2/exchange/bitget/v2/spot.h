// The Bitget v2 spot data-access object of one pair and API key: the shared
// spot body (bitget/spot_base.h) on the v2 client, Bitget's v2 spot order
// body, the balances every Bitget spot object of the key shares, and fill
// pages that start where the last one ended ("endTime").
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/bitget/spot_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::bitget::v2::spot {

using lib::Json;
using model::order_model::Order;

class BitgetV2SpotDao : public spot_base::BitgetSpotBase {
 public:
  // api_type is accepted and not kept: a spot object's account kind is "spot".
  BitgetV2SpotDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                  std::optional<std::string> api_key_id, std::optional<std::string> margin_coin = std::nullopt,
                  std::optional<std::string> api_type = std::nullopt);

 protected:
  std::shared_ptr<spot_base::ProductClient> make_client() override;
  Json order_body(const order_intent::OrderIntent& intent, const spot_base::SpotPlaces& places,
                  const std::optional<std::string>& client_id) const override;
  asio::awaitable<Json> fetch_balance(std::string coins, bool is_update) override;
  asio::awaitable<Json> fetch_fills_page() override;
  const char* cursor_key() const override { return "endTime"; }
  base::TransferRoute transfer_route() const override { return &base::transfer_leg; }
};

}  // namespace dao_v2::exchange::bitget::v2::spot
