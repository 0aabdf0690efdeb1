#include "dao_v2/exchange/okex/v1/swap.h"

#include <cmath>
#include <utility>

#include "dao_v2/exchange/shared_steps.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::okex::v1::swap {

namespace {

// OKX's bill type of funding fees.
constexpr const char* FUNDING_BILL_TYPE = "8";

Json funding_query(const std::string& symbol) {
  return Json{{"instType", "SWAP"}, {"type", FUNDING_BILL_TYPE}, {"instId", symbol}};
}

// The unrealised profit of `coin` in a balance reply, its key in any letter case.
Json unrealised_of(const Json& reply, const std::string& coin) {
  if (!reply.is_object() || !order_intent::has_value(reply, "balance") || !reply["balance"].is_object()) {
    return nullptr;
  }
  const Json* found = nullptr;
  for (const auto& [asset, entry] : reply["balance"].items()) {
    if (::dao_v2::exchange::base::lower_text(asset) == coin) found = &entry;
  }
  if (!found || !found->is_object()) return nullptr;
  const Json pnl = found->value("unrealisedPnl", Json(nullptr));
  const double value = lib::number_util::get_number(pnl, 0.0).value_or(0.0);
  return std::isfinite(value) ? Json(value) : Json(0.0);
}

}  // namespace

OKExV1SwapDao::OKExV1SwapDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                             std::optional<std::string> api_key_id, const Json& isolated)
    : OkexContractDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id), isolated,
                      contract::Product::swap) {}

asio::awaitable<Json> OKExV1SwapDao::get_fund_ratio_detail() {
  Json reply = co_await require_client().get_fund_ratio();
  co_return shared_steps::fund_ratio_of(reply, symbol);
}

asio::awaitable<Json> OKExV1SwapDao::get_fund_history_detail() {
  Json query = funding_query(symbol);
  Json reply = co_await require_client().get_fund_history(std::move(query));
  co_return reply;
}

asio::awaitable<Json> OKExV1SwapDao::_get_balance_unrealised_pnl_by_ccy(Json ccy) {
  if (ccy.is_null()) co_return nullptr;
  const std::string coin = ccy.is_string() ? ccy.get<std::string>() : lib::value_text::str(ccy);
  Json reply = nullptr;
  try {
    Json asked = ::dao_v2::exchange::base::upper_text(coin);
    reply = co_await require_client().get_balance(std::move(asked));
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    co_return nullptr;
  }
  co_return unrealised_of(reply, ::dao_v2::exchange::base::lower_text(coin));
}

void OKExV1SwapDao::add_balance_fields(const Json& entry, Json& record) const {
  const double pnl = lib::number_util::get_number(entry.value("unrealisedPnl", Json(nullptr)), 0.0).value_or(0.0);
  record["unrealisedPnl"] = std::isfinite(pnl) ? pnl : 0.0;
}

void OKExV1SwapDao::add_missing_balance_fields(Json& record) const { record["unrealisedPnl"] = nullptr; }

}  // namespace dao_v2::exchange::okex::v1::swap
