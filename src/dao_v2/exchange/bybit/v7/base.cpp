// The shared stores, the account set-up, client order ids, leverage and balances.
#include "dao_v2/exchange/bybit/v7/base.h"

#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "conf/process_config.h"
#include "dao_v2/exchange/shared_steps.h"
#include "exceptions/common_exception.h"
#include "lib/engine_context.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::bybit::v7::base {

namespace constant = conf::constant_config;
using exceptions::common_exception::CommonException;
using order_intent::has_value;
using shared_steps::Attempt;

namespace {

// The account information its readers need: a map with a text "marginMode".
bool keeps_account(const Json& reply) {
  return reply.is_object() && reply.contains("marginMode") && reply["marginMode"].is_string();
}


// Positions every reader of the key may take: a list of readable entries.
bool keeps_positions(const Json& reply) {
  if (!reply.is_object() || !has_value(reply, "positions") || !reply["positions"].is_array()) return false;
  for (const Json& entry : reply["positions"]) {
    if (!shared_steps::readable_entry(entry)) return false;
  }
  return true;
}

std::string key_text(const std::optional<std::string>& api_key_id) { return api_key_id.value_or("None"); }

}  // namespace

BybitShared::BybitShared()
    : account_info(BybitV7BaseDao::account_info_interval, BybitV7BaseDao::account_info_expire, keeps_account),
      // An entry lives from its last fetch.
      positions(BybitV7BaseDao::position_interval, BybitV7BaseDao::position_expire, keeps_positions, true) {}

BybitShared& BybitV7BaseDao::shared(const BybitV7Dao& dao) {
  return lib::engine_context::slot<BybitShared>(dao.engine_context(), "a Bybit account cache");
}

// ---- account set-up -------------------------------------------------------------------

asio::awaitable<Json> BybitV7BaseDao::get_account_conf_details(BybitV7Dao& dao) {
  std::shared_ptr<BybitV7Client> client = dao.request_client();
  shared_reply::KeyedReply::Fetch fetch = [client]() { return client->get_account(); };
  Json reply = co_await shared(dao).account_info.get(key_text(dao.api_key_id), std::move(fetch));
  co_return reply;
}

asio::awaitable<void> BybitV7BaseDao::updaate_account(BybitV7Dao& dao) {
  const Json account = co_await get_account_conf_details(dao);
  if (!keeps_account(account)) co_return;
  const std::string mode = ::dao_v2::exchange::base::lower_text(account["marginMode"].get<std::string>());
  if (mode == "isolated_margin") {
    dao.margin_mode = std::string(constant::MARGIN_MODE_ISOLATED);
    co_return;
  }
  if (mode == "portfolio_margin") dao.multi_margin = true;
  dao.margin_mode = std::string(constant::MARGIN_MODE_CROSS);
}

namespace {

// One pass: the margin mode, then the position mode, each while unknown. A
// relay refusal ends the pass and gives its code.
asio::awaitable<Attempt> account_pass(BybitV7Dao& dao) {
  Attempt pass;
  try {
    if (!dao.margin_mode) co_await BybitV7BaseDao::updaate_account(dao);
    if (!dao.position_mode) co_await dao.update_position();
  } catch (const CommonException& e) {
    pass.code = e.get_code();
  }
  pass.learned = dao.margin_mode.has_value() && dao.position_mode.has_value();
  co_return pass;
}

}  // namespace

asio::awaitable<bool> BybitV7BaseDao::init_account_conf(BybitV7Dao& dao) {
  std::function<asio::awaitable<Attempt>()> attempt = [&dao] { return account_pass(dao); };
  auto retries = shared_steps::retry_account_conf(dao, std::move(attempt), shared_steps::position_mode_retry(),
                                                  INIT_ACCOUNT_CONF_PAUSE);
  const bool done = co_await std::move(retries);
  co_return done;
}

// ---- client order ids --------------------------------------------------------------------

