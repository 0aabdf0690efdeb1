#include "dao_v2/exchange/binance/v1/unified.h"

#include <exception>
#include <functional>
#include <string_view>
#include <utility>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/exchange/binance/v1/base.h"
#include "dao_v2/exchange/shared_steps.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::exchange::binance::v1::unified {

namespace constant = conf::constant_config;
using base::BinanceV1BaseDao;
using exceptions::common_exception::CommonException;
using base::ACCOUNT_CONF_FORMAT_TEXT;
using base::GET_POSITION_MODE_RETRY_TEXT;
using base::INIT_ACCOUNT_CONF_FAIL_TEXT;
using base::POSITION_MODE_FORMAT_TEXT;
using base::position_mode_of;
using base::read_flag;

namespace {

constexpr std::string_view GET_LEVERAGE_ERROR = "getLeverageError";
constexpr std::string_view GET_LEVERAGE_FAIL_TEXT = "获取杠杆失败";
constexpr std::string_view GET_LEVERAGE_ERROR_TEXT = "获取杠杆失败 %s";

const Json* present(const Json& reply, const char* key) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find(key);
  if (it == reply.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

BinanceV1UnifiedDao::BinanceV1UnifiedDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier,
                                         std::string symbol, std::optional<std::string> api_key_id,
                                         std::string api_type)
    : SwapDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)),
      sub_api_type(std::move(api_type)) {
  this->api_type = "unified";
  api_version = "v6";
}

// ---- set-up and account modes ---------------------------------------------------

asio::awaitable<bool> BinanceV1UnifiedDao::init() {
  const bool loaded = co_await SwapDao::init();
  if (!loaded) co_return false;
  client = std::make_shared<BinanceUnified>(conn_dao, Json(identifier), symbol, api_key_id, sub_api_type);
  attach_exchange(client);
  co_return true;
}

asio::awaitable<bool> BinanceV1UnifiedDao::init_account_conf() {
  // Built before the await: GCC 12 destroys temporaries of a co_await operand twice.
  std::function<asio::awaitable<BinanceV1BaseDao::Attempt>()> attempt = [this] { return account_conf_attempt(); };
  auto retries = BinanceV1BaseDao::retry_position_mode(*this, std::move(attempt));
  const bool done = co_await std::move(retries);
  co_return done;
}

asio::awaitable<BinanceV1BaseDao::Attempt> BinanceV1UnifiedDao::account_conf_attempt() {
  // The margin book has no modes to learn: its first try is its last.
  if (sub_api_type == constant::BINANCE_UNIFIED_MARGIN_TYPE) co_return BinanceV1BaseDao::Attempt{true, nullptr};
  if (sub_api_type == constant::BINANCE_UNIFIED_USDT_TYPE) {
    BinanceV1BaseDao::Attempt made = co_await BinanceV1BaseDao::account_conf_attempt(*this, multi_margin, position_mode);
    co_return made;
  }
  BinanceV1BaseDao::Attempt made = co_await BinanceV1BaseDao::position_mode_attempt(*this, position_mode);
  co_return made;
}

asio::awaitable<std::optional<std::string>> BinanceV1UnifiedDao::get_position_mode_str() { co_return position_mode; }

bool BinanceV1UnifiedDao::check_position_mode() {
  if (!position_mode && sub_api_type == constant::BINANCE_UNIFIED_MARGIN_TYPE) return true;
  return BinanceV1BaseDao::position_mode_known(*this, position_mode, INIT_ACCOUNT_CONF_FAIL_TEXT);
}

asio::awaitable<Json> BinanceV1UnifiedDao::get_position_isolated(bool, std::optional<std::int64_t>) {
  // Only a "usdt" leverage read learns the mode; the others ask in vain, as
  // cheaply as the leverage cache allows.
  if (!margin_mode) co_await get_leverage("");
  if (margin_mode == constant::MARGIN_MODE_ISOLATED) co_return true;
  if (margin_mode == constant::MARGIN_MODE_CROSS) co_return false;
  co_return nullptr;
}

asio::awaitable<Json> BinanceV1UnifiedDao::get_account_conf_details() {
  Json reply = co_await BinanceV1BaseDao::get_unified_account_conf_details(*this);
  co_return reply;
}

