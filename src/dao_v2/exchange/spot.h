// The product layer of spot trading of one pair; trade_type is the record's own "type".
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::spot {

using lib::Json;

class SpotDao : public base::BaseDao {
 public:
  SpotDao(base::Channel conn_dao, std::string identifier, std::string symbol, std::optional<std::string> api_key_id);

  // True once the pair record has been loaded and applied; false, with
  // nothing changed, when the inherited init or the fetch gives nothing.
  asio::awaitable<bool> init() override;
  bool parse_conf(const Json& conf) override;
  // A spot account holds no long and short sides: no position mode, not a refusal.
  asio::awaitable<std::optional<std::string>> get_position_mode_str() override;
};

}  // namespace dao_v2::exchange::spot
