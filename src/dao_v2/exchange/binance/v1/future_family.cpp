#include "dao_v2/exchange/binance/v1/future_family.h"

#include <cmath>
#include <utility>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/exchange/binance/v1/base.h"
#include "exchange_v2/binance/v1/binance_v1_order_params.h"
#include "dao_v2/exchange/shared_steps.h"
#include "lib/number_util.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that return an Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::exchange::binance::v1::future_family {

namespace constant = conf::constant_config;
using base::BinanceV1BaseDao;
using base::BALANCE_FORMAT;
using base::BALANCE_FORMAT_TEXT;
using base::POSITION_FORMAT_TEXT;
using order_intent::has_value;
using shared_steps::readable_entry;

BinanceFutureFamilyDao::BinanceFutureFamilyDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier,
                                               std::string symbol, std::optional<std::string> api_key_id,
                                               std::string product)
    : SwapDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)) {
  api_type = std::move(product);
  api_version = "v6";
}

asio::awaitable<bool> BinanceFutureFamilyDao::init() {
  const bool loaded = co_await SwapDao::init();
  if (!loaded) co_return false;
  future_client = make_client();
  attach_exchange(future_client);
  co_return true;
}

// ---- position mode ----------------------------------------------------------------

asio::awaitable<std::optional<std::string>> BinanceFutureFamilyDao::get_position_mode_str() { co_return position_mode; }

bool BinanceFutureFamilyDao::check_position_mode() {
  return BinanceV1BaseDao::position_mode_known(*this, position_mode, position_mode_unknown_text());
}

// ---- orders and client order ids -------------------------------------------------

asio::awaitable<std::optional<Order>> BinanceFutureFamilyDao::place_order_detail(OrderIntent intent) {
  if (!check_position_mode()) co_return std::nullopt;
  const std::string mode = *position_mode;
  if (!BinanceV1BaseDao::usable_position_mode(*this, mode)) co_return std::nullopt;
  Json extra = BinanceV1BaseDao::order_extra(intent.extra, mode);
  BinanceV1BaseDao::SendOrder send = [this, intent = std::move(intent), mode,
                                      extra = std::move(extra)](std::optional<std::string> client_id) {
    return future_client->create_order(::exchange_v2::binance::v1::binance_v1_order_params::future_order_params(intent, symbol, mode, client_id), extra);
  };
  auto id = BinanceV1BaseDao::get_broker_id(*this, future_client, BinanceV1BaseDao::BrokerTag::future);
  auto placing = BinanceV1BaseDao::place_order(*this, std::move(id), std::move(send));
  std::optional<Order> order = co_await std::move(placing);
  co_return order;
}

// ---- requests both products answer alike -----------------------------------------

asio::awaitable<bool> BinanceFutureFamilyDao::adjust_margin_mode_detail(std::string margin_mode_asked) {
  if (margin_mode_asked.empty()) co_return false;
  co_await future_client->adjust_margin_mode(Json(margin_mode_asked));
  margin_mode = std::string(margin_mode_asked == constant::MARGIN_MODE_ISOLATED ? constant::MARGIN_MODE_ISOLATED
                                                                                : constant::MARGIN_MODE_CROSS);
  co_return true;
}

asio::awaitable<Json> BinanceFutureFamilyDao::get_fund_ratio_detail() {
  Json reply = co_await future_client->get_fund_ratio();
  co_return ::dao_v2::exchange::shared_steps::fund_ratio_of(reply, symbol);
}

asio::awaitable<Json> BinanceFutureFamilyDao::get_fund_history_detail() {
  Json reply = co_await future_client->get_fund_history();
  co_return reply;
}

asio::awaitable<bool> BinanceFutureFamilyDao::adjust_leverage_detail(Json leverage, std::optional<std::string>) {
  co_await future_client->adjust_leverage(std::move(leverage));
  co_return true;
}

asio::awaitable<bool> BinanceFutureFamilyDao::transfer_detail(std::string currency, Json amount,
                                                              std::shared_ptr<init_base::InitBaseDao> to_dao,
                                                              std::shared_ptr<init_base::InitBaseDao> from_dao) {
  const bool moved = co_await BinanceV1BaseDao::transfer_detail(future_client, std::move(currency), std::move(amount),
                                                                std::move(to_dao), std::move(from_dao));
  co_return moved;
}

asio::awaitable<Json> BinanceFutureFamilyDao::get_api_restrictions_details() {
  Json reply = co_await future_client->get_api_restrictions();
  co_return reply;
}

