#include "dao_v2/exchange/bitget/v1/future.h"

#include <cctype>
#include <utility>

#include "dao_v2/exchange/bitget/v1/base.h"
#include "dao_v2/exchange/shared_steps.h"
#include "exchange_v2/bitget/v1/bitget_v1_base.h"
#include "exchange_v2/bitget/v1/bitget_v1_order_params.h"

namespace dao_v2::exchange::bitget::v1::future {

namespace client_rest = ::exchange_v2::bitget::v1::bitget_v1_base;
namespace order_params = ::exchange_v2::bitget::v1::bitget_v1_order_params;
using future_base::number_or_null;

BitgetV1FutureDao::BitgetV1FutureDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier,
                                     std::string symbol, std::optional<std::string> api_key_id,
                                     std::optional<std::string> margin_coin, std::optional<std::string> api_type)
    : BitgetFutureBase(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id),
                       std::move(margin_coin), std::move(api_type), "v6") {}

std::shared_ptr<future_base::ProductClient> BitgetV1FutureDao::make_client() {
  return std::make_shared<client_rest::BitgetBase>(client_rest::BitgetV1Future, conn_dao, Json(identifier), symbol,
                                                   api_key_id, optional_text(margin_coin), optional_text(api_type));
}

asio::awaitable<Json> BitgetV1FutureDao::init_position_mode_return_code_details() {
  std::shared_ptr<future_base::ProductClient> own = request_client();
  Json reply = co_await own->get_position_mode();
  co_return reply;
}

asio::awaitable<Json> BitgetV1FutureDao::fetch_balance(bool) {
  std::shared_ptr<future_base::ProductClient> own = request_client();
  Json extra = Json{{"forward", {{"coin", balance_key.value_or("")}}}};
  Json reply = co_await own->get_balance(std::move(extra));
  co_return reply;
}

Json BitgetV1FutureDao::balance_record(const Json& entry) const {
  return Json{{"total", shared_steps::figure(entry, "total")},
              {"free", shared_steps::figure(entry, "free")},
              {"crossFree", number_or_null(entry, "crossedFree")},
              {"isolatedFree", number_or_null(entry, "isolatedFree")}};
}

asio::awaitable<Json> BitgetV1FutureDao::fetch_positions(bool) {
  std::shared_ptr<future_base::ProductClient> own = request_client();
  Json reply = co_await own->get_position();
  co_return reply;
}

bool BitgetV1FutureDao::own_position(const Json& entry) const { return entry.value("symbol", Json(nullptr)) == symbol; }

Json BitgetV1FutureDao::order_body(const future_base::OrderIntent& intent, const std::string& mode,
                                   const std::optional<std::string>& client_id) const {
  const order_params::FutureAccount account{
      .symbol = symbol, .margin_coin = optional_text(margin_coin), .position_mode = mode};
  return order_params::future_order_params(intent, account, client_id);
}

Json BitgetV1FutureDao::hold_side(const std::optional<std::string>& side) const {
  return side ? Json(*side) : Json(nullptr);
}

Json BitgetV1FutureDao::max_size_params(const Json& open_price, const Json& open_amount, const Json& leverage) const {
  Json params = Json::object();
  params["symbol"] = symbol;
  params["marginCoin"] = optional_text(margin_coin);
  params["openPrice"] = open_price;
  params["leverage"] = leverage;
  params["openAmount"] = open_amount;
  return params;
}

Json BitgetV1FutureDao::fund_history_params(std::int64_t end) const {
  std::string coin = margin_coin.value_or("");
  for (char& c : coin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Json params = Json::object();
  params["symbol"] = symbol;
  params["business"] = "contract_settle_fee";
  params["marginCoin"] = coin;
  params["startTime"] = end - future_base::FUND_HISTORY_WINDOW_MS;
  params["endTime"] = end;
  return params;
}

asio::awaitable<bool> BitgetV1FutureDao::transfer_detail(std::string currency, Json amount,
                                                         std::shared_ptr<init_base::InitBaseDao> to_dao,
                                                         std::shared_ptr<init_base::InitBaseDao> from_dao) {
  std::shared_ptr<future_base::ProductClient> own = request_client();
  const bool done = co_await base::BitgetV1Base::transfer_detail(std::move(own), Json(currency), std::move(amount),
                                                                 std::move(to_dao), std::move(from_dao));
  co_return done;
}

}  // namespace dao_v2::exchange::bitget::v1::future
