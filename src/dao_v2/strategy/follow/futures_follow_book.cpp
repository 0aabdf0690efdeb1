#include "dao_v2/strategy/follow/futures_follow_book.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "lib/number_util.h"

namespace dao_v2::strategy::follow::futures_follow_book {

using lib::number_util::plain_round;

Kind contract_kind(const std::optional<std::string>& coin_key, const std::optional<std::string>& currency_key,
                   const std::optional<std::string>& unit) {
  if (unit && coin_key && *unit == *coin_key) return Kind::linear;
  if (unit && currency_key && *unit == *currency_key) return Kind::inverse;
  return Kind::other;
}

double figure(const Json& record, const char* key) {
  if (!record.is_object()) return 0;
  const auto found = record.find(key);
  if (found == record.end()) return 0;
  return lib::number_util::get_number(*found, 0.0).value_or(0);
}

std::string text(const Json& record, const char* key) {
  if (!record.is_object()) return {};
  const auto found = record.find(key);
  if (found == record.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

Json new_record(const std::string& db_key, double leverage, const std::string& margin_mode, const std::string& side,
                const std::string& position_id, double total_sheet, std::int64_t create_time) {
  Json record = Json::object();
  record["db_key"] = db_key;
  record["leverage"] = leverage;
  record["margin_mode"] = margin_mode;
  record["side"] = side;
  record["position_id"] = position_id;
  for (const char* key : {"sheet", "order_sheet", "amount", "trade", "price"}) record[key] = 0;
  record["total_sheet"] = total_sheet;
  record["total_finish_sheet"] = 0;
  record["total_margin"] = 0;
  record["margin_list"] = Json::object();
  for (const char* key : {"finish_sheet", "finish_trade", "finish_amount", "finish_price", "use_trade", "use_amount"}) {
    record[key] = 0;
  }
  record["create_time"] = create_time;
  record["open_id"] = Json::object();
  record["close_id"] = Json::object();
  record["profit"] = 0;
  record["float_profit"] = 0;
  record["profit_type"] = "";
  record["profit_price"] = 0;
  record["loss_type"] = "";
  record["loss_price"] = 0;
  record["close_type"] = "follow";
  return record;
}

void set_stop_rules(Json& record, const std::string& side, double leverage, const Ratios& ratios, int price_places) {
  const double price = figure(record, "price");
  const bool is_long = side == "bid";
  if (ratios.profit > 0) {
    const double move = ratios.profit / leverage;
    record["profit_type"] = is_long ? "gt" : "lt";
    record["profit_price"] = plain_round(price * (is_long ? 1 + move : 1 - move), price_places);
  }
  if (ratios.loss > 0) {
    const double move = ratios.loss / leverage;
    record["loss_type"] = is_long ? "lt" : "gt";
    record["loss_price"] = plain_round(price * (is_long ? 1 - move : 1 + move), price_places);
  }
}

namespace {

// The entry of `key` in a map field of the record, erased; no map or no entry is no error.
void erase_entry(Json& record, const char* field, const std::string& key) {
  const auto found = record.find(field);
  if (found != record.end() && found->is_object()) found->erase(key);
}

}  // namespace

void book_open(Json& record, const Json& details, const std::string& one_id, double leverage,
               const std::string& side, Kind kind, const Places& places, const Ratios& ratios, Money money) {
  double use_margin = 0;
  if (!details.is_null()) {
    const double sheet = figure(details, "sheet");
    const double amount = figure(details, "amount");
    const double use = figure(details, "use");
    record["sheet"] = plain_round(figure(record, "sheet") + sheet, places.amount);
    record["amount"] = plain_round(figure(record, "amount") + amount, places.asset);
    record["trade"] = plain_round(figure(record, "trade") + use, places.asset);
    if (kind != Kind::other) {
      const double fee = figure(details, kind == Kind::linear ? "cal_currency" : "cal_coin");
      record["profit"] = plain_round(fee + figure(record, "profit"), places.asset);
      money.win = plain_round(money.win + fee, places.asset);
      use_margin = plain_round((kind == Kind::linear ? use : amount) / leverage, places.asset);
    }
    if (figure(record, "amount") > 0) {
      record["price"] = plain_round(figure(record, "trade") / figure(record, "amount"), places.price);
      set_stop_rules(record, side, figure(record, "leverage"), ratios, places.price);
    }
  }
  double reserved = 0;
  const auto margin_list = record.find("margin_list");
  if (margin_list != record.end() && margin_list->is_object()) reserved = figure(*margin_list, one_id.c_str());
  money.total_margin = plain_round(money.total_margin - reserved + use_margin, places.asset);
  record["total_margin"] = plain_round(figure(record, "total_margin") + use_margin, places.asset);
  erase_entry(record, "open_id", one_id);
  erase_entry(record, "margin_list", one_id);
}

double reserved_sheet(const Json& record, const std::string& one_id, double fallback) {
  const auto list = record.find("order_sheet_list");
  if (list == record.end() || !list->is_object() || !list->contains(one_id)) return fallback;
  return figure(*list, one_id.c_str());
}

void reserve(Json& record, double sheet, int amount_places) {
  record["order_sheet"] = plain_round(figure(record, "order_sheet") + sheet, amount_places);
}

void keep_reservation(Json& record, const std::string& one_id, double sheet) {
  Json& list = record["order_sheet_list"];
  if (!list.is_object()) list = Json::object();
  list[one_id] = sheet;
}

void release(Json& record, double sheet, int amount_places) {
  record["order_sheet"] = std::max(0.0, plain_round(figure(record, "order_sheet") - sheet, amount_places));
}

Closing book_close(Json& record, const Json& details, Kind kind, const Places& places,
                   const std::function<bool(double price, double sheet)>& fits, Money money) {
  Closing closing;
  closing.cached_margin = figure(record, "total_margin");
  if (details.is_null()) return closing;
  const double fill_sheet = figure(details, "sheet");
  closing.filled_sheet = fill_sheet;
  const double fill_amount = figure(details, "amount");
  const double fill_use = figure(details, "use");
  const double open_before = plain_round(figure(record, "sheet") - figure(record, "finish_sheet"), places.amount);
  record["finish_sheet"] = plain_round(figure(record, "finish_sheet") + fill_sheet, places.amount);
  record["finish_amount"] = plain_round(figure(record, "finish_amount") + fill_amount, places.asset);
  record["finish_trade"] = plain_round(figure(record, "finish_trade") + fill_use, places.asset);
  if (figure(record, "finish_amount") > 0) {
    record["finish_price"] =
        plain_round(figure(record, "finish_trade") / figure(record, "finish_amount"), places.price);
  }
  const double left_sheet = plain_round(figure(record, "sheet") - figure(record, "finish_sheet"), places.amount);
  // Nothing left is finished whatever the pair's limits say.
  closing.finished = left_sheet <= 0 || !fits(figure(details, "price"), left_sheet);
  double closed_value = 0;
  double closed_amount = 0;
  if (closing.finished) {
    closed_value = plain_round(figure(record, "trade") - figure(record, "use_trade"), places.asset);
    closed_amount = plain_round(figure(record, "amount") - figure(record, "use_amount"), places.asset);
    closing.released_margin = closing.cached_margin;
  } else {
    const double sheet = figure(record, "sheet");
    closed_value = plain_round(figure(record, "trade") * fill_sheet / sheet, places.asset);
    closed_amount = plain_round(figure(record, "amount") * fill_sheet / sheet, places.asset);
    // The record's margin is what the open contracts still hold.
    closing.released_margin = plain_round(closing.cached_margin * fill_sheet / open_before, places.asset);
  }
  record["use_trade"] = plain_round(closed_value + figure(record, "use_trade"), places.asset);
  record["use_amount"] = plain_round(closed_amount + figure(record, "use_amount"), places.asset);
  if (kind != Kind::other) {
    const bool is_long = text(record, "side") == "bid";
    double result = 0;
    double fee = 0;
    if (kind == Kind::linear) {
      result = is_long ? fill_use - closed_value : closed_value - fill_use;
      fee = figure(details, "cal_currency");
    } else {
      result = is_long ? closed_amount - fill_amount : fill_amount - closed_amount;
      fee = figure(details, "cal_coin");
    }
    result = plain_round(result, places.asset);
    record["profit"] = plain_round(fee + figure(record, "profit") + result, places.asset);
    money.win = plain_round(money.win + fee + result, places.asset);
  }
  return closing;
}

void release_close(Json& record, const Closing& closing, const std::string& one_id, const Places& places,
                   Money money) {
  record["total_margin"] = plain_round(closing.cached_margin - closing.released_margin, places.asset);
  money.total_margin = plain_round(money.total_margin - closing.released_margin, places.asset);
  release(record, reserved_sheet(record, one_id, closing.filled_sheet), places.amount);
  erase_entry(record, "order_sheet_list", one_id);
  erase_entry(record, "close_id", one_id);
}

std::string six_decimal(double value, int width) {
  char text[64];
  std::snprintf(text, sizeof text, "%*f", width, value);
  return text;
}

Json history_entry(const Json& record, const Places& places, std::int64_t finish_time) {
  Json entry = Json::object();
  entry["db_key"] = record.value("db_key", Json());
  entry["leverage"] = record.value("leverage", Json());
  entry["margin_mode"] = record.value("margin_mode", Json());
  entry["side"] = record.value("side", Json());
  entry["price"] = six_decimal(figure(record, "price"), places.price);
  entry["sheet"] = six_decimal(figure(record, "sheet"), places.amount);
  entry["trade"] = six_decimal(figure(record, "trade"), places.asset);
  entry["finishPrice"] = six_decimal(figure(record, "finish_price"), places.price);
  entry["finishSheet"] = six_decimal(figure(record, "finish_sheet"), places.price);
  entry["finishTrade"] = six_decimal(figure(record, "finish_trade"), places.price);
  entry["profit"] = six_decimal(figure(record, "profit"), places.asset);
  entry["createTime"] = std::to_string(lib::number_util::get_int(record.value("create_time", Json()), 0).value_or(0));
  entry["finishTime"] = std::to_string(finish_time);
  entry["closeType"] = record.value("close_type", Json());
  return entry;
}

}  // namespace dao_v2::strategy::follow::futures_follow_book
