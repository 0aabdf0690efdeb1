/*
 * Adds the exchange fees of an opening's orders to each leg's book, reading the fills order by
 * order. high_finish and low_finish both run finish, which takes the primary and then the
 * secondary through book_leg. That awaits one_order_finish, where fills_of unwraps a reply,
 * read_of filters and sums one read, and fee_asset picks the sum a fee goes to. Reads go through
 * the function held in FillSource, so the summing does not depend on the data access behind it.
 */
#include "dao_v2/strategy/common/hedge/first_gen_fills.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "dao_v2/exchange/first_gen.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::common::first_gen_fills {

namespace {

using dao_v2::exchange::first_gen::FirstGenDao;

// The local info log's lines of a high settlement.
constexpr std::string_view SYNC_ORDER_LOG = "同步订单数据";
constexpr std::string_view PRIMARY_FEES_LOG = "primary 订单数据 %s";
constexpr std::string_view SECONDARY_FEES_LOG = "secondary 订单数据 %s";

// The shared pointer and the id are taken by value, so the coroutine frame owns both and does not
// rely on the lambda in fill_source staying alive.
asio::awaitable<Json> read_trades(std::shared_ptr<FirstGenDao> dao, Json order_id) {
  co_return co_await dao->get_order_trade(std::move(order_id));
}

double add(double left, double right, int precision) {
  return lib::number_util::plain_round(left + right, precision);
}

// The first of the two spellings that is present and not null.
const Json* entry(const Json& fill, const char* key, const char* other) {
  // A null under the first spelling falls through to the second. The result points into fill and
  // is good only while fill lives.
  for (const char* name : {key, other}) {
    const auto found = fill.find(name);
    if (found != fill.end() && !found->is_null()) return &*found;
  }
  return nullptr;
}

double figure(const Json& fill, const char* key, const std::string& order_id) {
  const auto found = fill.find(key);
  if (found == fill.end()) throw std::runtime_error("fill of order " + order_id + " without " + key);
  return *lib::number_util::get_number(*found, 0.0);
}

// A fee type as a number of that value or its digit as text.
bool is_kind(const Json& type, int kind) {
  // 1, 1.0 and the text "1" match kind 1; the text "1.0" does not.
  if (type.is_number()) return type.get<double>() == kind;
  return type.is_string() && type.get<std::string>() == std::to_string(kind);
}

// What one read of the order's fills gives: the amount filled and the fees.
struct Read {
  double amount = 0;
  FeeTally fees;
};

Read read_of(const Json& fills, const std::string& order_id, int precision) {
  Read read;
  for (const Json& fill : fills) {
    if (!fill.is_object() || !of_order(fill, order_id)) continue;
    read.amount = add(read.amount, figure(fill, "amount", order_id), precision);
    // The fee is read before its type, so a fill paid in a third asset needs one too, and its
    // amount still counts. Amounts 0.4 and 0.6 with fees -0.001 of type 1 and -0.2 of type 2 give
    // amount 1, coin -0.001 and currency -0.2.
    const double fee = figure(fill, "fee", order_id);
    const FeeAsset paid_in = fee_asset(fill);
    if (paid_in == FeeAsset::coin) {
      read.fees.coin = add(read.fees.coin, fee, precision);
    } else if (paid_in == FeeAsset::currency) {
      read.fees.currency = add(read.fees.currency, fee, precision);
    }
  }
  return read;
}

asio::awaitable<void> book_leg(bool is_high, LegFills fills, std::string_view log, int precision) {
  const FeeTally tally = co_await one_order_finish(fills.source, fills.response, precision);
  if (is_high) lib::log_util::info(lib::pyformat(log, tally.text()));
  // The book is touched only after the reads, so an error in them leaves this leg's figures
  // unchanged. The sums go on top of what it holds: settling one opening twice would book its fees
  // twice.
  hedging_base::DirectionBook& book = fills.leg.book(is_high);
  book.now_open_coin_fee = add(book.now_open_coin_fee, tally.coin, precision);
  book.now_open_currency_fee = add(book.now_open_currency_fee, tally.currency, precision);
}

asio::awaitable<void> finish(bool is_high, LegFills primary, LegFills secondary, int precision,
                             StatusSend send_info) {
  if (is_high) lib::log_util::info(SYNC_ORDER_LOG);
  co_await book_leg(is_high, std::move(primary), PRIMARY_FEES_LOG, precision);
  co_await book_leg(is_high, std::move(secondary), SECONDARY_FEES_LOG, precision);
  if (send_info) co_await send_info();
}

}  // namespace

