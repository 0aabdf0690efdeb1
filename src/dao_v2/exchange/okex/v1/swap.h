// The OKX perpetual swap data-access object: the contract object of its
// twin, the dated futures, with the funding rate and funding history, the
// unrealised profit of the margin asset in its balance record, and a direct
// read of one settlement currency's unrealised profit.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/okex/v1/contract.h"
#include "dao_v2/exchange/swap.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::okex::v1::swap {

using lib::Json;

class OKExV1SwapDao : public contract::OkexContractDao<::dao_v2::exchange::swap::SwapDao, contract::OKEX_SWAP> {
 public:
  OKExV1SwapDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                std::optional<std::string> api_key_id, const Json& isolated = nullptr);

  // {"fund_ratio", "fund_time"} of this instrument as the relay gives them
  // (unconverted); null without a map entry of the exact symbol.
  asio::awaitable<Json> get_fund_ratio_detail() override;
  // The account's funding bills of swaps on this instrument (bill type "8"),
  // as the relay answers; the core keeps this pair's funding entries.
  asio::awaitable<Json> get_fund_history_detail() override;

  // 读取账户余额中指定结算币的未实现盈亏。返回值单位为 ccy 本身（USDT 返回 USDT；币本位返回币）。
  // One request of its own, never shared or cached; the reply's coin in any
  // letter case. None for a none ccy (no request), a reply without the coin,
  // and any failure; logs nothing.
  asio::awaitable<Json> _get_balance_unrealised_pnl_by_ccy(Json ccy);

 protected:
  void add_balance_fields(const Json& entry, Json& record) const override;
  void add_missing_balance_fields(Json& record) const override;
};

}  // namespace dao_v2::exchange::okex::v1::swap
