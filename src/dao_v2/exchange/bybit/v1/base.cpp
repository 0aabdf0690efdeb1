#include "dao_v2/exchange/bybit/v1/base.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/exchange/shared_steps.h"
#include "exchange_v2/bybit/v1/bybit_v1_order_params.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that return an Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::exchange::bybit::v1::base {

namespace constant = conf::constant_config;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using order_intent::has_value;
using order_intent::Kind;
using order_intent::PositionSide;
using order_intent::Side;
using shared_steps::Attempt;

namespace {

constexpr std::chrono::milliseconds ACCOUNT_CONF_PAUSE{500};

Json position_filler(const Json& isolated) {
  Json record{{"total", 0}, {"free", nullptr}, {"averagePrice", nullptr}, {"leverage", nullptr}};
  if (!isolated.is_null()) record["isolated"] = isolated;
  return record;
}

}  // namespace

BybitV1BaseDao::BybitV1BaseDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                               std::optional<std::string> api_key_id, std::string product)
    : SwapDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)) {
  api_type = std::move(product);
}

std::shared_ptr<BybitBase> BybitV1BaseDao::request_client() const {
  if (!client) throw std::logic_error("the Bybit data-access object of " + identifier + " has no request client");
  return client;
}

asio::awaitable<bool> BybitV1BaseDao::init() {
  const bool loaded = co_await SwapDao::init();
  if (!loaded) co_return false;
  client = make_client();
  attach_exchange(client);
  co_return true;
}

namespace {

LogException position_mode_format_error(const BybitV1BaseDao& dao) {
  return LogException({.log_key = std::string(conf::log_key::POSITION_MODE_FORMAT),
                       .params = Json{{"name", dao.name}},
                       .print_str = std::string(POSITION_MODE_FORMAT_TEXT)});
}

// One attempt: a refresh. A malformed reply ends the set-up at once; a
// relay refusal gives its code.
asio::awaitable<Attempt> position_mode_attempt(BybitV1BaseDao& dao) {
  Attempt attempt;
  bool refreshed = false;
  try {
    refreshed = co_await dao.update_position();
  } catch (const CommonException& e) {
    attempt.code = e.get_code();
    co_return attempt;
  }
  if (!refreshed) throw position_mode_format_error(dao);
  attempt.learned = dao.position_mode.has_value();
  co_return attempt;
}

// The client order id, drawn before the placement awaits it.
asio::awaitable<std::optional<std::string>> ready_id(std::string id) { co_return id; }

}  // namespace

asio::awaitable<bool> BybitV1BaseDao::init_account_conf() {
  std::function<asio::awaitable<Attempt>()> attempt = [this] { return position_mode_attempt(*this); };
  auto retries = shared_steps::retry_account_conf(*this, std::move(attempt), shared_steps::position_mode_retry(),
                                                  ACCOUNT_CONF_PAUSE, true, account_conf_tries());
  const bool done = co_await std::move(retries);
  co_return done;
}

std::string BybitV1BaseDao::get_broker_id() {
  const shared_steps::ClientIdStamp stamp = shared_steps::client_id_stamp(client_id_clock_digits());
  return stamp.clock + std::to_string(stamp.index);
}

asio::awaitable<std::optional<Order>> BybitV1BaseDao::place_order_detail(OrderIntent intent) {
  const bool long_side = intent.position_side == PositionSide::long_side;
  position_idx = position_mode == constant::POSITION_MODE_BOTH ? 0 : (long_side ? 1 : 2);
  std::optional<Json> qty;
  if (intent.kind == Kind::market) {
    qty = market_qty(intent);
  } else {
    qty = order_intent::wire_decimal(intent.amount);
  }
  const int index = *position_idx;
  std::shared_ptr<BybitBase> own_client = request_client();
  shared_steps::SendOrder send = [own_client, intent = std::move(intent), symbol = symbol, qty,
                                  index](std::optional<std::string> client_id) {
    return own_client->create_order(
        exchange_v2::bybit::v1::bybit_v1_order_params::order_params(intent, symbol, qty, index, client_id), intent.extra);
  };
  auto id = ready_id(get_broker_id());
  auto placing = shared_steps::place_order(*this, std::move(id), std::move(send));
  std::optional<Order> order = co_await std::move(placing);
  co_return order;
}

asio::awaitable<bool> BybitV1BaseDao::update_balance(bool) {
  std::shared_ptr<BybitBase> own_client = request_client();
  Json reply = co_await own_client->get_balance();
  std::optional<Json> records =
      shared_steps::margin_asset_balance(*this, reply, balance_format_reported_, other_balance_reported_);
  if (!records) co_return false;
  cache_balance_data = std::move(*records);
  co_return true;
}

asio::awaitable<bool> BybitV1BaseDao::update_position(bool) {
  std::shared_ptr<BybitBase> own_client = request_client();
  Json reply = co_await own_client->get_position();
  bool well_formed = reply.is_object() && has_value(reply, "positions") && reply["positions"].is_array();
  shared_steps::EntryWalk walk;
  Json sides = Json::object();
  if (well_formed) {
    auto own = [this](const std::string&, const Json& entry) {
      return entry.is_object() && has_value(entry, "symbol") && entry["symbol"] == symbol;
    };
    auto take = [this, &sides](const std::string&, const Json& entry) {
      if (!has_value(entry, "side") || !entry["side"].is_string()) return;
      const std::string side = entry["side"].get<std::string>();
      const double total = shared_steps::figure(entry, "total");
      Json record{{"total", std::fabs(total)},
                  {"free", std::fabs(shared_steps::figure(entry, "free"))},
                  {"averagePrice", shared_steps::figure(entry, "averagePrice")},
                  {"leverage", shared_steps::figure(entry, "leverage")}};
      position_mode = side;
      if (side == constant::POSITION_MODE_BOTH) {
        position_idx = 0;
        sides[total < 0 ? "short" : "long"] = std::move(record);
      } else if (side == constant::POSITION_SIDE_LONG || side == constant::POSITION_SIDE_SHORT) {
        sides[side] = std::move(record);
      }
    };
    walk = shared_steps::walk_entries(reply["positions"], own, take);
    well_formed = walk.own_readable;
  }
  shared_steps::report_format(*this, position_format_reported_, !well_formed, conf::log_key::POSITION_FORMAT,
                              shared_steps::POSITION_FORMAT_TEXT, reply);
  if (!well_formed) co_return false;
  shared_steps::report_format(*this, other_position_reported_, walk.others_malformed, conf::log_key::POSITION_FORMAT,
                              shared_steps::POSITION_FORMAT_TEXT, reply, false);
  cache_position_data = shared_steps::position_record(std::move(sides), position_filler(isolated));
  co_return true;
}

asio::awaitable<Json> BybitV1BaseDao::get_leverage_detail(std::string side) {
  Json leverage = co_await _get_leverage_detail_from_position(std::move(side));
  co_return leverage;
}

}  // namespace dao_v2::exchange::bybit::v1::base
