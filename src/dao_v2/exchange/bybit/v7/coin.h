// The Bybit unified-account data-access object of inverse (coin-margined) perpetuals, category "inverse".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dao_v2/exchange/bybit/v7/base.h"

namespace dao_v2::exchange::bybit::v7::coin {

class BybitV7CoinDao : public base::BybitV7Dao {
 public:
  using BybitV7Dao::BybitV7Dao;

 protected:
  std::shared_ptr<base::BybitV7Client> make_client() override;
};

}  // namespace dao_v2::exchange::bybit::v7::coin