asio::awaitable<Json> BinanceV1UnifiedDao::init_position_mode_return_code_details() {
  Json reply = co_await BinanceV1BaseDao::get_unified_position_mode_details(*this);
  co_return reply;
}

// ---- leverage ---------------------------------------------------------------------

asio::awaitable<Json> BinanceV1UnifiedDao::get_leverage_detail(std::string side) {
  try {
    if (sub_api_type == constant::BINANCE_UNIFIED_USDT_TYPE) {
      Json reply = co_await client->get_leverage();
      const Json* list = present(reply, "list");
      if (!list || !list->is_array() || list->empty()) co_return nullptr;
      for (const Json& entry : *list) {
        const Json* entry_symbol = present(entry, "symbol");
        if (!entry_symbol || *entry_symbol != symbol) continue;
        if (const Json* type = present(entry, "marginType")) {
          if (*type == constant::MARGIN_MODE_ISOLATED) margin_mode = std::string(constant::MARGIN_MODE_ISOLATED);
          if (*type == constant::MARGIN_MODE_CROSS) margin_mode = std::string(constant::MARGIN_MODE_CROSS);
        }
        const Json* leverage = present(entry, "leverage");
        if (!leverage) co_return nullptr;
        std::optional<double> value = lib::number_util::get_number(*leverage);
        if (!value) co_return nullptr;
        co_return *value;
      }
      co_return nullptr;
    }
    Json reply = co_await client->get_position_and_balance();
    const Json* positions = present(reply, "positions");
    if (!positions || !positions->is_array()) co_return nullptr;
    for (const Json& entry : *positions) {
      const Json* leverage = present(entry, "leverage");
      const Json* entry_side = present(entry, "side");
      const Json* entry_symbol = present(entry, "symbol");
      if (!leverage || !entry_side || !entry_symbol || *entry_symbol != symbol) continue;
      if (*entry_side == constant::POSITION_MODE_BOTH || *entry_side == side) {
        std::optional<double> value = lib::number_util::get_number(*leverage);
        if (!value) co_return nullptr;
        co_return *value;
      }
    }
    co_return nullptr;
  } catch (const CommonException& e) {
    _handle_common_exception(e, true, GET_LEVERAGE_ERROR, GET_LEVERAGE_FAIL_TEXT);
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    const std::string error = lib::exception_util::get_msg(std::current_exception());
    send_log({.log_key = std::string(GET_LEVERAGE_ERROR),
              .log_type = "processError",
              .params = Json{{"error", error}},
              .log_str = lib::pyformat(GET_LEVERAGE_ERROR_TEXT, error)});
  }
  co_return nullptr;
}

asio::awaitable<bool> BinanceV1UnifiedDao::adjust_leverage_detail(Json leverage, std::optional<std::string>) {
  co_await client->adjust_leverage(std::move(leverage));
  co_return true;
}

// ---- funding, transfers, permissions ----------------------------------------------

asio::awaitable<Json> BinanceV1UnifiedDao::get_fund_ratio_detail() {
  Json reply = co_await client->get_fund_ratio();
  co_return ::dao_v2::exchange::shared_steps::fund_ratio_of(reply, symbol);
}

asio::awaitable<Json> BinanceV1UnifiedDao::get_fund_history_detail() {
  Json reply = co_await client->get_fund_history();
  co_return reply;
}

asio::awaitable<bool> BinanceV1UnifiedDao::transfer_detail(std::string currency, Json amount,
                                                           std::shared_ptr<init_base::InitBaseDao> to_dao,
                                                           std::shared_ptr<init_base::InitBaseDao> from_dao) {
  const bool moved = co_await BinanceV1BaseDao::transfer_detail(client, std::move(currency), std::move(amount),
                                                                std::move(to_dao), std::move(from_dao));
  co_return moved;
}

asio::awaitable<Json> BinanceV1UnifiedDao::get_api_restrictions_details() {
  Json reply = co_await client->get_api_restrictions();
  co_return reply;
}

}  // namespace dao_v2::exchange::binance::v1::unified
