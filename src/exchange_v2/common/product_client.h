// The base of an exchange's one request client whose products are rows:
// the row names the product's table and trade type, and the exchange's
// class reads the rest of the row (its own fields) in its constructor.
#pragma once

#include <optional>
#include <string>

#include "exchange_v2/common/product.h"
#include "exchange_v2/common/table_client.h"
#include "lib/json.h"

namespace exchange_v2::common::product_client {

class ProductClient : public table_client::TableClient {
 public:
  // The row must outlive the client (rows are constants of their exchange).
  ProductClient(const product::Product& product, Channel conn_dao, const lib::Json& identifier,
                std::optional<std::string> symbol, std::optional<std::string> api_key_id);

  const product::Product& product() const { return *product_; }
  const request_table::Table& operations() const override { return product_->table(); }

 private:
  const product::Product* product_;
};

}  // namespace exchange_v2::common::product_client