FillSource fill_source(const std::shared_ptr<FirstGenDao>& dao) {
  if (!dao) throw std::invalid_argument("fills are read through a first-generation data access");
  return FillSource{dao->identifier, [dao](Json order_id) { return read_trades(dao, std::move(order_id)); }};
}

FillSource fill_source(const hedging_base::DaoPtr& dao) {
  return fill_source(std::dynamic_pointer_cast<FirstGenDao>(dao));
}

std::string FeeTally::text() const { return lib::value_text::str(Json{{"coin", coin}, {"currency", currency}}); }

bool of_order(const Json& fill, const std::string& order_id) {
  const Json* id = entry(fill, "order_id", "orderId");
  return id != nullptr && lib::value_text::str(*id) == order_id;
}

FeeAsset fee_asset(const Json& fill) {
  const Json* type = entry(fill, "feeType", "fee_type");
  if (type == nullptr) return FeeAsset::none;
  if (is_kind(*type, 1)) return FeeAsset::coin;
  if (is_kind(*type, 2)) return FeeAsset::currency;
  return FeeAsset::other;
}

std::optional<Json> fills_of(const Json& reply, std::string_view identifier) {
  // An empty array is a read without fills, not a failed one, though one_order_finish tries again
  // after either.
  if (reply.is_array()) return reply;
  if (!reply.is_object()) return std::nullopt;
  const auto info = reply.find("info");
  if (info == reply.end() || !info->is_object()) return std::nullopt;
  const auto fills = info->find(std::string(identifier));
  if (fills == info->end() || !fills->is_array()) return std::nullopt;
  return *fills;
}

asio::awaitable<FeeTally> one_order_finish(FillSource source, Json response, int precision) {
  FeeTally tally;
  if (!response.is_object()) co_return tally;
  const auto orders = response.find("order_list");
  if (orders == response.end() || !orders->is_array()) co_return tally;
  for (const Json& order_id : *orders) {
    const std::string id_text = lib::value_text::str(order_id);
    for (int reads = 0; reads < FILL_READS; ++reads) {
      const Json reply = co_await source.read(order_id);
      const std::optional<Json> fills = fills_of(reply, source.identifier);
      if (!fills) continue;
      const Read read = read_of(*fills, id_text, precision);
      // A read that is not accepted is dropped whole. If the first reply is no fill list, the
      // second is empty and the third holds 0.5 with a coin fee of -0.001, the tally gains -0.001
      // once and the next order follows.
      if (read.amount <= 0) continue;
      tally.coin = add(tally.coin, read.fees.coin, precision);
      tally.currency = add(tally.currency, read.fees.currency, precision);
      break;
    }
  }
  co_return tally;
}

asio::awaitable<void> high_finish(LegFills primary, LegFills secondary, int precision, StatusSend send_info) {
  // Not a coroutine itself: the arguments move into finish's frame, and nothing runs until the
  // result is awaited.
  return finish(true, std::move(primary), std::move(secondary), precision, std::move(send_info));
}

asio::awaitable<void> low_finish(LegFills primary, LegFills secondary, int precision, StatusSend send_info) {
  return finish(false, std::move(primary), std::move(secondary), precision, std::move(send_info));
}

}  // namespace dao_v2::strategy::common::first_gen_fills
