// The status record ("info"), whose keys are the start parameters so that
// the host can hand the last one back to resume a hedge, and the warnings:
// the opened position at a stop, the long time without an open, the transfer line.
#include <exception>
#include <string>

#include "conf/log_key.h"
#include "dao/coin.h"
#include "dao_v2/strategy/common/hedging_base.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::common::hedging_base {

namespace {

namespace lk = conf::log_key;

Json optional_number(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

// "%s" of a funding threshold: its number text, "" when given empty, "None" while unset.
std::string fee_text(const std::optional<double>& rate, bool given) {
  if (rate) return number_text(*rate);
  return given ? std::string() : std::string("None");
}

Json leg_record(const HedgeLeg& leg, bool is_high) {
  const DirectionBook& b = leg.book(is_high);
  Json record = Json::object();
  record["identifier"] = leg.identifier;
  record["checkSymbol"] = leg.symbol;
  record["api_key_id"] = leg.api_key_id;
  record["leverage"] = leg.leverage;
  record["price_type"] = leg.price_type;
  record["side"] = leg.side ? Json(*leg.side) : Json(nullptr);
  record["trade_type"] = leg.trade_type;
  record["isolated"] = leg.isolated;
  record["over"] = optional_number(leg.over);
  record["total_trade"] = optional_number(leg.total_trade);
  record["total_sheet"] = leg.total_sheet;
  record["sheet"] = leg.one_close_sheet;
  record["open_trade"] = b.open_currency;
  record["price_average"] = optional_number(b.open_price);
  record["open_amount"] = b.open_coin;
  record["open_sheet"] = b.open_sheet;
  record["open_use"] = b.open_use;
  record["open_trade_real"] = b.real_open_currency;
  record["price_average_real"] = optional_number(b.real_open_price);
  record["open_amount_real"] = b.real_open_coin;
  record["open_sheet_real"] = b.real_open_sheet;
  record["open_trade_now"] = b.now_open_currency;
  record["price_average_now"] = optional_number(b.now_open_price);
  record["open_amount_now"] = b.now_open_coin;
  record["open_sheet_now"] = b.now_open_sheet;
  record["open_fee_now"] = b.now_open_fee;
  record["open_rebate_now"] = b.now_open_rebate;
  record["close_trade"] = b.close_currency;
  record["close_amount"] = b.close_coin;
  record["close_price"] = optional_number(b.close_price);
  record["close_sheet"] = b.close_sheet;
  record["close_fee"] = b.close_fee;
  record["close_rebate"] = b.close_rebate;
  record["position_close"] = leg.position_close;
  return record;
}

}  // namespace

Json HedgingBase::info_record() const {
  if (!high && !low) return nullptr;
  const bool is_high = high;
  Json record = Json::object();
  record["is_transfer"] = is_transfer;
  record["open_ratio"] = optional_number(open_pct);
  record["close_ratio"] = optional_number(close_pct);
  record["trade"] = optional_number(open_trade);
  record["total_trade"] = optional_number(open_total_trade);
  record["number"] = max_number;
  record["is_equal_amount"] = is_equal_amount;
  record["op"] = close && !open ? "close" : "open";
  record["openOperator"] = open_op_type;
  record["openFeeRate"] = fee_text(open_fee_ratio, open_fee_given);
  record["openFeeOperator"] = open_compare_read ? Json(open_compare_type) : Json(nullptr);
  record["closeOperator"] = close_op_type;
  record["closeFeeRate"] = fee_text(close_fee_ratio, close_fee_given);
  record["closeFeeOperator"] = close_compare_read ? Json(close_compare_type) : Json(nullptr);
  record["updateTime"] = std::to_string(lib::time_util::local_whole_seconds());
  record["primary"] = leg_record(primary, is_high);
  record["secondary"] = leg_record(secondary, is_high);
  return record;
}

asio::awaitable<void> HedgingBase::send_info() {
  const auto self = shared_from_this();
  Json record = info_record();
  if (record.is_null()) co_return;
  try {
    const auto channel = conn_dao.lock();
    if (channel) co_await channel->connect_send_info(std::move(record), "info");
  } catch (...) {
    const auto error = std::current_exception();
    if (lib::exception_util::is_cancellation(error)) throw;
    lib::log_util::process_error(lib::exception_util::get_msg(error));
  }
}

namespace {

struct LegShape {
  std::string type, currency, coin;
  bool unit_is_currency = false;
  double total = 0;
  double side = 1;
  double rate = 0;
};

std::string upper(const Json& value) {
  std::string text = value.is_string() ? value.get<std::string>() : std::string();
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

asio::awaitable<void> HedgingBase::send_opened_warn() {
  const auto self = shared_from_this();
  try {
    const bool is_high = high;
    const DirectionBook& pb = primary.book(is_high);
    const DirectionBook& sb = secondary.book(is_high);
    const double primary_price = co_await primary.order->get_mid_price(pb.now_open_price);
    const double primary_sheet = is_high ? pb.open_sheet : pb.real_open_sheet;
    const lib::decimal_util::Value primary_value = primary.order->cal_trade(primary_price, primary_sheet);
    const double secondary_price = co_await secondary.order->get_mid_price(sb.now_open_price);
    const lib::decimal_util::Value secondary_value = secondary.order->cal_trade(secondary_price, sb.real_open_sheet);
    const double primary_trade = primary_value.is_absent() ? 0 : primary_value.to_double();
    const double secondary_trade = secondary_value.is_absent() ? 0 : secondary_value.to_double();
    if (!open || (primary_trade == 0 && secondary_trade == 0)) co_return;
    LegShape shapes[2];
    const HedgeLeg* legs[2] = {&primary, &secondary};
    for (int i = 0; i < 2; ++i) {
      const std::string identifier = lib::value_text::str(legs[i]->identifier);
      const auto conf = co_await dao::coin::Coin::get_conf_by_identifier(engine_context, conn_dao.lock(), identifier,
                                                                         true);
      if (!conf) {
        throw exceptions::common_exception::CommonException(
            {.message = lib::pyformat("获取交易对%s配置有误", identifier),
             .code = 10013,
             .log_key = std::string("trading_conf_error"),
             .params = Json{{"trading", identifier}}});
      }
      const Json& record = *conf;
      std::string type = record.value("type", "");
      for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      shapes[i].type = type;
      shapes[i].currency = upper(record.value("currency", Json(nullptr)));
      shapes[i].coin = upper(record.value("coin", Json(nullptr)));
      shapes[i].unit_is_currency = upper(record.value("unit", Json(nullptr))) == shapes[i].currency;
      shapes[i].total = lib::number_util::get_number(get_params(legs[i]->name_of("total_trade")), 0.0).value_or(0);
      shapes[i].side = legs[i]->side == std::optional<std::string>("ask") ? -1 : 1;
      shapes[i].rate = lib::number_util::get_number(record.value("funding_rate", Json(nullptr)), 0.0).value_or(0);
    }
    const LegShape& p = shapes[0];
    const LegShape& s = shapes[1];
    const double sum = p.total + s.total;
    const auto fund = [](const LegShape& leg, double trade) { return -leg.side * trade * leg.rate; };
    Json income = "";
    double amount = 0;
    std::string currency;
    const bool p_swap = p.type == "swap";
    const bool s_swap = s.type == "swap";
    if (p_swap && s_swap) {
      income = fund(p, primary_trade) + fund(s, secondary_trade);
      amount = sum;
      currency = p.unit_is_currency && s.unit_is_currency ? p.coin : p.currency;
    } else if (p_swap) {
      income = fund(p, primary_trade);
      amount = sum;
      currency = p.currency;
      if (p.unit_is_currency) {
        currency = p.coin;
        if (s.type != "future") amount = s.total;
      }
    } else if (s_swap) {
      income = fund(s, secondary_trade);
      amount = sum;
      currency = s.currency;
      if (s.unit_is_currency) {
        currency = s.coin;
        if (p.type != "future") amount = p.total;
      }
    } else {
      if (p.side > 0 && s.side < 0) {
        income = secondary_trade * (secondary_price - primary_price) / primary_price;
      } else if (p.side < 0 && s.side > 0) {
        income = primary_trade * (primary_price - secondary_price) / secondary_price;
      }
      if (p.type == "future" && s.type == "future") {
        amount = sum;
        currency = p.unit_is_currency && s.unit_is_currency ? p.coin : p.currency;
      } else if (p.type == "spot" && p.side > 0) {
        amount = s.unit_is_currency ? p.total : sum;
        currency = s.currency;
      } else if (p.type == "spot") {
        amount = s.unit_is_currency ? sum : p.total;
        currency = s.coin;
      } else if (s.type == "spot" && s.side > 0) {
        amount = p.unit_is_currency ? s.total : sum;
        currency = p.currency;
      } else if (s.type == "spot") {
        amount = p.unit_is_currency ? sum : s.total;
        currency = p.coin;
      }
    }
    Json data{{"income", income}, {"amount", amount}, {"currency", currency}};
    log(Json(std::string(lk::OPENED)), "log", nullptr, std::string(OPENED_LOG));
    const auto channel = conn_dao.lock();
    if (channel) co_await channel->connect_send_warning(std::move(data), "opened");
  } catch (...) {
    const auto error = std::current_exception();
    if (lib::exception_util::is_cancellation(error)) throw;
    const std::string message = lib::exception_util::get_msg(error);
    log(Json("processError"), "processError", Json{{"error", message}}, lib::pyformat(INNER_ERROR_LOG, message));
  }
}

asio::awaitable<void> HedgingBase::send_long_no_open_warn() {
  const auto self = shared_from_this();
  try {
    const bool is_margin =
        get_params("primary.trade_type") == Json("margin") || get_params("secondary.trade_type") == Json("margin");
    log(Json(std::string(lk::LONG_NO_OPEN_MARGIN)), "log", nullptr, std::string(LONG_NO_OPEN_LOG));
    const auto channel = conn_dao.lock();
    Json data{{"is_margin", is_margin}};
    if (channel) co_await channel->connect_send_warning(std::move(data), "longNoOpen");
  } catch (...) {
    const auto error = std::current_exception();
    if (lib::exception_util::is_cancellation(error)) throw;
    const std::string message = lib::exception_util::get_msg(error);
    log(Json("processError"), "processError", Json{{"error", message}}, lib::pyformat(INNER_ERROR_LOG, message));
  }
}

void HedgingBase::send_transfer(const OrderPtr& from_order, const OrderPtr& to_order, const Json& number,
                                const std::string& currency) const {
  const std::string log_str = lib::pyformat(TRANSFER_LOG, from_order->identifier, number, currency, to_order->identifier);
  const Json log_params{{"from_name", from_order->name}, {"number", number}, {"currency", currency},
                        {"to_name", to_order->name}};
  log(Json(std::string(lk::TRANSFER)), "log", log_params, log_str);
}

}  // namespace dao_v2::strategy::common::hedging_base
