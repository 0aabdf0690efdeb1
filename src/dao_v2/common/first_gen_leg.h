// The first-generation order leg: today's order object of the pair's type
// (SpotBase, SwapBase, FutureBase) with the leg policy. Every override below
// hands over to the policy or to the base; the leg's own operations are the
// policy's members (leg_policy.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/future_base.h"
#include "dao_v2/common/leg_policy.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/common/spot_base.h"
#include "dao_v2/common/swap_base.h"
#include "dao_v2/exchange/base.h"

namespace dao_v2::common::first_gen_leg {

using lib::Json;
using order_base::OrderPtr;

// Where a leg gets its data-access object, once its pair record is parsed;
// none: the leg cannot start.
using DaoSource = std::function<asio::awaitable<std::shared_ptr<dao_v2::exchange::base::BaseDao>>(
    order_base::OrderBase& leg)>;

// A contract leg whose unit is neither its coin nor its currency has no
// sheets to convert, yet an amount still has its value at the price and a
// value its amount; a sheet given first answers none, as for every contract.
template <class Base>
class AnyUnitContract : public Base {
 public:
  using Base::Base;
  lib::decimal_util::Value cal_trade_other(const lib::decimal_util::Value& price, const lib::decimal_util::Value& sheet,
                                           const lib::decimal_util::Value& amount, bool is_up,
                                           bool is_down) const override {
    if (!sheet.is_absent() || amount.is_absent()) return {};
    return lib::decimal_util::mul(price, amount, this->asset_precision, is_down, is_up, true);
  }
  lib::decimal_util::Value cal_amount_other(const lib::decimal_util::Value& price,
                                            const lib::decimal_util::Value& sheet,
                                            const lib::decimal_util::Value& trade, bool is_up,
                                            bool is_down) const override {
    if (!sheet.is_absent() || trade.is_absent()) return {};
    return lib::decimal_util::div_not_none(trade, price, this->asset_precision, is_down, is_up, true);
  }
};

// The order object a leg of `Base` builds on.
template <class Base>
using LegBase = std::conditional_t<std::is_base_of_v<future_base::FutureBase, Base>, AnyUnitContract<Base>, Base>;

template <class Base>
class FirstGenLeg : public LegBase<Base>, public leg_policy::LegPolicy {
 public:
  // The owner, its channel to the host, the pair and the account; a leg
  // asks no request origin, margin mode or margin coin of its own.
  FirstGenLeg(std::weak_ptr<void> master, order_base::Channel conn_dao, std::string identifier,
              std::optional<std::string> api_key_id = std::nullopt)
      : LegBase<Base>(std::move(master), std::move(conn_dao), std::move(identifier), std::move(api_key_id),
                      std::string(), Json(nullptr), std::nullopt),
        leg_policy::LegPolicy(static_cast<order_base::OrderBase&>(*this)) {
    // The exchange may not list a fresh order yet: its "not found" is asked
    // again, and no read or cancel of an order goes on without end.
    this->follow = handler_order::FollowRules{false, handler_order::SETTLE_SECONDS, handler_order::SETTLE_SECONDS};
  }

  DaoSource dao_source;

