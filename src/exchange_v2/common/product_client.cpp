#include "exchange_v2/common/product_client.h"

#include <utility>

namespace exchange_v2::common::product_client {

ProductClient::ProductClient(const product::Product& product, Channel conn_dao, const lib::Json& identifier,
                             std::optional<std::string> symbol, std::optional<std::string> api_key_id)
    : TableClient(std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)), product_(&product) {
  trade_type = std::string(product.trade_type);
}

}  // namespace exchange_v2::common::product_client
