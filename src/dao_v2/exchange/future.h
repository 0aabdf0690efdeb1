// The product layer of dated futures: the swap layer's fields, loading and
// rules, as a base of its own for the exchanges whose dated futures have a
// class of their own.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::future {

using lib::Json;

class FutureDao : public base::BaseDao {
 public:
  FutureDao(base::Channel conn_dao, std::string identifier, std::string symbol,
            std::optional<std::string> api_key_id);

  asio::awaitable<bool> init() override;
  bool parse_conf(const Json& conf) override;

  std::optional<std::string> unit;
  std::optional<double> contract_value;
  Json underlying = nullptr;
};

}  // namespace dao_v2::exchange::future
