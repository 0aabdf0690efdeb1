#include "dao_v2/strategy/follow/futures_follow_book.h"

#include <cstdio>
#include <utility>

#include "dao_v2/strategy/runtime/rows.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::follow::futures_follow_book {

using lib::number_util::plain_round;

namespace {

namespace rows = runtime::rows;

// What a new position record starts from.
struct Opened {
  std::string db_key;
  double leverage = 0;
  std::string margin_mode;
  std::string side;
  std::string position_id;
  double total_sheet = 0;
  std::int64_t create_time = 0;
};

Json zero(const Opened&) { return 0; }
Json no_map(const Opened&) { return Json::object(); }
Json no_rule(const Opened&) { return ""; }

constexpr rows::Row<Opened> NEW_RECORD[] = {
    {"db_key", rows::value<Opened, &Opened::db_key>},
    {"leverage", rows::value<Opened, &Opened::leverage>},
    {"margin_mode", rows::value<Opened, &Opened::margin_mode>},
    {"side", rows::value<Opened, &Opened::side>},
    {"position_id", rows::value<Opened, &Opened::position_id>},
    {"sheet", zero},
    {"order_sheet", zero},
    {"amount", zero},
    {"trade", zero},
    {"price", zero},
    {"total_sheet", rows::value<Opened, &Opened::total_sheet>},
    {"total_finish_sheet", zero},
    {"total_margin", zero},
    {"margin_list", no_map},
    {"finish_sheet", zero},
    {"finish_trade", zero},
    {"finish_amount", zero},
    {"finish_price", zero},
    {"use_trade", zero},
    {"use_amount", zero},
    {"create_time", rows::value<Opened, &Opened::create_time>},
    {"open_id", no_map},
    {"close_id", no_map},
    {"profit", zero},
    {"float_profit", zero},
    {"profit_type", no_rule},
    {"profit_price", zero},
    {"loss_type", no_rule},
    {"loss_price", zero},
    {"close_type", [](const Opened&) -> Json { return "follow"; }},
};

// A finished position as its history entry reads it.
struct Finished {
  const Json* record = nullptr;
  Places places;
  std::int64_t finish_time = 0;
};

Json kept(const Finished& f, const char* key) { return f.record->value(key, Json()); }
Json fixed(const Finished& f, const char* key, int Places::*width) {
  return six_decimal(figure(*f.record, key), f.places.*width);
}

constexpr rows::Row<Finished> HISTORY_ENTRY[] = {
    {"db_key", [](const Finished& f) { return kept(f, "db_key"); }},
    {"leverage", [](const Finished& f) { return kept(f, "leverage"); }},
    {"margin_mode", [](const Finished& f) { return kept(f, "margin_mode"); }},
    {"side", [](const Finished& f) { return kept(f, "side"); }},
    {"price", [](const Finished& f) { return fixed(f, "price", &Places::price); }},
    {"sheet", [](const Finished& f) { return fixed(f, "sheet", &Places::amount); }},
    {"trade", [](const Finished& f) { return fixed(f, "trade", &Places::asset); }},
    {"finishPrice", [](const Finished& f) { return fixed(f, "finish_price", &Places::price); }},
    {"finishSheet", [](const Finished& f) { return fixed(f, "finish_sheet", &Places::price); }},
    {"finishTrade", [](const Finished& f) { return fixed(f, "finish_trade", &Places::price); }},
    {"profit", [](const Finished& f) { return fixed(f, "profit", &Places::asset); }},
    {"createTime",
     [](const Finished& f) -> Json {
       return std::to_string(lib::number_util::get_int(kept(f, "create_time"), 0).value_or(0));
     }},
    {"finishTime", [](const Finished& f) -> Json { return std::to_string(f.finish_time); }},
    {"closeType", [](const Finished& f) { return kept(f, "close_type"); }},
};

}  // namespace

Json new_record(const std::string& db_key, double leverage, const std::string& margin_mode, const std::string& side,
                const std::string& position_id, double total_sheet, std::int64_t create_time) {
  return rows::record_of(Opened{db_key, leverage, margin_mode, side, position_id, total_sheet, create_time},
                         NEW_RECORD);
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
      const double fee = position_book::fee_of(details, kind);
      record["profit"] = plain_round(fee + figure(record, "profit"), places.asset);
      money.win = plain_round(money.win + fee, places.asset);
      use_margin = position_book::margin_of(kind, use, amount, leverage, places.asset);
    }
    if (figure(record, "amount") > 0) {
      record["price"] = plain_round(figure(record, "trade") / figure(record, "amount"), places.price);
      set_stop_rules(record, side, figure(record, "leverage"), ratios, places.price);
    }
  }
  position_book::settle_margin(record, one_id, use_margin, money.total_margin, places.asset);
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
    closed_value = position_book::share(figure(record, "trade"), fill_sheet, sheet, places.asset);
    closed_amount = position_book::share(figure(record, "amount"), fill_sheet, sheet, places.asset);
    // The record's margin is what the open contracts still hold.
    closing.released_margin = position_book::share(closing.cached_margin, fill_sheet, open_before, places.asset);
  }
  record["use_trade"] = plain_round(closed_value + figure(record, "use_trade"), places.asset);
  record["use_amount"] = plain_round(closed_amount + figure(record, "use_amount"), places.asset);
  if (kind != Kind::other) {
    const bool is_long = text(record, "side") == "bid";
    const double result =
        position_book::result_of(kind, is_long, closed_value, fill_use, closed_amount, fill_amount, places.asset);
    const double fee = position_book::fee_of(details, kind);
    record["profit"] = plain_round(fee + figure(record, "profit") + result, places.asset);
    money.win = plain_round(money.win + fee + result, places.asset);
  }
  return closing;
}

void release_close(Json& record, const Closing& closing, const std::string& one_id, const Places& places,
                   Money money) {
  record["total_margin"] = plain_round(closing.cached_margin - closing.released_margin, places.asset);
  money.total_margin = plain_round(money.total_margin - closing.released_margin, places.asset);
  position_book::release_order(record, one_id, closing.filled_sheet, places.amount);
  position_book::erase_entry(record, "close_id", one_id);
}

std::string six_decimal(double value, int width) {
  char text[64];
  std::snprintf(text, sizeof text, "%*f", width, value);
  return text;
}

Json history_entry(const Json& record, const Places& places, std::int64_t finish_time) {
  return rows::record_of(Finished{&record, places, finish_time}, HISTORY_ENTRY);
}

}  // namespace dao_v2::strategy::follow::futures_follow_book
