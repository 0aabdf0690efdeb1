#include "dao_v2/common/global_position_factory.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

#include "dao_v2/exchange/binance/v1/global_position_dao.h"
#include "dao_v2/exchange/binance/v1/spot_global_position_dao.h"
#include "dao_v2/exchange/binance/v1/unified_global_position_dao.h"
#include "dao_v2/exchange/okex/v1/global_position_dao.h"
#include "dao_v2/exchange/okex/v1/spot_global_position_dao.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"

namespace dao_v2::common::global_position_factory {

namespace {

template <class Dao>
Maker maker() {
  return [](const DaoArgs& args, const std::string& market_lower) -> GlobalPositionDaoPtr {
    auto made = std::make_shared<Dao>(args.conn_dao, args.api_key_id, args.request_origin, args.userid,
                                      market_lower, args.context);
    if constexpr (requires { made->symbol = args.symbol; }) made->symbol = args.symbol;
    return made;
  };
}

const Maker* find(const MarketTable& table, const std::string& market) {
  for (const auto& entry : table) {
    if (entry.first == market) return &entry.second;
  }
  return nullptr;
}

// ['binance', 'okx', 'okex']
std::string key_list(const MarketTable& table) {
  std::string text = "[";
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i) text += ", ";
    text += "'" + table[i].first + "'";
  }
  return text + "]";
}

void info(const std::string& text) { lib::log_util::info("[全仓位监控工厂] " + text, true); }

}  // namespace

const MarketTable& GlobalPositionFactory::SUPPORTED_MARKETS_FUTURES() {
  using exchange::binance::v1::global_position_dao::BinanceGlobalPositionDao;
  using exchange::okex::v1::global_position_dao::OkxGlobalPositionDao;
  static const MarketTable table{{"binance", maker<BinanceGlobalPositionDao>()},
                                 {"okx", maker<OkxGlobalPositionDao>()},
                                 {"okex", maker<OkxGlobalPositionDao>()}};
  return table;
}

const MarketTable& GlobalPositionFactory::SUPPORTED_MARKETS_FUTURES_UNIFIED() {
  using exchange::binance::v1::unified_global_position_dao::BinanceUnifiedGlobalPositionDao;
  static const MarketTable table{{"binance", maker<BinanceUnifiedGlobalPositionDao>()}};
  return table;
}

const MarketTable& GlobalPositionFactory::SUPPORTED_MARKETS_SPOT() {
  using exchange::binance::v1::spot_global_position_dao::BinanceSpotGlobalPositionDao;
  using exchange::okex::v1::spot_global_position_dao::OkxSpotGlobalPositionDao;
  static const MarketTable table{{"binance", maker<BinanceSpotGlobalPositionDao>()},
                                 {"okx", maker<OkxSpotGlobalPositionDao>()},
                                 {"okex", maker<OkxSpotGlobalPositionDao>()}};
  return table;
}

asio::awaitable<GlobalPositionDaoPtr> GlobalPositionFactory::create_dao(DaoArgs args) {
  const std::string market_lower = global_position_dao::lower_text(args.market);
  const std::string trade_type_lower = global_position_dao::lower_text(args.trade_type);
  const std::string account_type_lower =
      args.account_type && !args.account_type->empty() ? global_position_dao::lower_text(*args.account_type) : "classic";
  const Maker* chosen = nullptr;
  std::string chosen_line;
  if (trade_type_lower == "spot") {
    chosen = find(SUPPORTED_MARKETS_SPOT(), market_lower);
    if (!chosen) {
      throw std::invalid_argument("不支持的现货交易所: " + args.market + "。支持的交易所: " +
                                  key_list(SUPPORTED_MARKETS_SPOT()));
    }
    chosen_line = "选择现货DAO: ";
  } else {
    if (account_type_lower == "unified") {
      chosen = find(SUPPORTED_MARKETS_FUTURES_UNIFIED(), market_lower);
      if (chosen) {
        chosen_line = "选择统一账户DAO: ";
      } else {
        info(args.market + "统一账户无专用DAO，降级使用经典账户DAO");
      }
    }
    if (!chosen) {
      chosen = find(SUPPORTED_MARKETS_FUTURES(), market_lower);
      if (!chosen) {
        throw std::invalid_argument("不支持的合约交易所: " + args.market + "。支持的交易所: " +
                                    key_list(SUPPORTED_MARKETS_FUTURES()));
      }
      if (account_type_lower != "unified") chosen_line = "选择经典账户DAO: ";
    }
  }
  const std::string described = args.market + " " + args.trade_type + " (account_type=" + account_type_lower + ")";
  GlobalPositionDaoPtr dao;
  try {
    dao = (*chosen)(args, market_lower);
    if (!chosen_line.empty()) info(chosen_line + dao->class_name());
    const bool ready = co_await dao->init();
    if (!ready) throw std::runtime_error("初始化 " + described + " 全仓位监控DAO失败");
  } catch (const std::exception& e) {
    const std::string text =
        "创建 " + args.market + " " + args.trade_type + " 全仓位监控DAO失败: " + lib::exception_util::get_msg(e);
    lib::log_util::process_error("[全仓位监控工厂] " + text);
    throw std::runtime_error(text);
  }
  info("成功创建 " + described + " DAO实例");
  co_return dao;
}

std::vector<std::string> GlobalPositionFactory::get_supported_markets(const std::string& trade_type) {
  const MarketTable& table = global_position_dao::lower_text(trade_type) == "spot" ? SUPPORTED_MARKETS_SPOT() : SUPPORTED_MARKETS_FUTURES();
  std::vector<std::string> markets;
  for (const auto& entry : table) markets.push_back(entry.first);
  return markets;
}

bool GlobalPositionFactory::is_market_supported(const std::string& market, const std::string& trade_type) {
  const MarketTable& table = global_position_dao::lower_text(trade_type) == "spot" ? SUPPORTED_MARKETS_SPOT() : SUPPORTED_MARKETS_FUTURES();
  return find(table, global_position_dao::lower_text(market)) != nullptr;
}

}  // namespace dao_v2::common::global_position_factory