// ---- balance and position records -------------------------------------------------

double BinanceFutureFamilyDao::figure(const Json& entry, const char* key) {
  return shared_steps::figure(entry, key);
}

void BinanceFutureFamilyDao::add_position_fields(const Json&, Json&) {}

Json BinanceFutureFamilyDao::empty_position_record() const {
  return Json{{"total", 0}, {"free", 0}, {"averagePrice", 0}};
}

void BinanceFutureFamilyDao::read_account_totals(const Json&, double) {}

asio::awaitable<bool> BinanceFutureFamilyDao::update_position(bool is_update) {
  if (!check_position_mode()) co_return false;
  Json reply = co_await position_reply(is_update);
  const bool dual = position_mode == constant::POSITION_MODE_DUAL;
  bool well_formed = reply.is_object() && has_value(reply, "positions") && reply["positions"].is_array();
  bool others_malformed = false;
  Json sides = Json::object();
  if (well_formed) {
    for (const Json& entry : reply["positions"]) {
      const bool own = entry.is_object() && has_value(entry, "symbol") && entry["symbol"] == symbol;
      if (!own) {
        // Another pair's entry is its own object's to judge.
        others_malformed = others_malformed || !entry.is_object() || !readable_entry(entry);
        continue;
      }
      if (!readable_entry(entry)) {
        well_formed = false;
        break;
      }
      if (!has_value(entry, "side")) continue;
      const double total = figure(entry, "total");
      Json record{{"total", std::fabs(total)},
                  {"free", std::fabs(figure(entry, "free"))},
                  {"averagePrice", figure(entry, "averagePrice")}};
      add_position_fields(entry, record);
      const Json& side = entry["side"];
      if (dual) {
        if (side == constant::POSITION_SIDE_LONG || side == constant::POSITION_SIDE_SHORT) {
          sides[side.get<std::string>()] = std::move(record);
        }
      } else if (side == constant::POSITION_MODE_BOTH) {
        sides[total < 0 ? "short" : "long"] = std::move(record);
      }
    }
  }
  BinanceV1BaseDao::report_format(*this, position_format_reported_, !well_formed, conf::log_key::POSITION_FORMAT, POSITION_FORMAT_TEXT, reply,
                true);
  if (!well_formed) co_return false;
  BinanceV1BaseDao::report_format(*this, other_position_reported_, others_malformed, conf::log_key::POSITION_FORMAT, POSITION_FORMAT_TEXT,
                reply, false);
  if (!sides.contains("long")) sides["long"] = empty_position_record();
  if (!sides.contains("short")) sides["short"] = empty_position_record();
  cache_position_data = Json{{"long", std::move(sides["long"])}, {"short", std::move(sides["short"])}};
  co_return true;
}

asio::awaitable<bool> BinanceFutureFamilyDao::update_balance(bool is_update) {
  Json reply = co_await balance_reply(is_update);
  const std::string key = balance_key.value_or("");
  bool well_formed = reply.is_object() && has_value(reply, "balance") && reply["balance"].is_object();
  bool others_malformed = false;
  Json records = Json::object();
  if (well_formed) {
    for (const auto& [asset, entry] : reply["balance"].items()) {
      const bool own = !key.empty() && ::dao_v2::exchange::base::lower_text(asset) == key;
      if (!own) {
        others_malformed = others_malformed || !entry.is_object() || !readable_entry(entry);
        continue;
      }
      if (!entry.is_object() || !readable_entry(entry)) {
        well_formed = false;
        break;
      }
      records[key] = Json{{"total", figure(entry, "total")}, {"free", figure(entry, "free")}};
    }
  }
  BinanceV1BaseDao::report_format(*this, balance_format_reported_, !well_formed, BALANCE_FORMAT, BALANCE_FORMAT_TEXT, reply, true);
  if (!well_formed) co_return false;
  BinanceV1BaseDao::report_format(*this, other_balance_reported_, others_malformed, BALANCE_FORMAT, BALANCE_FORMAT_TEXT, reply, false);
  if (!records.contains(key)) records[key] = Json{{"total", 0}, {"free", 0}};
  const bool has_totals = has_value(reply, "total") && reply["total"].is_object();
  const double unrealised = has_totals ? figure(reply["total"], "unrealizedProfit") : 0;
  if (has_totals) records[key]["unrealisedPnl"] = unrealised;
  cache_balance_data = std::move(records);
  if (has_totals) read_account_totals(reply["total"], unrealised);
  co_return true;
}

}  // namespace dao_v2::exchange::binance::v1::future_family
