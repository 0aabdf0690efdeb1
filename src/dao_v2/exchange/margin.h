// The product layer of margin trading of one spot pair on borrowed funds; trade_type is always "margin", whatever the record says.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::margin {

using lib::Json;

class MarginDao : public base::BaseDao {
 public:
  MarginDao(base::Channel conn_dao, std::string identifier, std::string symbol, std::optional<std::string> api_key_id);

  // True once the pair record has been loaded and applied; false, with
  // nothing changed, when the inherited init or the fetch gives nothing.
  asio::awaitable<bool> init() override;
  bool parse_conf(const Json& conf) override;
  // A margin account holds no long and short sides: no position mode, not a refusal.
  asio::awaitable<std::optional<std::string>> get_position_mode_str() override;
};

}  // namespace dao_v2::exchange::margin
