#include "dao_v2/exchange/okex/v1/margin.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "exceptions/log_exception.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::okex::v1::margin {

using base::OkexV1BaseDao;
using order_intent::has_value;
using order_intent::Kind;
using order_intent::OrderIntent;
using ::dao_v2::exchange::base::lower_text;
using ::dao_v2::exchange::base::upper_text;

namespace {

Json zero_position() { return Json{{"total", 0}, {"free", 0}, {"averagePrice", 0}, {"liab", 0}}; }

bool same_text(const Json& value, const std::string& expected) {
  return value.is_string() && lower_text(value.get<std::string>()) == lower_text(expected);
}

}  // namespace

OKExV1MarginDao::OKExV1MarginDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                                 std::optional<std::string> api_key_id, std::optional<bool> isolated)
    : MarginBase(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)),
      isolated(isolated.value_or(false)) {
  api_type = "margin";
  api_version = "v6";
}

void OKExV1MarginDao::on_client_attached() { client->margin_type = isolated ? "isolated" : "cross"; }

asio::awaitable<bool> OKExV1MarginDao::init_account_conf() {
  if (!ccy) {
    throw exceptions::log_exception::LogException(
        {.log_key = std::string(conf::log_key::POSITION_CURRENCY_IS_EMPTY),
         .print_str = std::string(base::POSITION_CURRENCY_IS_EMPTY_TEXT)});
  }
  std::function<asio::awaitable<OkexV1BaseDao::Attempt>()> attempt = [this]() -> asio::awaitable<OkexV1BaseDao::Attempt> {
    return account_conf_attempt();
  };
  const bool done = co_await OkexV1BaseDao::retry_account_conf(*this, std::move(attempt));
  co_return done;
}

asio::awaitable<OkexV1BaseDao::Attempt> OKExV1MarginDao::account_conf_attempt() {
  auto [code, reply] = co_await get_account_conf_return_code();
  co_return OkexV1BaseDao::Attempt{!OkexV1BaseDao::first_conf_row(reply).is_null(), code};
}

Json OKExV1MarginDao::order_body(const OrderIntent& intent) const {
  const exchange_v2::okex::v1::okex_v1_order_params::MarginOrderContext context{symbol, isolated, ccy, account_type, assets_precision, amount_precision};
  return exchange_v2::okex::v1::okex_v1_order_params::margin_order_body(intent, context);
}

std::string OKExV1MarginDao::size_td_mode() const { return isolated ? "isolated" : "cross"; }

std::optional<std::string> OKExV1MarginDao::size_ccy() const {
  if (!ccy) return std::nullopt;
  return upper_text(*ccy);
}

asio::awaitable<bool> OKExV1MarginDao::update_position(bool is_update) {
  Json reply = co_await OkexV1BaseDao::get_position_details(*this, is_update, Json(symbol));
  const std::string margin_mode = isolated ? "isolated" : "cross";
  const std::string coin = coin_key.value_or("");
  const std::string currency = currency_key.value_or("");
  bool well_formed = reply.is_object() && reply.contains("positions") && reply["positions"].is_array();
  Json record = Json::object();
  if (well_formed) {
    for (const Json& row : reply["positions"]) {
      // Only this pair's rows in this mode and currency are read.
      if (!row.is_object() || row.value("symbol", Json(nullptr)) != symbol) continue;
      if (!same_text(row.value("marginType", Json(nullptr)), margin_mode)) continue;
      if (!ccy || !same_text(row.value("ccy", Json(nullptr)), *ccy)) continue;
      if (!has_value(row, "liabCurrency")) continue;
      if (!has_value(row, "total") || !has_value(row, "free") || !has_value(row, "liab")) {
        well_formed = false;
        break;
      }
      const std::string liab_currency = lower_text(lib::value_text::str(row["liabCurrency"]));
      // Borrowed coin: the short side; borrowed quote currency: the long side.
      const char* side = nullptr;
      if (liab_currency == coin) {
        side = "short";
      } else if (liab_currency == currency) {
        side = "long";
      } else {
        continue;
      }
      Json rec = spot_family::number_record(
          row, {{"total", "total"}, {"free", "free"}, {"averagePrice", "averagePrice"}, {"liab", "liab"}});
      for (const char* key : {"total", "free", "liab"}) rec[key] = std::fabs(rec[key].get<double>());
      record[side] = std::move(rec);
    }
  }
  OkexV1BaseDao::report_format(*this, position_format_reported_, !well_formed, conf::log_key::POSITION_FORMAT,
                               base::POSITION_FORMAT_TEXT, reply);
  if (!well_formed) co_return false;
  for (const char* side : {"long", "short"}) {
    if (!record.contains(side)) record[side] = zero_position();
  }
  cache_position_data = std::move(record);
  co_return true;
}

