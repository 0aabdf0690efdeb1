// The Huobi USDT-margined swap client. Its operations reach one of three
// families of Huobi paths, chosen from the account's modes: the unified
// account ("/v5/") in the union asset mode, else the cross-margin paths
// ("swap_cross_*"), else the isolated-margin ones ("swap_*"). The modes are
// the client's state, which its data-access object keeps current; every
// routed descriptor tells the host the modes it was routed by.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/huobipro/v1/huobipro_v1_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::huobipro::v1::huobipro_v1_usdt_swap {

using lib::Json;
namespace rt = common::request_table;
using huobipro_v1_base::Product;

enum class Family { unified, cross, isolated };

// The one routing rule: asset mode "union" takes the unified account, else
// margin mode "cross" the cross-margin family, else the isolated one. The key
// type takes no part; any other value (null included) counts as not equal.
Family route(const Json& asset_mode, const Json& margin_mode);

// The operations for a client's modes: the routed family's rows, with the
// operations that branch on their own (the balance of a unified key, the
// position mode, the leverage) as those rows.
const rt::Table& usdt_swap_table(const Json& key_type, const Json& margin_mode, const Json& asset_mode);
// Any one of them, for the product row.
const rt::Table& usdt_swap_default_table();

inline constexpr Product HUOBIPRO_USDT_SWAP{.class_name = "HuoBiProUsdSwap", .trade_type = "swap",
                                            .table = &usdt_swap_default_table};

class HuoBiProUsdSwap : public huobipro_v1_base::HuobiproBase {
 public:
  HuoBiProUsdSwap(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                  std::optional<std::string> api_key_id);

  const rt::Table& operations() const override { return usdt_swap_table(key_type, margin_mode, asset_mode); }

  // The key's account type ("unified" or not) and the account's asset mode.
  asio::awaitable<Json> get_accounts() { return send(Op::get_accounts, {}); }
  asio::awaitable<Json> get_asset_mode(Json extra = nullptr) { return send(Op::get_asset_mode, {{"extra", extra}}); }
  // filter_symbol false asks every contract ("showAll").
  asio::awaitable<Json> get_balance(Json extra = nullptr, bool filter_symbol = true) {
    return send(Op::get_balance, {{"extra", extra}, {"filter_symbol", filter_symbol}});
  }
  asio::awaitable<Json> get_position(Json extra = nullptr) { return send(Op::get_position, {{"extra", extra}}); }
  // margin_account: the isolated margin account asked about ("BTC-USDT").
  asio::awaitable<Json> get_position_mode(Json margin_account = nullptr, Json extra = nullptr) {
    return send(Op::get_position_mode, {{"margin_account", margin_account}, {"extra", extra}});
  }
  asio::awaitable<Json> get_leverage(Json extra = nullptr) { return send(Op::get_leverage, {{"extra", extra}}); }
  asio::awaitable<Json> adjust_leverage(Json leverage, Json extra = nullptr) {
    return send(Op::adjust_leverage, {{"leverage", leverage}, {"extra", extra}});
  }
  asio::awaitable<Json> get_order_by_client_id(Json client_id, bool is_filter = false, Json extra = nullptr) {
    return send(Op::get_order_by_client_id, {{"client_id", client_id}, {"is_filter", is_filter}, {"extra", extra}});
  }
  asio::awaitable<Json> get_open_orders(bool is_filter = false, Json extra = nullptr) {
    return send(Op::get_open_orders, {{"is_filter", is_filter}, {"extra", extra}});
  }
  // `body`: the history query's fields, sent as given.
  asio::awaitable<Json> get_orders(Json body = nullptr, Json extra = nullptr) {
    return send(Op::get_orders, {{"body", body}, {"extra", extra}});
  }
  asio::awaitable<Json> get_order_trade(Json order_id) { return send(Op::get_order_trade, {{"order_id", order_id}}); }
  asio::awaitable<Json> get_trade_fee(Json body) { return send(Op::get_trade_fee, {{"body", body}}); }
  // margin_account: the isolated margin account; cross margin asks "USDT".
  asio::awaitable<Json> get_fund_history(Json margin_account = nullptr) {
    return send(Op::get_fund_history, {{"margin_account", margin_account}});
  }
  asio::awaitable<Json> get_fund_ratio(Json extra = nullptr) { return send(Op::get_fund_ratio, {{"extra", extra}}); }

  // The account's modes: the API key type ("unified", "normal"; null until
  // read), the margin mode ("cross", "isolated") and the asset mode
  // ("single", "union").
  Json key_type = nullptr;
  Json margin_mode;
  Json asset_mode;

 protected:
  // The modes and the markers made of them; the balance filter; the funding records' margin account.
  void add_state(Json& args) const override;
};

}  // namespace exchange_v2::huobipro::v1::huobipro_v1_usdt_swap
