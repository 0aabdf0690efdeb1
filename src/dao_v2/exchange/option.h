// The product layer of options: the contract fields loaded in init itself
// (no parse_conf step, so an exchange class cannot hook the loading), the
// whole record kept, and the balance key taken from the settlement currency,
// else the quote asset.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao/coin.h"
#include "dao_v2/exchange/base.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::option {

using lib::Json;

class OptionDao : public base::BaseDao {
 public:
  OptionDao(base::Channel conn_dao, std::string identifier, std::string symbol,
            std::optional<std::string> api_key_id);

  // True once the record has been loaded; a record without one of the five
  // pair keys raises std::invalid_argument, leaving the fields set so far.
  asio::awaitable<bool> init() override;

  std::optional<std::string> unit;
  std::optional<double> contract_value;
  Json underlying = nullptr;
  dao::coin::PairConfig cache_conf;  // the record of the last successful fetch
};

}  // namespace dao_v2::exchange::option
