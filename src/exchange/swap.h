// The first-generation client of swap pairs: a BaseMarket and nothing more, so
// that each kind of data-access object holds a client of its own product.
#pragma once

#include "exchange/base.h"

namespace exchange::swap {

class SwapMarket : public base::BaseMarket {
 public:
  SwapMarket(Channel conn_dao, const lib::Json& identifier, std::optional<std::string> api_key_id)
      : BaseMarket(std::move(conn_dao), identifier, std::move(api_key_id)) {}
};

}  // namespace exchange::swap