asio::awaitable<std::optional<std::string>> BybitV7BaseDao::get_broker_id(BybitV7Dao& dao) {
  const shared_steps::ClientIdStamp stamp = shared_steps::client_id_stamp(CLIENT_ID_CLOCK_DIGITS);
  const std::string strategy_type =
      co_await dao.get_client_id_strategy_type(std::string(constant::CLIENT_ID_TYPE_STR));
  co_return shared_steps::client_order_id(conf::process_config::get().bybit_broker_id.get(), strategy_type, stamp);
}

// ---- leverage -------------------------------------------------------------------------------

namespace {

struct LeveragePair {
  Json buy;
  Json sell;
  bool stored_used = false;  // a side keeps what the positions last said
};

// A stored leverage as the exchange takes it: its plain text, none while unread.
Json stored(double leverage) {
  if (leverage < 1) return nullptr;
  return order_intent::wire_decimal(leverage);
}

LeveragePair pick_leverage(const BybitV7Dao& dao, const Json& leverage, const std::optional<std::string>& side) {
  const bool cross = dao.margin_mode == constant::MARGIN_MODE_CROSS;
  const bool long_side = side == constant::POSITION_SIDE_LONG;
  const bool short_side = side == constant::POSITION_SIDE_SHORT;
  if (dao.position_mode == constant::POSITION_MODE_BOTH || ((long_side || short_side) && cross)) {
    return {leverage, leverage, false};
  }
  if (long_side) return {leverage, stored(dao.short_leverage), true};
  if (short_side) return {stored(dao.long_leverage), leverage, true};
  return {stored(dao.long_leverage), stored(dao.short_leverage), true};
}

// The account totals of a portfolio-margin wallet: the wallet balance with
// the unrealised profit, to 8 places, and the available balance.
Json account_totals(const Json& totals) {
  const double wallet = shared_steps::figure(totals, "walletBalance");
  const double unrealised = shared_steps::figure(totals, "unrealizedProfit");
  return Json{{"total", lib::number_util::plain_round(wallet + unrealised, 8)},
              {"free", shared_steps::figure(totals, "availableBalance")}};
}

}  // namespace

asio::awaitable<bool> BybitV7BaseDao::adjust_leverage_detail(BybitV7Dao& dao, Json leverage,
                                                             std::optional<std::string> side) {
  LeveragePair pair = pick_leverage(dao, leverage, side);
  if (pair.stored_used && (pair.buy.is_null() || pair.sell.is_null())) {
    // The side that keeps its leverage has none read yet: the exchange
    // takes 1 and up, so it is read, with the mode, before anything is asked.
    co_await dao.check_update_position(true);
    pair = pick_leverage(dao, leverage, side);
  }
  if (pair.buy.is_null() || pair.sell.is_null()) {
    throw std::invalid_argument("no leverage of the other side is known: " + lib::value_text::str(dao.cache_position_data));
  }
  std::shared_ptr<BybitV7Client> client = dao.request_client();
  co_await client->adjust_leverage(std::move(pair.buy), std::move(pair.sell));
  co_return true;
}

// ---- balances --------------------------------------------------------------------------------

asio::awaitable<bool> BybitV7BaseDao::update_balance(BybitV7Dao& dao) {
  Json coin = dao.balance_key ? Json(*dao.balance_key) : Json(nullptr);
  std::shared_ptr<BybitV7Client> client = dao.request_client();
  Json reply = co_await client->get_balance(std::move(coin));
  std::optional<Json> records =
      shared_steps::margin_asset_balance(dao, reply, dao.balance_format_reported, dao.other_balance_reported);
  if (!records) co_return false;
  dao.cache_balance_data = std::move(*records);
  if (dao.multi_margin && has_value(reply, "total") && reply["total"].is_object()) {
    dao.total_balance_data = account_totals(reply["total"]);
  }
  co_return true;
}

asio::awaitable<Json> BybitV7BaseDao::get_margin_free_balance(BybitV7Dao& dao, bool is_update,
                                                              std::optional<std::int64_t> balance_interval) {
  Json free = co_await shared_steps::margin_free_balance(dao, dao.multi_margin, is_update, balance_interval);
  co_return free;
}

}  // namespace dao_v2::exchange::bybit::v7::base
