#include "dao_v2/exchange/okex/v1/spot.h"

#include <functional>
#include <utility>

#include "lib/number_util.h"

namespace dao_v2::exchange::okex::v1::spot {

using base::OkexV1BaseDao;
using order_intent::Kind;
using order_intent::OrderIntent;

OKExV1SpotDao::OKExV1SpotDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                             std::optional<std::string> api_key_id)
    : SpotBase(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)) {
  api_type = "spot";
  api_version = "v6";
}

asio::awaitable<bool> OKExV1SpotDao::init_account_conf() {
  std::function<asio::awaitable<OkexV1BaseDao::Attempt>()> attempt = [this]() -> asio::awaitable<OkexV1BaseDao::Attempt> {
    return account_conf_attempt();
  };
  const bool done = co_await OkexV1BaseDao::retry_account_conf(*this, std::move(attempt));
  co_return done;
}

asio::awaitable<OkexV1BaseDao::Attempt> OKExV1SpotDao::account_conf_attempt() {
  auto [code, reply] = co_await get_account_conf_return_code();
  const Json row = OkexV1BaseDao::first_conf_row(reply);
  // A first row without the level is no usable try.
  if (!row.is_object() || !order_intent::has_value(row, "acctLv")) co_return OkexV1BaseDao::Attempt{false, code};
  const std::optional<std::string> level = OkexV1BaseDao::level_text(row["acctLv"]);
  if (level == "1" || level == "2") {
    tdMode = "cash";
    account_type = *level;
  } else if (level == "3" || level == "4") {
    tdMode = "cross";
    account_type = *level;
  }
  co_return OkexV1BaseDao::Attempt{true, code};
}

Json OKExV1SpotDao::order_body(const OrderIntent& intent) const {
  return exchange_v2::okex::v1::okex_v1_order_params::spot_order_body(intent, symbol, tdMode, assets_precision, amount_precision);
}

Json OKExV1SpotDao::balance_record(const Json& entry) const {
  return spot_family::number_record(entry, {{"total", "total"}, {"free", "free"}});
}

Json OKExV1SpotDao::zero_balance_record() const { return Json{{"total", 0}, {"free", 0}}; }

}  // namespace dao_v2::exchange::okex::v1::spot
