// The only place an account position monitor is made: the market, the trade
// type and the account type pick the class, the object is built for one API
// key and set up, and only a ready object is handed out.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/global_position_dao.h"

namespace dao_v2::common::global_position_factory {

using global_position_dao::GlobalPositionDao;
using global_position_dao::GlobalPositionDaoPtr;

struct DaoArgs {
  GlobalPositionDao::Channel conn_dao;
  std::string market;
  std::string api_key_id;
  std::optional<std::string> request_origin;
  std::string trade_type = "futures";  // "spot" for spot; any other text means contracts
  std::optional<std::string> userid;
  std::optional<std::string> symbol;        // a pair identifier the spot monitors build their client on
  std::optional<std::string> account_type;  // "unified" for a portfolio-margin account; else classic
  lib::engine_context::EngineContextPtr context;
};

// One implementing class: builds an object from the arguments (not set up yet).
using Maker = std::function<GlobalPositionDaoPtr(const DaoArgs& args, const std::string& market_lower)>;
using MarketTable = std::vector<std::pair<std::string, Maker>>;

class GlobalPositionFactory {
 public:
  static const MarketTable& SUPPORTED_MARKETS_FUTURES();
  static const MarketTable& SUPPORTED_MARKETS_FUTURES_UNIFIED();
  static const MarketTable& SUPPORTED_MARKETS_SPOT();

  // The ready object. std::invalid_argument for a market the trade type does
  // not support; std::runtime_error when the object could not be set up.
  static asio::awaitable<GlobalPositionDaoPtr> create_dao(DaoArgs args);
  // The markets of the spot table for "spot" (any case), else of the contract table.
  static std::vector<std::string> get_supported_markets(const std::string& trade_type = "futures");
  static bool is_market_supported(const std::string& market, const std::string& trade_type = "futures");
};

}  // namespace dao_v2::common::global_position_factory
