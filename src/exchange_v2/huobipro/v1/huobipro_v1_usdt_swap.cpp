#include "exchange_v2/huobipro/v1/huobipro_v1_usdt_swap.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "conf/constant_config.h"

namespace exchange_v2::huobipro::v1::huobipro_v1_usdt_swap {

using namespace rt;
using huobipro_v1_base::caller_hint;
using huobipro_v1_base::filter_hint;
namespace cc = conf::constant_config;

namespace {

const std::string R = "/huobipro/swap/usdt/v2/";
const std::string L = "/linear-swap-api/";

bool is(const Json& value, std::string_view constant) {
  return value.is_string() && value.get_ref<const std::string&>() == constant;
}

Field contract() { return symbol("contract_code"); }
// What every routed descriptor tells the host: the modes it was routed by.
std::vector<Field> markers() {
  return {input("asset_mode", "asset_mode"), input("account_mode", "account_mode"),
          input("margin_model", "margin_model")};
}
std::vector<Field> key_markers() { return {input("account_mode", "account_mode"), input("margin_model", "margin_model")}; }

// A family's path of an operation: the unified account's, the cross-margin and the isolated one.
struct Paths {
  std::string unified, cross, isolated;
  const std::string& of(Family f) const {
    return f == Family::unified ? unified : (f == Family::cross ? cross : isolated);
  }
};

// A lookup asks the unified account by GET with a query, the classic
// families by POST with a body.
Row lookup(Family f, Op op, std::string method, std::string word, const Paths& paths, std::vector<Field> fields,
           std::vector<Field> send_data) {
  const bool get = f == Family::unified;
  return {op, std::move(method), R + word, true, get ? "GET" : "POST", paths.of(f), get ? "params" : "body",
          std::move(fields), std::move(send_data)};
}

std::vector<Row> family_rows(Family f) {
  const Field order = input("order_id", "order_id");
  const std::vector<Field> hints = {caller_hint("orders"), caller_hint("forward")};
  std::vector<Row> rows = {
      {Op::create_order, "createOrder", R + "createOrder", true, "POST",
       Paths{"/v5/trade/order", L + "v1/swap_cross_order", L + "v1/swap_order"}.of(f), "body",
       {symbol_text("contract_code"), merge("params")},
       join({markers(), {identifier("dbkey").in("orders")}, hints})},
      {Op::cancel_order, "cancelOrder", R + "cancelOrder", true, "POST",
       Paths{"/v5/trade/cancel_order", L + "v1/swap_cross_cancel", L + "v1/swap_cancel"}.of(f), "body",
       {contract(), order},
       join({{input("orderid", "order_id").via(one_item_list).in("orders"),
              input("order_id", "order_id").via(text).in("forward")},
             markers()})},
      lookup(f, Op::get_order, "getOrder", "orderDetails",
             {"/v5/trade/order", L + "v1/swap_cross_order_info", L + "v1/swap_order_info"}, {contract(), order},
             join({markers(),
                   {caller_hint("orders"), input("order_id", "order_id").via(text).in("forward"),
                    caller_hint("forward"), filter_hint()}})),
      lookup(f, Op::get_order_by_client_id, "getOrderByClientId", "orderDetailsByClientId",
             {"/v5/trade/order", L + "v1/swap_cross_order_info", L + "v1/swap_order_info"},
             {contract(), input("client_order_id", "client_id")}, join({markers(), hints, {filter_hint()}})),
      lookup(f, Op::get_open_orders, "getOpenOrders", "openOrders",
             {"/v5/trade/order/opens", L + "v1/swap_cross_openorders", L + "v1/swap_openorders"},
             f == Family::unified ? std::vector<Field>{contract()}
                                  : std::vector<Field>{contract(), constant("trade_type", "0")},
             join({markers(), hints, {filter_hint()}})),
      lookup(f, Op::get_orders, "getOrders", "orders",
             {"/v5/trade/order/history", L + "v3/swap_cross_hisorders", L + "v3/swap_hisorders"}, {merge("body")},
             join({markers(), hints})),
      lookup(f, Op::get_order_trade, "orderTrade", "orderTrade",
             {"/v5/trade/order/details", L + "v1/swap_cross_order_detail", L + "v1/swap_order_detail"},
             {contract(), order}, join({{constant("isResponseData", "true")}, markers()})),
      // Without a payload: the host asks the whole family, a filter goes forward.
      {Op::get_position, "position", R + "position", true, f == Family::unified ? "GET" : "POST",
       Paths{"/v5/trade/position/opens", L + "v1/swap_cross_position_info", L + "v1/swap_position_info"}.of(f), "", {},
       join({markers(), hints})},
  };
  // The position mode is a GET in every family; cross margin asks the USDT account.
  const Field account = f == Family::unified ? Field{}
                        : f == Family::cross ? constant("margin_account", "USDT")
                                             : input("margin_account", "margin_account");
  rows.push_back({Op::get_position_mode, "positionMode", R + "positionMode", true, "GET",
                  Paths{"/v5/position/mode", L + "v1/swap_cross_position_side", L + "v1/swap_position_side"}.of(f),
                  "params", f == Family::unified ? std::vector<Field>{} : std::vector<Field>{account},
                  join({markers(), hints})});
  return rows;
}

// The balance: the unified account in the union asset mode, a unified key's
// own account otherwise, else the margin mode's family.
Row balance_row(Family f, bool unified_key) {
  const bool v5 = f == Family::unified;
  const std::string path = v5            ? "/v5/account/balance"
                           : unified_key ? L + "v3/unified_account_info"
                           : f == Family::cross ? L + "v1/swap_cross_account_info"
                                                : L + "v1/swap_account_info";
  return {Op::get_balance, "balance", R + "balance", true, v5 || unified_key ? "GET" : "POST", path, "", {},
          join({markers(), {caller_hint("orders"), merge("balance_filter").in("forward"), caller_hint("forward")}})};
}

// The leverage is read on the unified account only and changed on the classic families only.
std::vector<Row> leverage_rows(bool cross) {
  return {
      {Op::get_leverage, "leverage", R + "leverage", true, "GET", "/v5/position/lever", "params",
       {contract(), input("margin_mode", "margin_mode")}, join({key_markers(), caller_hints("extra")})},
      {Op::adjust_leverage, "adjustLeverage", R + "adjustLeverage", true, "POST",
       cross ? L + "v1/swap_cross_switch_lever_rate" : L + "v1/swap_switch_lever_rate", "body",
       {contract(), input("lever_rate", "leverage").via(text)}, join({key_markers(), caller_hints("extra")})},
  };
}

// The operations with one shape whatever the modes.
const Table& fixed_table() {
  static const Table table{
      {
          {Op::get_accounts, "account", R + "account", true, "GET", L + "v3/swap_unified_account_type", "params", {}},
          {Op::get_asset_mode, "assetModes", R + "assetMode", true, "GET", "/v5/account/asset_mode", "", {},
           caller_hints("extra")},
          {Op::get_trade_fee, "getTradeFee", R + "getTradeFee", true, "POST", L + "v1/swap_fee", "body",
           {merge("body")}},
          {Op::get_fund_history, "fundDetails", R + "fundDetails", true, "POST", L + "v3/swap_financial_record", "body",
           {constant("type", "30,31"), symbol("contract"), input("mar_acct", "mar_acct")}},
          {Op::get_fund_ratio, "getFundRatio", R + "fundingRate", false, "GET", L + "v1/swap_funding_rate", "", {},
           {caller_hint("orders"), symbol("params").via(huobipro_v1_base::contract_code_query).in("forward"),
            caller_hint("forward")}},
      },
      &huobipro_v1_base::account_table()};
  return table;
}

// The index of a table among the eight: union asset mode, unified key, cross margin.
std::size_t index_of(bool union_assets, bool unified_key, bool cross) {
  return (union_assets ? 4 : 0) + (unified_key ? 2 : 0) + (cross ? 1 : 0);
}

const std::array<Table, 8>& tables() {
  static const std::array<Table, 8> all = [] {
    std::array<Table, 8> made;
    for (int u = 0; u < 2; ++u) {
      for (int k = 0; k < 2; ++k) {
        for (int c = 0; c < 2; ++c) {
          const Family f = u ? Family::unified : (c ? Family::cross : Family::isolated);
          std::vector<Row> rows = family_rows(f);
          rows.push_back(balance_row(f, k != 0));
          std::vector<Row> leverage = leverage_rows(c != 0);
          rows.insert(rows.end(), leverage.begin(), leverage.end());
          made[index_of(u != 0, k != 0, c != 0)] = Table{std::move(rows), &fixed_table()};
        }
      }
    }
    return made;
  }();
  return all;
}

}  // namespace

Family route(const Json& asset_mode, const Json& margin_mode) {
  if (is(asset_mode, cc::ASSET_MODE_UNION)) return Family::unified;
  return is(margin_mode, cc::MARGIN_MODE_CROSS) ? Family::cross : Family::isolated;
}

const Table& usdt_swap_table(const Json& key_type, const Json& margin_mode, const Json& asset_mode) {
  const Family f = route(asset_mode, margin_mode);
  return tables()[index_of(f == Family::unified, is(key_type, cc::API_KEY_TYPE_UNIFIED),
                           is(margin_mode, cc::MARGIN_MODE_CROSS))];
}

const Table& usdt_swap_default_table() { return tables()[index_of(false, false, true)]; }

HuoBiProUsdSwap::HuoBiProUsdSwap(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                                 std::optional<std::string> api_key_id)
    : HuobiproBase(HUOBIPRO_USDT_SWAP, std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)),
      margin_mode(std::string(cc::MARGIN_MODE_CROSS)),
      asset_mode(std::string(cc::ASSET_MODE_SINGLE)) {}

void HuoBiProUsdSwap::add_state(Json& args) const {
  args["asset_mode"] = asset_mode;
  args["margin_mode"] = margin_mode;
  args["account_mode"] = is(key_type, cc::API_KEY_TYPE_UNIFIED) ? "unified" : "none";
  args["margin_model"] = is(margin_mode, cc::MARGIN_MODE_CROSS) ? "cross" : "isolated";
  const bool filter = !args.contains("filter_symbol") || args["filter_symbol"] != false;
  if (filter) {
    args["balance_filter"] = {{"symbol", symbol ? Json(*symbol) : Json(nullptr)}};
  } else {
    args["balance_filter"] = {{"showAll", "1"}};
  }
  const Json account = args.contains("margin_account") ? args["margin_account"] : Json(nullptr);
  args["mar_acct"] = is(margin_mode, cc::MARGIN_MODE_CROSS) ? Json("USDT") : account;
}

}  // namespace exchange_v2::huobipro::v1::huobipro_v1_usdt_swap
