#include "dao_v2/exchange/pionex/v1/swap.h"

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <utility>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "exceptions/log_exception.h"
#include "exchange_v2/pionex/v1/pionex_v1_order_params.h"
#include "lib/number_util.h"
#include "lib/time_util.h"

namespace dao_v2::exchange::pionex::v1::swap {

namespace constant = conf::constant_config;
namespace rest = exchange_v2::pionex::v1::pionex_v1_base;
namespace params = exchange_v2::pionex::v1::pionex_v1_order_params;
using exceptions::log_exception::LogException;
using order_intent::has_value;
using order_intent::OrderIntent;
using shared_steps::Attempt;

namespace {

const Json* text_member(const Json& reply, const char* key) {
  if (!reply.is_object()) return nullptr;
  const auto found = reply.find(key);
  return found == reply.end() || !found->is_string() ? nullptr : &*found;
}

}  // namespace

PionexV1SwapDao::PionexV1SwapDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier,
                                 std::string symbol, std::optional<std::string> api_key_id)
    : SwapDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)) {
  api_type = "swap";
  api_version = "v6";
}

std::shared_ptr<base::PionexClient> PionexV1SwapDao::request_client() const {
  if (!client) throw std::logic_error("the Pionex perpetual data-access object has no client");
  return client;
}

asio::awaitable<bool> PionexV1SwapDao::init() {
  const bool loaded = co_await SwapDao::init();
  if (!loaded) co_return false;
  client = shared_steps::attach_new_client<base::PionexClient>(*this, rest::PionexV1Swap);
  co_return true;
}

asio::awaitable<Attempt> PionexV1SwapDao::account_attempt() {
  Attempt attempt;
  const auto position = co_await init_position_mode_return_code();
  attempt.code = position.code;
  bool position_read = false;
  if (position.result.is_object() && has_value(position.result, "positionType")) {
    const Json& type = position.result["positionType"];
    if (type == "both") {
      position_mode = std::string(constant::POSITION_MODE_BOTH);
    } else if (type == "double") {
      position_mode = std::string(constant::POSITION_MODE_DUAL);
    } else {
      throw LogException({.log_key = std::string(conf::log_key::POSITION_MODE_FORMAT),
                          .params = Json{{"name", name}},
                          .print_str = std::string(POSITION_MODE_FORMAT_TEXT),
                          .request_code = conf::api_code_config::ERROR});
    }
    position_read = true;
  }
  const auto margin = co_await init_margin_mode_return_code();
  attempt.code = margin.code;
  bool margin_read = false;
  if (const Json* type = text_member(margin.result, "marginType")) {
    if (*type == "isolated" || *type == "cross") {
      margin_mode = type->get<std::string>();
      margin_read = true;
    }
  }
  attempt.learned = position_read && margin_read;
  co_return attempt;
}

asio::awaitable<bool> PionexV1SwapDao::init_account_conf() {
  std::function<asio::awaitable<Attempt>()> attempt = [this] { return account_attempt(); };
  LogException::Options exhausted{.log_key = std::string(conf::log_key::INIT_ACCOUNT_RETRY),
                                  .params = Json{{"name", name}},
                                  .print_str = std::string(shared_steps::INIT_ACCOUNT_RETRY_TEXT)};
  auto retries = shared_steps::retry_account_conf(*this, std::move(attempt), std::move(exhausted),
                                                  INIT_ACCOUNT_CONF_PAUSE);
  const bool done = co_await std::move(retries);
  co_return done;
}

asio::awaitable<Json> PionexV1SwapDao::init_position_mode_return_code_details() {
  Json reply = co_await request_client()->get_position_mode();
  co_return reply;
}

asio::awaitable<Json> PionexV1SwapDao::init_margin_mode_return_code_details() {
  Json reply = co_await request_client()->get_margin_mode();
  co_return reply;
}

asio::awaitable<std::optional<std::string>> PionexV1SwapDao::get_position_mode_str() { co_return position_mode; }

asio::awaitable<std::optional<std::string>> PionexV1SwapDao::get_client_id() {
  std::string id = co_await base::PionexV1Base::client_id(*this, request_client(), false);
  co_return id;
}

asio::awaitable<std::optional<Order>> PionexV1SwapDao::place_order_detail(OrderIntent intent) {
  // An order in the wrong form would open the wrong side: it waits for the
  // set-up to read the mode, and says so once.
  shared_steps::report_once(*this, position_mode_reported_, !position_mode,
                            shared_steps::position_mode_unknown_log(*this));
  if (!position_mode) co_return std::nullopt;
  const bool dual = *position_mode == constant::POSITION_MODE_DUAL;
  const params::Places places{.price = price_precision, .amount = amount_precision, .assets = assets_precision};
  Json extra = shared_steps::order_extra(intent.extra, position_mode);
  std::function<Json()> body = [intent = std::move(intent), places, dual] {
    return params::swap_order_params(intent, places, dual);
  };
  auto placing = base::PionexV1Base::place(*this, request_client(), false, std::move(body), std::move(extra));
  std::optional<Order> placed = co_await std::move(placing);
  co_return placed;
}

asio::awaitable<bool> PionexV1SwapDao::update_balance(bool) {
  std::shared_ptr<base::PionexClient> own_client = request_client();
  const std::string key = balance_key.value_or("");
  Json extra{{"forward", {{"coin", key}}}};
  Json reply = co_await own_client->get_balance(std::move(extra));
  std::optional<Json> records =
      shared_steps::margin_asset_balance(*this, reply, balance_format_reported_, other_balance_reported_);
  if (!records) co_return false;
  cache_balance_data = std::move(*records);
  co_return true;
}

