#include "dao_v2/exchange/binance/v1/coin.h"

#include <functional>
#include <utility>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/exchange/binance/v1/base.h"
#include "exceptions/log_exception.h"

namespace dao_v2::exchange::binance::v1::coin {

namespace constant = conf::constant_config;
using base::BinanceV1BaseDao;
using base::POSITION_MODE_FORMAT_TEXT;
using base::position_mode_of;
using base::read_flag;
using order_intent::has_value;

namespace {

constexpr std::string_view INIT_ACCOUNT_RETRY_TEXT = "账户配置初始化失败，请重试";
constexpr std::string_view POSITION_MODE_UNKNOWN_TEXT = "账户配置没有初始化";

}  // namespace

BinanceV1CoinDao::BinanceV1CoinDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier,
                                   std::string symbol, std::optional<std::string> api_key_id)
    : BinanceFutureFamilyDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id),
                             "coin") {}

std::shared_ptr<future_family::BinanceFuture> BinanceV1CoinDao::make_client() {
  client = std::make_shared<BinanceCoin>(conn_dao, Json(identifier), symbol, api_key_id);
  return client;
}

std::string_view BinanceV1CoinDao::position_mode_unknown_text() const { return POSITION_MODE_UNKNOWN_TEXT; }

// ---- account set-up -----------------------------------------------------------------

asio::awaitable<bool> BinanceV1CoinDao::init_account_conf() {
  // Built before the await: GCC 12 destroys temporaries of a co_await operand twice.
  std::function<asio::awaitable<Attempt>()> attempt = [this] {
    return BinanceV1BaseDao::position_mode_attempt(*this, position_mode);
  };
  exceptions::log_exception::LogException::Options exhausted;
  exhausted.log_key = std::string(conf::log_key::INIT_ACCOUNT_RETRY);
  exhausted.params = Json::object();
  exhausted.params["name"] = name;
  exhausted.print_str = std::string(INIT_ACCOUNT_RETRY_TEXT);
  auto retries = BinanceV1BaseDao::retry_account_conf(*this, std::move(attempt), std::move(exhausted));
  const bool done = co_await std::move(retries);
  co_return done;
}

asio::awaitable<Json> BinanceV1CoinDao::init_position_mode_return_code_details() {
  Json reply = co_await BinanceV1BaseDao::get_coin_position_mode_details(*this);
  co_return reply;
}

// ---- margin mode and leverage ---------------------------------------------------------

asio::awaitable<Json> BinanceV1CoinDao::get_position_isolated(bool is_update,
                                                              std::optional<std::int64_t> position_interval) {
  if (!margin_mode) co_await check_update_position(is_update, position_interval);
  if (margin_mode == constant::MARGIN_MODE_ISOLATED) co_return true;
  if (margin_mode == constant::MARGIN_MODE_CROSS) co_return false;
  co_return nullptr;
}

asio::awaitable<Json> BinanceV1CoinDao::get_leverage_detail(std::string side) {
  Json leverage = co_await _get_leverage_detail_from_position(std::move(side));
  // An empty side's 0 is no leverage: taken as one, it would size orders to nothing.
  if (!leverage.is_number() || !(leverage.get<double>() > 0)) co_return nullptr;
  co_return leverage;
}

asio::awaitable<Json> BinanceV1CoinDao::get_margin_free_balance(bool, std::optional<std::int64_t>) {
  co_return nullptr;
}

// ---- records ---------------------------------------------------------------------------

asio::awaitable<Json> BinanceV1CoinDao::position_reply(bool is_update) {
  Json reply = co_await BinanceV1BaseDao::get_coin_position_details(*this, symbol, is_update);
  co_return reply;
}

asio::awaitable<Json> BinanceV1CoinDao::balance_reply(bool is_update) {
  Json reply = co_await BinanceV1BaseDao::get_coin_balance_info(*this, balance_key.value_or(""), is_update);
  co_return reply;
}

void BinanceV1CoinDao::add_position_fields(const Json& entry, Json& record) {
  record["leverage"] = figure(entry, "leverage");
  if (!has_value(entry, "marginType")) return;
  const Json& type = entry["marginType"];
  if (type == constant::MARGIN_MODE_ISOLATED || type == constant::MARGIN_MODE_CROSS) {
    margin_mode = type.get<std::string>();
    record["isolated"] = type == constant::MARGIN_MODE_ISOLATED;
  }
}

Json BinanceV1CoinDao::empty_position_record() const {
  return Json{{"total", 0}, {"free", 0}, {"averagePrice", 0}, {"leverage", 0}};
}

}  // namespace dao_v2::exchange::binance::v1::coin
