#include "dao_v2/strategy/common/position_book.h"

#include <algorithm>

#include "lib/number_util.h"

namespace dao_v2::strategy::common::position_book {

// ---- figures ----

namespace {

const Json* field_of(const Json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  const auto found = record.find(key);
  return found == record.end() ? nullptr : &*found;
}

}  // namespace

double figure_at(const Json* field) {
  return field == nullptr ? 0 : lib::number_util::get_number(*field, 0.0).value_or(0);
}

std::string text_at(const Json* field) {
  return field == nullptr || !field->is_string() ? std::string() : field->get<std::string>();
}

double figure(const Json& record, const char* key) { return figure_at(field_of(record, key)); }

std::string text(const Json& record, const char* key) { return text_at(field_of(record, key)); }

double rounded(double value, int places) { return lib::number_util::plain_round(value, places); }

double share(double value, double part, double whole, int places) { return rounded(value * part / whole, places); }

// ---- contracts ----

bool valued_in_coin(const std::optional<std::string>& currency_key, const std::optional<std::string>& unit) {
  return unit && currency_key && *unit == *currency_key;
}

Kind contract_kind(const std::optional<std::string>& coin_key, const std::optional<std::string>& currency_key,
                   const std::optional<std::string>& unit) {
  if (unit && coin_key && *unit == *coin_key) return Kind::linear;
  if (valued_in_coin(currency_key, unit)) return Kind::inverse;
  return Kind::other;
}

double fee_of(const Json& details, Kind kind) {
  if (kind == Kind::other) return 0;
  return figure(details, kind == Kind::linear ? "cal_currency" : "cal_coin");
}

double margin_of(Kind kind, double use, double amount, double leverage, int asset) {
  if (kind == Kind::other) return 0;
  return rounded((kind == Kind::linear ? use : amount) / leverage, asset);
}

double gross(bool long_closed, double opened, double closed) { return long_closed ? closed - opened : opened - closed; }

double realised(bool long_closed, double opened, double closed, double fee_a, double fee_b, int asset) {
  return rounded(gross(long_closed, opened, closed) + fee_a + fee_b, asset);
}

double result_of(Kind kind, bool long_closed, double opened_value, double closed_value, double opened_amount,
                 double closed_amount, int asset) {
  switch (kind) {
    case Kind::linear:
      return rounded(gross(long_closed, opened_value, closed_value), asset);
    case Kind::inverse:
      // Counted in the coin: a long gains when its close takes fewer coins than its opening gave.
      return rounded(gross(!long_closed, opened_amount, closed_amount), asset);
    case Kind::other:
      break;
  }
  return 0;
}

// ---- what is reserved per order id ----

void reserve(Json& record, double sheet, int amount_places) {
  record["order_sheet"] = rounded(figure(record, "order_sheet") + sheet, amount_places);
}

void keep_reservation(Json& record, const std::string& one_id, double sheet) {
  Json& list = record["order_sheet_list"];
  if (!list.is_object()) list = Json::object();
  list[one_id] = sheet;
}

double reserved_sheet(const Json& record, const std::string& one_id, double fallback) {
  const auto list = record.find("order_sheet_list");
  if (list == record.end() || !list->is_object() || !list->contains(one_id)) return fallback;
  return figure(*list, one_id.c_str());
}

void release(Json& record, double sheet, int amount_places) {
  record["order_sheet"] = std::max(0.0, rounded(figure(record, "order_sheet") - sheet, amount_places));
}

void release_order(Json& record, const std::string& one_id, double fallback, int amount_places) {
  release(record, reserved_sheet(record, one_id, fallback), amount_places);
  erase_entry(record, "order_sheet_list", one_id);
}

void reserve_margin(Json& record, const std::string& one_id, double margin, double& total_margin, int asset) {
  total_margin = rounded(total_margin + margin, asset);
  record["open_id"][one_id] = one_id;
  record["margin_list"][one_id] = margin;
}

void settle_margin(Json& record, const std::string& one_id, double use_margin, double& total_margin, int asset) {
  double reserved = 0;
  const auto margin_list = record.find("margin_list");
  if (margin_list != record.end() && margin_list->is_object()) reserved = figure(*margin_list, one_id.c_str());
  total_margin = rounded(total_margin - reserved + use_margin, asset);
  record["total_margin"] = rounded(figure(record, "total_margin") + use_margin, asset);
  erase_entry(record, "open_id", one_id);
  erase_entry(record, "margin_list", one_id);
}

void erase_entry(Json& record, const char* field, const std::string& key) {
  const auto found = record.find(field);
  if (found != record.end() && found->is_object()) found->erase(key);
}

// ---- the two-sided book ----

namespace {

// The side's record, made a fresh one first when the side has none.
Json& ensure_record(Json& positions, std::string_view side) {
  if (!positions.is_object()) positions = Json::object();
  if (record_of(positions, side) == nullptr) positions[std::string(side)] = zero_record();
  return positions[std::string(side)];
}

void price_record(Json& record, const Places& places) {
  const double amount = figure(record, "amount");
  if (amount > 0) {
    record["price"] = rounded(figure(record, "trade") / amount, places.price);
  } else {
    record["price"] = 0;
  }
}

// Adds an opening (or its left-over part) to a record and prices it anew.
void add_to(Json& record, const Fill& fill, const Places& places) {
  record["trade"] = rounded(figure(record, "trade") + fill.use, places.asset);
  record["balance"] = rounded(figure(record, "balance") + fill.balance, places.asset);
  record["sheet"] = rounded(figure(record, "sheet") + fill.sheet, places.amount);
  record["amount"] = rounded(figure(record, "amount") + fill.amount, places.asset);
  record["fee"] = rounded(figure(record, "fee") + fill.fee, places.asset);
  price_record(record, places);
}

}  // namespace

Json zero_record() {
  return Json{{"price", 0}, {"amount", 0}, {"sheet", 0}, {"trade", 0}, {"balance", 0}, {"fee", 0}, {"ucl", 0}};
}

Json* record_of(Json& positions, std::string_view side) {
  if (!positions.is_object()) return nullptr;
  const auto found = positions.find(std::string(side));
  if (found == positions.end() || !found->is_object()) return nullptr;
  return &*found;
}

void take_from_counters(Counters counters, double sheet, const Places& places) {
  counters.open_sheet = rounded(counters.open_sheet - sheet, places.amount);
  const double before_position = counters.position;
  counters.position = rounded(counters.position - sheet, places.amount);
  if (counters.open_sheet <= 0 || counters.position <= 0 || before_position <= 0) {
    counters.open_sheet = 0;
    counters.position = 0;
    counters.open_balance = 0;
    return;
  }
  const double use_balance = share(counters.open_balance, sheet, before_position, places.asset);
  counters.open_balance = rounded(counters.open_balance - use_balance, places.asset);
}

Shares shares_of(const Json& record, double taken, int asset) {
  const double total = figure(record, "sheet");
  auto part = [&](const char* key) { return share(figure(record, key), taken, total, asset); };
  return Shares{part("trade"), part("balance"), part("fee"), part("amount")};
}

void take_out(Json& record, const Shares& shares, double taken, const Places& places, bool clear_ucl_when_empty) {
  const double total = figure(record, "sheet");
  const double left = rounded(total - taken, places.amount);
  record["sheet"] = left;
  record["amount"] = rounded(figure(record, "amount") - shares.amount, places.asset);
  record["trade"] = rounded(figure(record, "trade") - shares.trade, places.asset);
  record["balance"] = rounded(figure(record, "balance") - shares.balance, places.asset);
  record["fee"] = rounded(figure(record, "fee") - shares.fee, places.asset);
  const auto ucl = record.find("ucl");
  if (ucl != record.end() && !ucl->is_null()) record["ucl"] = share(figure(record, "ucl"), left, total, places.asset);
  price_record(record, places);
  if (figure(record, "amount") <= 0 && clear_ucl_when_empty) record["ucl"] = 0;
}

std::optional<double> book_closing_fill(Book& book, const std::string& side, const Fill& fill) {
  const bool long_closed = side != "bid";
  const Places& places = book.places;
  std::optional<double> win;
  if (Json* record = record_of(book.positions, long_closed ? LONG : SHORT)) {
    const double total_sheet = figure(*record, "sheet");
    const double left_sheet = rounded(total_sheet - fill.sheet, places.amount);
    if (left_sheet > 0 && total_sheet > 0) {
      const Shares shares = shares_of(*record, fill.sheet, places.asset);
      win = realised(long_closed, shares.balance, fill.balance, shares.fee, fill.fee, places.asset);
      take_out(*record, shares, fill.sheet, places, true);
    } else {
      // The record closes whole; a surplus of the fill realises nothing. An
      // order that filled nothing values the close at nothing.
      double close_use_balance = 0;
      double close_fee = 0;
      if (fill.sheet != 0) {
        close_use_balance = share(fill.balance, total_sheet, fill.sheet, places.asset);
        close_fee = share(fill.fee, total_sheet, fill.sheet, places.asset);
      }
      win = realised(long_closed, figure(*record, "balance"), close_use_balance, close_fee, figure(*record, "fee"),
                     places.asset);
      *record = zero_record();
    }
  }
  take_from_counters(book.counters(long_closed), fill.sheet, places);
  return win;
}

Opening book_opening_fill(Book& book, const std::string& side, const Fill& fill, bool one_way) {
  const bool long_opened = side == "bid";
  const Places& places = book.places;
  const std::string_view own_side = long_opened ? LONG : SHORT;
  const std::string_view other_side = long_opened ? SHORT : LONG;

  // The opening side's counters take the whole fill, also what closes the other side.
  Counters own = book.counters(long_opened);
  own.open_sheet = rounded(own.open_sheet + fill.sheet, places.amount);
  own.position = rounded(own.position + fill.sheet, places.amount);
  own.open_balance = rounded(own.open_balance + fill.balance, places.asset);

  Opening opening;
  if (const Json* own_record = record_of(book.positions, own_side)) {
    opening.add_stop_config = figure(*own_record, "sheet") <= 0;
  }

  Json* other = one_way ? record_of(book.positions, other_side) : nullptr;
  if (other == nullptr || figure(*other, "sheet") <= 0) {
    add_to(ensure_record(book.positions, own_side), fill, places);
    return opening;
  }

  const double total_sheet = figure(*other, "sheet");
  const double left_sheet = rounded(total_sheet - fill.sheet, places.amount);
  if (left_sheet >= 0) {
    // The other side covers the whole fill: it shrinks, nothing opens.
    const Shares shares = shares_of(*other, fill.sheet, places.asset);
    take_out(*other, shares, fill.sheet, places, false);
    opening.win = realised(!long_opened, shares.balance, fill.balance, shares.fee, fill.fee, places.asset);
    return opening;
  }

  // Reversal: the other side closes whole, the sheets beyond it open this side.
  const double use_balance = figure(*other, "balance");
  const double use_fee = figure(*other, "fee");
  const double rest_sheet = -left_sheet;
  Fill rest;
  rest.sheet = rest_sheet;
  rest.balance = share(fill.balance, rest_sheet, fill.sheet, places.asset);
  rest.use = share(fill.use, rest_sheet, fill.sheet, places.asset);
  rest.fee = share(fill.fee, rest_sheet, fill.sheet, places.asset);
  rest.amount = share(fill.amount, rest_sheet, fill.sheet, places.asset);
  const double close_balance = rounded(fill.balance - rest.balance, places.asset);
  const double close_fee = rounded(fill.fee - rest.fee, places.asset);
  opening.win = realised(!long_opened, use_balance, close_balance, use_fee, close_fee, places.asset);
  *other = zero_record();
  Json& own_record = ensure_record(book.positions, own_side);
  add_to(own_record, rest, places);
  own_record["ucl"] = 0;
  return opening;
}

double settle_clean_close(Book& book, bool long_side, double cache_sheet, double close_balance, double close_fee) {
  const Places& places = book.places;
  take_from_counters(book.counters(long_side), cache_sheet, places);
  Json& record = ensure_record(book.positions, long_side ? LONG : SHORT);
  const double total_sheet = figure(record, "sheet");
  const double left_sheet = rounded(total_sheet - cache_sheet, places.amount);
  if (left_sheet >= 0 && total_sheet > 0) {
    const Shares shares = shares_of(record, cache_sheet, places.asset);
    const double win = realised(long_side, shares.balance, close_balance, shares.fee, close_fee, places.asset);
    take_out(record, shares, cache_sheet, places, false);
    return win;
  }
  // The record held less than the close: its part of the close's value settles it whole.
  const double close_use_balance = share(close_balance, total_sheet, cache_sheet, places.asset);
  const double close_use_fee = share(close_fee, total_sheet, cache_sheet, places.asset);
  const double win = realised(long_side, figure(record, "balance"), close_use_balance, close_use_fee,
                              figure(record, "fee"), places.asset);
  record = zero_record();
  return win;
}

}  // namespace dao_v2::strategy::common::position_book
