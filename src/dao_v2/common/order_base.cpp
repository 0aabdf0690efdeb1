#include "dao_v2/common/order_base.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string_view>

#include "conf/constant_config.h"
#include "dao_v2/common/orders/maker_order_handler.h"
#include "dao_v2/common/orders/market_order_handler.h"
#include "dao_v2/common/orders/over_order_handler.h"
#include "dao_v2/common/orders/queue_order_handler.h"
#include "dao_v2/exchange/base.h"
#include "lib/number_util.h"

namespace dao_v2::common::order_base {

namespace cc = conf::constant_config;

namespace {

bool listed(const std::vector<std::string>& list, std::string_view kind) {
  return std::find(list.begin(), list.end(), kind) != list.end();
}

asio::awaitable<void> nothing_to_refresh() { co_return; }

}  // namespace

Json OrderFill::to_json() const {
  return Json{{"sheet", sheet}, {"amount", amount}, {"use", use}, {"fee", fee}, {"rebate", rebate}};
}

Json unsupported_price_mode() {
  return Json{{"success", false}, {"price", 0},        {"sheet", nullptr}, {"amount", nullptr},
              {"use", nullptr},   {"fee", nullptr},    {"rebate", nullptr}, {"other", nullptr},
              {"one_error", nullptr}, {"msg", "不支持方法"}};
}

OrderBase::OrderBase(std::weak_ptr<void> master_, Channel conn_dao_, std::string identifier_,
                     std::optional<std::string> api_key_id_, std::string request_origin_, Json isolated_,
                     std::optional<std::string> margin_coin_)
    : HandlerOrder(std::move(master_), std::move(conn_dao_), std::move(identifier_)),
      isolated(std::move(isolated_)),
      api_key_id(std::move(api_key_id_)),
      request_origin(std::move(request_origin_)),
      margin_coin(std::move(margin_coin_)) {
  // One handler of each price mode for the object's whole life; each points back at it.
  market_order_handler = std::make_shared<orders::market_order_handler::MarketOrderHandler>(this);
  maker_order_handler = std::make_shared<orders::maker_order_handler::MakerOrderHandler>(this);
  queue_order_handler = std::make_shared<orders::queue_order_handler::QueueOrderHandler>(this);
  over_order_handler = std::make_shared<orders::over_order_handler::OverOrderHandler>(this);
}

asio::awaitable<bool> OrderBase::check_support_trading(std::vector<std::string> support_list) {
  if (trade_type == cc::TRADE_TYPE_SPOT) co_return listed(support_list, cc::TRADE_TYPE_SPOT);
  // A margin object has no unit, so it is never supported here.
  if (unit && unit == coin_key) {
    if (listed(support_list, cc::TRADE_TYPE_USD)) co_return true;
    if (trade_type == "swap") co_return listed(support_list, cc::TRADE_TYPE_SWAP_USD);
    if (trade_type == "future") co_return listed(support_list, cc::TRADE_TYPE_FUTURE_USD);
    co_return false;
  }
  if (unit && unit == currency_key) {
    if (listed(support_list, cc::TRADE_TYPE_COIN)) co_return true;
    if (trade_type == "swap") co_return listed(support_list, cc::TRADE_TYPE_SWAP_COIN);
    if (trade_type == "future") co_return listed(support_list, cc::TRADE_TYPE_FUTURE_COIN);
    co_return false;
  }
  co_return false;
}

asio::awaitable<bool> OrderBase::check_for_first_open(Json* stop_params) {
  const bool state = co_await init_account_conf(stop_params);
  co_return state;
}

asio::awaitable<bool> OrderBase::check_api_restrictions() { co_return true; }

asio::awaitable<void> OrderBase::update_fee_ratio_thread() {
  if (!api_key_must) return nothing_to_refresh();
  lib::periodic::Period period = [] {
    return std::chrono::milliseconds(std::llround(FEE_RATIO_REFRESH_WAIT * 1000));
  };
  // The pass holds the object for as long as the loop runs; close ends it.
  const OrderPtr self = std::static_pointer_cast<OrderBase>(shared_from_this());
  lib::periodic::Pass pass = [self]() -> asio::awaitable<void> { co_await self->update_fee_ratio(); };
  std::function<bool()> enabled = [this] { return fee_ratio_update_state; };
  return run_refresh(std::move(period), true, std::move(enabled), std::move(pass));
}

asio::awaitable<void> OrderBase::update_fee_ratio() {
  if (!dao) co_return;
  const std::optional<dao_v2::exchange::market_cache::TradeFeeRecord> fee = co_await dao->get_trade_fee();
  if (!fee) co_return;
  open_maker_fee_ratio = lib::number_util::get_number(fee->open_maker);
  open_taker_fee_ratio = lib::number_util::get_number(fee->open_taker);
  close_maker_fee_ratio = lib::number_util::get_number(fee->close_maker);
  close_taker_fee_ratio = lib::number_util::get_number(fee->close_taker);
}

}  // namespace dao_v2::common::order_base
