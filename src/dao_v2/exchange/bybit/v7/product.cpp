// The product layer both unified-account objects are: construction, the
// client, and the hooks handed to BybitV7BaseDao.
#include <cctype>
#include <stdexcept>
#include <string>
#include <utility>

#include "conf/constant_config.h"
#include "dao_v2/exchange/bybit/v7/base.h"
#include "dao_v2/exchange/shared_steps.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that return an Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::exchange::bybit::v7::base {

namespace constant = conf::constant_config;

BybitV7Dao::BybitV7Dao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                       std::optional<std::string> api_key_id)
    : SwapDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)) {
  api_version = "v7";
}

std::shared_ptr<BybitV7Client> BybitV7Dao::request_client() const {
  if (!client) throw std::logic_error("the Bybit data-access object of " + identifier + " has no request client");
  return client;
}

asio::awaitable<bool> BybitV7Dao::init() {
  const bool loaded = co_await SwapDao::init();
  if (!loaded) co_return false;
  client = make_client();
  attach_exchange(client);
  co_return true;
}

asio::awaitable<bool> BybitV7Dao::init_account_conf() {
  const bool done = co_await BybitV7BaseDao::init_account_conf(*this);
  co_return done;
}

asio::awaitable<bool> BybitV7Dao::update_balance(bool) {
  // Every call reads the wallet afresh.
  const bool done = co_await BybitV7BaseDao::update_balance(*this);
  co_return done;
}

asio::awaitable<bool> BybitV7Dao::update_position(bool is_update) {
  const bool done = co_await BybitV7BaseDao::update_position(*this, is_update);
  co_return done;
}

asio::awaitable<std::optional<Order>> BybitV7Dao::place_order_detail(OrderIntent intent) {
  std::optional<Order> order = co_await BybitV7BaseDao::create_order_detail(*this, std::move(intent));
  co_return order;
}

asio::awaitable<bool> BybitV7Dao::adjust_leverage_detail(Json leverage, std::optional<std::string> side) {
  const bool done = co_await BybitV7BaseDao::adjust_leverage_detail(*this, std::move(leverage), std::move(side));
  co_return done;
}

asio::awaitable<Json> BybitV7Dao::get_margin_free_balance(bool is_update, std::optional<std::int64_t> balance_interval) {
  Json free = co_await BybitV7BaseDao::get_margin_free_balance(*this, is_update, balance_interval);
  co_return free;
}

asio::awaitable<Json> BybitV7Dao::get_leverage_detail(std::string side) {
  Json leverage = co_await _get_leverage_detail_from_position(std::move(side));
  co_return leverage;
}

asio::awaitable<std::optional<std::string>> BybitV7Dao::get_position_mode_str() { co_return position_mode; }

asio::awaitable<Json> BybitV7Dao::get_position_isolated(bool is_update, std::optional<std::int64_t>) {
  if (!margin_mode || is_update) co_await BybitV7BaseDao::updaate_account(*this);
  if (margin_mode == constant::MARGIN_MODE_ISOLATED) co_return true;
  if (margin_mode == constant::MARGIN_MODE_CROSS) co_return false;
  co_return nullptr;
}

asio::awaitable<Json> BybitV7Dao::get_fund_ratio_detail() {
  std::shared_ptr<BybitV7Client> own_client = request_client();
  Json reply = co_await own_client->get_fund_ratio();
  co_return shared_steps::fund_ratio_of(reply, symbol);
}

asio::awaitable<Json> BybitV7Dao::get_fund_history_detail() {
  Json params = Json::object();
  if (balance_key) {
    std::string currency = *balance_key;
    for (char& letter : currency) letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    params["currency"] = currency;
  }
  std::shared_ptr<BybitV7Client> own_client = request_client();
  Json reply = co_await own_client->get_fund_history(std::move(params));
  co_return reply;
}

}  // namespace dao_v2::exchange::bybit::v7::base