asio::awaitable<bool> PionexV1SwapDao::update_position(bool is_update) {
  // The entries read by the mode: before the set-up has read it they would be misfiled.
  shared_steps::report_once(*this, position_mode_reported_, !position_mode,
                            shared_steps::position_mode_unknown_log(*this));
  if (!position_mode) co_return false;
  const std::string mode = *position_mode;
  Json reply = co_await base::PionexV1Base::get_position_details(*this, request_client(), is_update);
  bool well_formed = reply.is_object() && has_value(reply, "positions") && reply["positions"].is_array();
  shared_steps::EntryWalk walk;
  Json sides = Json::object();
  if (well_formed) {
    auto own = [this](const std::string&, const Json& entry) {
      return entry.is_object() && has_value(entry, "symbol") && entry["symbol"] == symbol;
    };
    auto take = [&mode, &sides](const std::string&, const Json& entry) {
      if (!has_value(entry, "side")) return;
      const Json& side = entry["side"];
      const double total = shared_steps::figure(entry, "total");
      const char* filed = nullptr;
      if (mode == constant::POSITION_MODE_BOTH && side == "both") {
        filed = total > 0 ? "long" : "short";
      } else if (side == "long") {
        filed = "long";
      } else if (side == "short") {
        filed = "short";
      }
      if (filed == nullptr) return;
      sides[filed] = Json{{"total", std::abs(total)},
                          {"free", std::abs(shared_steps::figure(entry, "free"))},
                          {"averagePrice", shared_steps::figure(entry, "averagePrice")},
                          {"leverage", shared_steps::figure(entry, "leverage")}};
    };
    walk = shared_steps::walk_entries(reply["positions"], own, take);
    well_formed = walk.own_readable;
  }
  shared_steps::report_format(*this, position_format_reported_, !well_formed, conf::log_key::POSITION_FORMAT,
                              shared_steps::POSITION_FORMAT_TEXT, reply);
  if (!well_formed) co_return false;
  shared_steps::report_format(*this, other_position_reported_, walk.others_malformed, conf::log_key::POSITION_FORMAT,
                              shared_steps::POSITION_FORMAT_TEXT, reply, false);
  const Json filler{{"total", 0}, {"free", nullptr}, {"averagePrice", nullptr}, {"leverage", nullptr}};
  cache_position_data = shared_steps::position_record(std::move(sides), filler);
  co_return true;
}

asio::awaitable<Json> PionexV1SwapDao::get_position_isolated(bool is_update, std::optional<std::int64_t>) {
  if (is_update || !margin_mode) co_await init_account_conf();
  if (!margin_mode) co_return nullptr;
  co_return *margin_mode == constant::MARGIN_MODE_ISOLATED;
}

asio::awaitable<Json> PionexV1SwapDao::get_margin_free_balance(bool, std::optional<std::int64_t>) {
  co_return nullptr;
}

void PionexV1SwapDao::cache_leverage_value(const Json& leverage) {
  const std::string mode = margin_mode.value_or("None");
  const std::optional<double> value = lib::number_util::get_number(leverage);
  const Json figure = value ? Json(*value) : Json(nullptr);
  cache_leverage[mode] = Json{{"long", figure}, {"short", figure}, {"time", lib::time_util::steady_whole_seconds()}};
}

asio::awaitable<Json> PionexV1SwapDao::get_leverage_detail(std::string side) {
  if (margin_mode && cache_leverage.contains(*margin_mode)) {
    const Json& entry = cache_leverage[*margin_mode];
    if (has_value(entry, side.c_str()) && has_value(entry, "time") &&
        entry["time"].get<std::int64_t>() + cache_leverage_timeout > lib::time_util::steady_whole_seconds()) {
      co_return entry[side];
    }
  }
  const Json reply = co_await request_client()->get_leverage();
  if (!reply.is_object() || !has_value(reply, "leverage")) co_return nullptr;
  cache_leverage_value(reply["leverage"]);
  const std::optional<double> value = lib::number_util::get_number(reply["leverage"]);
  co_return value ? Json(*value) : Json(nullptr);
}

asio::awaitable<bool> PionexV1SwapDao::adjust_leverage_detail(Json leverage, std::optional<std::string>) {
  co_await request_client()->adjust_leverage(leverage);
  cache_leverage_value(leverage);
  co_return true;
}

asio::awaitable<bool> PionexV1SwapDao::adjust_margin_mode_detail(std::string margin) {
  co_await request_client()->adjust_margin_mode(margin);
  margin_mode = std::move(margin);
  co_return true;
}

asio::awaitable<bool> PionexV1SwapDao::transfer_detail(std::string currency, Json amount,
                                                       std::shared_ptr<init_base::InitBaseDao> to_dao,
                                                       std::shared_ptr<init_base::InitBaseDao> from_dao) {
  const bool done = co_await base::PionexV1Base::transfer_detail(request_client(), std::move(currency),
                                                                 std::move(amount), std::move(to_dao),
                                                                 std::move(from_dao));
  co_return done;
}

asio::awaitable<std::optional<market_cache::TradeFeeRecord>> PionexV1SwapDao::get_trade_fee_detail() {
  auto fee = co_await base::PionexV1Base::trade_fee(request_client());
  co_return fee;
}

asio::awaitable<Json> PionexV1SwapDao::get_fund_ratio_detail() {
  const Json reply = co_await request_client()->get_fund_ratio();
  co_return shared_steps::fund_ratio_of(reply, symbol);
}

asio::awaitable<Json> PionexV1SwapDao::get_fund_history_detail() {
  Json query = Json{{"symbol", symbol}};
  Json reply = co_await request_client()->get_fund_history(std::move(query));
  co_return reply;
}

}  // namespace dao_v2::exchange::pionex::v1::swap
