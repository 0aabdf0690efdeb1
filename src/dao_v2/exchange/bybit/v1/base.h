// The classic Bybit data access (the contract endpoints before the unified
// account): what the coin-margined and the USDT-margined objects share. The
// factory never chooses these classes; they are bound by name and complete
// all the same. BybitV1BaseDao is the product layer both are: the order
// builder and placement, the account set-up (the position mode from the
// positions), client order ids without a tag, and the balance and position
// refreshes; each product gives its request client, its attempts, its
// client-order-id clock, its leverage request and its market order size.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/shared_steps.h"
#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/exchange/swap.h"
#include "exchange_v2/bybit/v1/bybit_v1_base.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::bybit::v1::base {

using lib::Json;
using model::order_model::Order;
using order_intent::OrderIntent;
using BybitBase = exchange_v2::bybit::v1::bybit_v1_base::BybitBase;

using shared_steps::POSITION_MODE_FORMAT_TEXT;

class BybitV1BaseDao : public swap::SwapDao {
 public:
  // `product` is the api_type: "coin" or "usd".
  BybitV1BaseDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                 std::optional<std::string> api_key_id, std::string product);

  // The pair record, then the product's request client; false, without a
  // client, when the record cannot be had.
  asio::awaitable<bool> init() override;
  // The position mode from the positions, in the product's attempts 0.5 s
  // apart: true once it is known or the object stops running; a refresh
  // that finds a malformed reply raises "positionModeFormat" at once; the
  // spent attempts raise "getPositionModeRetry" with the last relay code.
  asio::awaitable<bool> init_account_conf() override;
  // The clock part (the product's digits of the millisecond clock) and the
  // running index, without separator.
  std::string get_broker_id();

  // One order for the intent; position_idx 0 in one-way mode, else 1 for
  // the long side and 2 for the short side, kept on the object. The Order
  // holds only client_id, order_id and code; a relay refusal is raised again
  // with that Order attached. The caller's extra goes to the client unchanged.
  asio::awaitable<std::optional<Order>> place_order_detail(OrderIntent intent) override;

  // The margin asset's record (signed figures; total 0 and free null
  // without an entry). False for a reply without a balance map or with a
  // malformed entry of the margin asset ("balanceFormat", once per
  // episode); another asset's malformed entry stays in the local log.
  asio::awaitable<bool> update_balance(bool is_update = false) override;
  // The symbol's entries: "both" (the sign of the size gives the side,
  // position_idx 0), "long", "short"; sizes without sign, a side without an
  // entry the filler {total 0, the rest null}, with "isolated" when that is
  // known. position_mode takes the side text of each entry. False as above
  // ("positionFormat").
  asio::awaitable<bool> update_position(bool is_update = false) override;
  asio::awaitable<Json> get_leverage_detail(std::string side) override;

  // The request client; std::logic_error while there is none (init failed or not run).
  std::shared_ptr<BybitBase> request_client() const;

  // ---- fields ------------------------------------------------------------------------
  std::shared_ptr<BybitBase> client;         // also held as `exchange`
  std::optional<std::string> position_mode;  // "both", "long" or "short": the last entry's side
  Json isolated = nullptr;                   // read only: the filler records carry it when set
  std::optional<int> position_idx;           // of the latest order

 protected:
  virtual std::shared_ptr<BybitBase> make_client() = 0;
  // Attempts of the account set-up.
  virtual int account_conf_tries() const = 0;
  // Digits of the millisecond clock in a client order id.
  virtual std::size_t client_id_clock_digits() const = 0;
  // The size a market order sends; none sends none.
  virtual std::optional<Json> market_qty(const OrderIntent& intent) const = 0;

 private:
  bool balance_format_reported_ = false;
  bool other_balance_reported_ = false;
  bool position_format_reported_ = false;
  bool other_position_reported_ = false;
};

}  // namespace dao_v2::exchange::bybit::v1::base
