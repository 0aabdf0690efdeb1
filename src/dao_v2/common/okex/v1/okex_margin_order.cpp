#include "dao_v2/common/okex/v1/okex_margin_order.h"

#include <stdexcept>
#include <utility>

#include "dao_v2/common/okex/v1/okex_order_size.h"
#include "dao_v2/exchange/base.h"
#include "lib/dict_util.h"

namespace dao_v2::common::okex::v1::okex_margin_order {

OKExMarginOrder::OKExMarginOrder(std::weak_ptr<void> master_, Channel conn_dao_, std::string identifier_,
                                 std::optional<std::string> api_key_id_, std::string request_origin_, Json isolated_,
                                 std::optional<std::string> margin_coin_)
    : MarginBase(std::move(master_), std::move(conn_dao_), std::move(identifier_), std::move(api_key_id_),
                 std::move(request_origin_), std::move(isolated_), std::move(margin_coin_)) {}

asio::awaitable<void> OKExMarginOrder::check_open_short_balance(Value price, Value sheet, Value amount, Value trade,
                                                                bool is_update_balance) {
  co_await okex_order_size::check_open_size(*this, std::move(price), std::move(sheet), std::move(amount),
                                            std::move(trade), is_update_balance, false, std::string());
}

asio::awaitable<Value> OKExMarginOrder::get_max_free_sheet(Value price, bool is_bid, bool is_close, bool is_update,
                                                           Json, bool) {
  if (!is_close) {
    const Json limit = co_await okex_order_size::max_open_size(*this, std::move(price), is_bid, is_update);
    co_return Value(limit);
  }
  const std::shared_ptr<dao_v2::exchange::base::BaseDao> reading = order_dao();
  if (!is_bid) {
    const Json owed = co_await reading->get_long_liab(is_update);
    co_return Value(owed);
  }
  // Only the text "3" counts: the number 3 is another account type.
  const Json account_type = master_account_type ? master_account_type() : Json(nullptr);
  if (account_type == Json(MULTI_CURRENCY_ACCOUNT_TYPE) && !lib::dict_util::truthy(isolated) && coin_key) {
    const Json owed = co_await reading->get_need_repay(*coin_key, is_update);
    co_return Value(owed);
  }
  const Json owed = co_await reading->get_short_liab(is_update);
  co_return Value(owed);
}

}  // namespace dao_v2::common::okex::v1::okex_margin_order
