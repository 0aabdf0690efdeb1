// An exchange product as data. Products of one exchange differ only in what
// a row holds here (the name they are known by, the trade type, the table of
// operations, the public market socket, a few exchange fields), so an
// exchange writes one client class and one row per product instead of a
// class per product.
#pragma once

#include <string_view>

#include "exchange_v2/common/request_table.h"

namespace exchange_v2::common::product {

struct Product {
  std::string_view class_name;  // the name the product is known by, as logs and tests name it
  std::string_view trade_type;  // the client's trade_type
  const request_table::Table& (*table)() = nullptr;  // its operations
  std::string_view socket = {};  // the registry name of its public market socket; empty: none
  // The exchange's own fields of the product, empty where it has none.
  std::string_view inst_type = {};
  std::string_view margin_type = {};
  std::string_view settle = {};
};

}  // namespace exchange_v2::common::product