  void parse_conf() override {
    Base::parse_conf();
    parse_policy_conf();
  }
  asio::awaitable<Json> get_price(Json old_price, bool is_bid, std::string price_type) override {
    co_return price_of_type(std::move(old_price), is_bid, price_type);
  }
  using leg_policy::LegPolicy::get_price;
  // The summary's fee measurement, not the base's fill of one order.
  using leg_policy::LegPolicy::cal_order;
  using leg_policy::LegPolicy::get_max_withdraw;
  asio::awaitable<Json> get_currency_free_balance(bool is_update = false,
                                                  std::optional<std::int64_t> balance_interval = std::nullopt,
                                                  bool auto_borrow = true) override {
    return currency_free(is_update, balance_interval, auto_borrow);
  }
  asio::awaitable<Json> get_coin_free_balance(bool is_update = false,
                                              std::optional<std::int64_t> balance_interval = std::nullopt,
                                              bool auto_borrow = true) override {
    return coin_free(is_update, balance_interval, auto_borrow);
  }
  asio::awaitable<Json> free_margin(bool is_update, std::optional<std::int64_t> balance_interval, bool is_bid,
                                    lib::decimal_util::Value price) override {
    return margin_of(is_update, balance_interval, is_bid, std::move(price));
  }
  asio::awaitable<lib::decimal_util::Value> get_max_free_sheet(lib::decimal_util::Value price, bool is_bid,
                                                               bool is_close = false, bool is_update = true,
                                                               Json = nullptr, bool = false) override {
    return max_free_sheet(std::move(price), is_bid, is_close, is_update);
  }
  asio::awaitable<Json> get_free_balance(bool is_update = false,
                                         std::optional<std::int64_t> balance_interval = std::nullopt) override {
    return read(leg_policy::Figure::free, is_update, balance_interval);
  }
  // A contract's closing against the free position as the leg reads it.
  asio::awaitable<void> check_close_long_balance(lib::decimal_util::Value price, lib::decimal_util::Value sheet = nullptr,
                                                 lib::decimal_util::Value amount = nullptr,
                                                 lib::decimal_util::Value trade = nullptr,
                                                 bool is_update_balance = false) override {
    if (is_spot()) return Base::check_close_long_balance(price, sheet, amount, trade, is_update_balance);
    return close_check(leg_policy::Figure::long_free_position, price, sheet, amount, trade, is_update_balance);
  }
  asio::awaitable<void> check_close_short_balance(lib::decimal_util::Value price,
                                                  lib::decimal_util::Value sheet = nullptr,
                                                  lib::decimal_util::Value amount = nullptr,
                                                  lib::decimal_util::Value trade = nullptr,
                                                  bool is_update_balance = false) override {
    if (is_spot()) return Base::check_close_short_balance(price, sheet, amount, trade, is_update_balance);
    return close_check(leg_policy::Figure::short_free_position, price, sheet, amount, trade, is_update_balance);
  }
  void restart() override {
    Base::restart();
    this->resume_fee_refresh();
  }

 protected:
  asio::awaitable<void> close_check(leg_policy::Figure position, lib::decimal_util::Value price,
                                    lib::decimal_util::Value sheet, lib::decimal_util::Value amount,
                                    lib::decimal_util::Value trade, bool is_update_balance) {
    return future_base::check_close_position(*this, std::move(price), std::move(sheet), std::move(amount),
                                             std::move(trade), read(position, is_update_balance));
  }
  asio::awaitable<std::optional<model::order_model::Order>> read_order(Json order_id, bool is_send,
                                                                       bool is_filter) override {
    if (!access.read) return Base::read_order(std::move(order_id), is_send, is_filter);
    return access.read(std::move(order_id), is_send);
  }
  asio::awaitable<std::optional<model::order_model::Order>> read_order_by_client_id(std::string client_id,
                                                                                    bool is_send,
                                                                                    bool is_filter) override {
    if (!access.read_by_client_id) return Base::read_order_by_client_id(std::move(client_id), is_send, is_filter);
    return access.read_by_client_id(std::move(client_id), is_send);
  }
  asio::awaitable<void> send_cancel(Json order_id, bool is_send) override {
    if (!access.cancel) return Base::send_cancel(std::move(order_id), is_send);
    return access.cancel(std::move(order_id), is_send);
  }
  // Both sides' refusals name the margin asset.
  std::optional<std::string> margin_label(bool) const override { return this->balance_key; }
  // The host's line of a leg's minimum-price refusal reads the limit under
  // the key of the maximum's.
  std::string_view min_price_limit_key() const override { return "max_price"; }
  asio::awaitable<std::shared_ptr<dao_v2::exchange::base::BaseDao>> obtain_dao() override {
    if (!dao_source) co_return nullptr;
    co_return co_await dao_source(*this);
  }
};

using FirstGenSpotLeg = FirstGenLeg<spot_base::SpotBase>;
using FirstGenSwapLeg = FirstGenLeg<swap_base::SwapBase>;
using FirstGenFutureLeg = FirstGenLeg<future_base::FutureBase>;

// The first-generation data-access object of the leg's pair and account,
// its own order operations, largest free sizes and withdrawals bound to the
// leg's policy; the factory's source by default.
DaoSource first_gen_dao_source();

// A ready leg of the pair `identifier` on the account `api_key_id`: the
// leg class of the record's type, built in `context` and initialised.
// CommonException "获取交易对%s配置失败" without a record (or one that is no
// map), "交易对%s配置有误" without a type, "初始化失败" for another type or a
// leg that cannot start (it is closed first; so is one whose start raises).
asio::awaitable<OrderPtr> get_order_base(lib::engine_context::EngineContextPtr context, std::weak_ptr<void> master,
                                         order_base::Channel conn_dao, std::string identifier,
                                         std::optional<std::string> api_key_id,
                                         DaoSource dao_source = first_gen_dao_source());

}  // namespace dao_v2::common::first_gen_leg
