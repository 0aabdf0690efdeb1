#include "dao_v2/exchange/bitget/v2/future.h"

#include <utility>

#include "conf/constant_config.h"
#include "dao_v2/exchange/shared_steps.h"
#include "exchange_v2/bitget/v2/bitget_v2_base.h"
#include "exchange_v2/bitget/v2/bitget_v2_order_params.h"

namespace dao_v2::exchange::bitget::v2::future {

namespace constant = conf::constant_config;
namespace client_rest = ::exchange_v2::bitget::v2::bitget_v2_base;
namespace order_params = ::exchange_v2::bitget::v2::bitget_v2_order_params;
using future_base::number_or_null;

BitgetV2FutureDao::BitgetV2FutureDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier,
                                     std::string symbol, std::optional<std::string> api_key_id,
                                     std::optional<std::string> margin_coin, std::optional<std::string> api_type)
    : BitgetFutureBase(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id),
                       std::move(margin_coin), std::move(api_type), "v7") {}

std::shared_ptr<future_base::ProductClient> BitgetV2FutureDao::make_client() {
  return std::make_shared<base::BitgetClient>(client_rest::BitgetV2Future, conn_dao, Json(identifier), symbol,
                                              api_key_id, optional_text(margin_coin), optional_text(api_type));
}

void BitgetV2FutureDao::learn_account(const Json& record) {
  multi_margin = record.value("assetMode", Json(nullptr)) == "union";
}

asio::awaitable<Json> BitgetV2FutureDao::init_position_mode_return_code_details() {
  std::shared_ptr<future_base::ProductClient> own = request_client();
  Json reply = co_await base::BitgetV2Base::get_position_mode_details(*this, std::move(own));
  co_return reply;
}

asio::awaitable<Json> BitgetV2FutureDao::fetch_balance(bool is_update) {
  std::shared_ptr<future_base::ProductClient> own = request_client();
  const std::string key = balance_key.value_or("");
  Json reply = co_await base::BitgetV2Base::get_balance_info(*this, std::move(own), key, is_update);
  co_return reply;
}

Json BitgetV2FutureDao::balance_record(const Json& entry) const {
  return Json{{"total", shared_steps::figure(entry, "total")},
              {"free", shared_steps::figure(entry, "free")},
              {"crossFree", number_or_null(entry, "crossedFree")},
              {"isolatedFree", number_or_null(entry, "isolatedFree")},
              {"unionTotal", number_or_null(entry, "unionTotal")},
              {"unionFree", number_or_null(entry, "unionFree")}};
}

asio::awaitable<Json> BitgetV2FutureDao::fetch_positions(bool is_update) {
  std::shared_ptr<future_base::ProductClient> own = request_client();
  Json reply = co_await base::BitgetV2Base::get_position_details(*this, std::move(own), symbol, is_update);
  co_return reply;
}

bool BitgetV2FutureDao::own_position(const Json& entry) const {
  const Json entry_coin = entry.value("marginCoin", Json(""));
  return entry_coin == margin_coin.value_or("") && entry.value("symbol", Json(nullptr)) == symbol;
}

Json BitgetV2FutureDao::order_body(const future_base::OrderIntent& intent, const std::string& mode,
                                   const std::optional<std::string>& client_id) const {
  const order_params::FutureAccount account{.symbol = symbol,
                                            .margin_coin = optional_text(margin_coin),
                                            .product_type = optional_text(api_type),
                                            .margin_mode = margin_mode,
                                            .position_mode = mode};
  return order_params::future_order_params(intent, account, client_id);
}

Json BitgetV2FutureDao::hold_side(const std::optional<std::string>& side) const {
  const bool isolated_hedge =
      margin_mode == constant::MARGIN_MODE_ISOLATED && position_mode == constant::POSITION_MODE_DUAL;
  if (isolated_hedge && side && !side->empty()) return *side;
  return nullptr;
}

Json BitgetV2FutureDao::max_size_params(const Json& open_price, const Json& open_amount, const Json& leverage) const {
  Json params = Json::object();
  params["symbol"] = symbol;
  params["marginCoin"] = optional_text(margin_coin);
  params["openPrice"] = order_intent::wire_decimal(open_price);
  params["leverage"] = order_intent::wire_decimal(leverage);
  params["openAmount"] = order_intent::wire_decimal(open_amount);
  return params;
}

Json BitgetV2FutureDao::fund_history_params(std::int64_t end) const {
  Json params = Json::object();
  params["productType"] = optional_text(api_type);
  params["businessType"] = "contract_settle_fee";
  params["startTime"] = end - future_base::FUND_HISTORY_WINDOW_MS;
  params["endTime"] = end;
  return params;
}

asio::awaitable<bool> BitgetV2FutureDao::transfer_detail(std::string currency, Json amount,
                                                         std::shared_ptr<init_base::InitBaseDao> to_dao,
                                                         std::shared_ptr<init_base::InitBaseDao> from_dao) {
  std::shared_ptr<future_base::ProductClient> own = request_client();
  const bool done = co_await base::BitgetV2Base::transfer_detail(std::move(own), Json(currency), std::move(amount),
                                                                 std::move(to_dao), std::move(from_dao));
  co_return done;
}

}  // namespace dao_v2::exchange::bitget::v2::future
