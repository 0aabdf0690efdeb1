#include "exchange_v2/binance/v1/binance_v1_usd.h"

#include <utility>

namespace exchange_v2::binance::v1::binance_v1_usd {

BinanceUsd::BinanceUsd(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                       std::optional<std::string> api_key_id)
    : BinanceFuture(binance_v1_future::USD, std::move(conn_dao), identifier, std::move(symbol),
                    std::move(api_key_id)) {}

Json BinanceUsd::account_conf_request() const {
  return signed_request("accountConfig", "account", "GET", api_url("accountConfig"));
}

Json BinanceUsd::leverage_request() const {
  return signed_request("leverage", "leverage", "GET", api_url("symbolConfig"), "params",
                        Json{{"symbol", symbol_value()}});
}

Json BinanceUsd::multi_margin_request() const {
  return signed_request("multiAssetsMargin", "multiAssetsMargin", "GET", api_url("multiAssetsMargin"));
}

asio::awaitable<Json> BinanceUsd::get_account_conf() {
  Json request = account_conf_request();
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceUsd::get_leverage() {
  Json request = leverage_request();
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceUsd::get_multi_margin() {
  Json request = multi_margin_request();
  co_return co_await send_request(std::move(request));
}

}  // namespace exchange_v2::binance::v1::binance_v1_usd
