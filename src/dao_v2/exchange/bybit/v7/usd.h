// The Bybit unified-account data-access object of linear (USDT-margined) perpetuals, category "linear".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dao_v2/exchange/bybit/v7/base.h"

namespace dao_v2::exchange::bybit::v7::usd {

class BybitV7UsdDao : public base::BybitV7Dao {
 public:
  using BybitV7Dao::BybitV7Dao;

 protected:
  std::shared_ptr<base::BybitV7Client> make_client() override;
};

}  // namespace dao_v2::exchange::bybit::v7::usd