asio::awaitable<Json> OKExV1MarginDao::get_need_repay(std::string asset, bool is_update,
                                                      std::optional<std::int64_t> balance_interval) {
  const bool fresh = co_await check_update_balance(is_update, balance_interval);
  if (!fresh) co_return nullptr;
  const Json record = get_balance_data(asset);
  if (!record.is_object()) co_return nullptr;
  co_return record.value(isolated ? "isolated_liab" : "crossed_liab", Json(nullptr));
}

asio::awaitable<Json> OKExV1MarginDao::position_close_detail() {
  if (!client) throw std::logic_error("the OKX data-access object has no client");
  Json body = Json::object();
  body["posSide"] = "net";
  body["mgnMode"] = isolated ? "isolated" : "cross";
  if (ccy) body["ccy"] = upper_text(*ccy);
  // Only for the refresh of the partner codes when they are due.
  co_await get_broker_id();
  if (std::optional<std::string> tag = OkexV1BaseDao::broker_id(engine_context(), OkexV1BaseDao::Product::spot)) {
    body["tag"] = *tag;
  }
  Json reply = co_await client->position_close(std::move(body));
  co_return reply;
}

asio::awaitable<bool> OKExV1MarginDao::adjust_margin_mode_detail(std::string margin_mode) {
  // Without a client nothing can follow the mode, so nothing changes.
  if (!client) co_return false;
  isolated = margin_mode == conf::constant_config::MARGIN_MODE_ISOLATED;
  client->margin_type = isolated ? "isolated" : "cross";
  co_return true;
}

asio::awaitable<Json> OKExV1MarginDao::max_sell(Json price, bool is_update, Json, bool) {
  const Json given_price = price;
  Json record = co_await OkexV1BaseDao::max_size_details(*this, *this, std::move(price), is_update);
  if (!record.is_object()) co_return nullptr;
  const Json value = record["max_sell"];
  if (account_type != "3" || isolated) co_return value;
  // Level 3 in cross margin: OKX counts the sell in quote currency.
  const std::optional<double> divisor = lib::number_util::get_number(given_price);
  if (!divisor || *divisor <= 0) {
    send_log({.log_key = std::string(conf::log_key::MAX_SIZE_FORMAT),
              .log_type = "error",
              .params = Json{{"name", name}},
              .log_str = lib::pyformat(base::MAX_SIZE_FORMAT_TEXT, lib::value_text::str(record))});
    co_return nullptr;
  }
  co_return lib::number_util::digits_down(value.get<double>() / *divisor, 8);
}

Json OKExV1MarginDao::balance_record(const Json& entry) const {
  return spot_family::number_record(
      entry, {{"total", "total"}, {"free", "free"}, {"crossed_liab", "crossedLiab"}, {"isolated_liab", "isoLiab"}});
}

Json OKExV1MarginDao::zero_balance_record() const {
  return Json{{"total", 0}, {"free", 0}, {"crossed_liab", 0}, {"isolated_liab", 0}};
}

}  // namespace dao_v2::exchange::okex::v1::margin
