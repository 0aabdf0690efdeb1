// The classic Bybit USDT-margined perpetual client: a leverage per side.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/bybit/v1/bybit_v1_base.h"

namespace exchange_v2::bybit::v1::bybit_v1_usd {

class BybitUsd : public bybit_v1_base::BybitBase {
 public:
  BybitUsd(Channel conn_dao, const lib::Json& identifier, std::optional<std::string> symbol,
           std::optional<std::string> api_key_id)
      : BybitBase(std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)) {
    trade_type = "usd";
  }

  const bybit_v1_base::rt::Table& operations() const override { return bybit_v1_base::usd_table(); }

  // Each leverage's whole part; std::invalid_argument, nothing sent, when one holds none.
  asio::awaitable<lib::Json> adjust_leverage(lib::Json buy_leverage, lib::Json sell_leverage) {
    return send(Op::adjust_leverage, {{"buy_leverage", buy_leverage}, {"sell_leverage", sell_leverage}});
  }
};

}  // namespace exchange_v2::bybit::v1::bybit_v1_usd
