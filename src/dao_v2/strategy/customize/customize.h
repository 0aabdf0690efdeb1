// The customized signal strategy in its single-class form: one pair on one
// account, spot or contract, with its own long and short book counted twice
// (`long_position`/`short_position` and `long_open_sheet`/`short_open_sheet`)
// on the shared ledger (common/position_book). The engine supplies signals,
// commands, the loop, placement with retry, TP/SL and the record deliveries;
// this class is its policy:
//   - versions "v1" and "v2" only: "v1" books nothing and makes no TP/SL;
//   - a TP/SL distance ("diff") or ratio ("ratio") from "profitNumber" and
//     "lossNumber";
//   - a close limited to the own book of the side it closes, less the closes
//     pending on it and, in one-way mode, less the other side's book;
//   - the status record of its own rows, with the four queues of records not
//     yet delivered always in the stored snapshot.
//
// No runner builds it: the class is registered under its module name only.
//
// The definitions are split by topic:
//   customize.cpp        construction, start-up rules, the status record,
//                        the signal filter, order sizing and the position check
//   customize_fills.cpp  the fill check and the book
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/common/position_book.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "lib/json.h"

namespace dao_v2::strategy::customize::customize {

using lib::Json;
namespace position_book = common::position_book;

// The name the class is registered under.
inline constexpr std::string_view CLASS_NAME = "customize.Customize";

// The keys of the status record, in their order.
const std::vector<std::string>& status_rows();

// An order-tracking map from a saved "orderIdList": a list of ids gives one
// entry {"order_id": id} per distinct id, in list order; a map is kept as it
// stands; anything else gives an empty map.
Json order_ids_of(const Json& saved);

class Customize : public BaseCustomize {
 public:
  using BaseCustomize::BaseCustomize;

  // ---- start-up and the status record ----
  void read_own_settings(const Json& use_params, const Json& config) override;
  asio::awaitable<Json> get_info() override;

  // ---- signals, sizing, the position check ----
  asio::awaitable<bool> check_signal_support(SignalAction signal_conf) override;
  asio::awaitable<OrderSize> get_order_sheet_and_trade(std::string unit_symbol, double amount, double order_price,
                                                       std::string side, Json signal_id, std::string signal_type,
                                                       std::string op, bool allow_global_positions = false) override;
  // The own sheets still closable: the book of each side less the pending
  // closes on it (long, short).
  std::pair<double, double> open_sheets() const;
  asio::awaitable<PositionCheck> check_position_enough(double order_price, std::string side, double sheet,
                                                       Json signal_id, Json stop_id = nullptr, int op_type = 0,
                                                       bool allow_global_positions = false) override;

  // ---- fills ----
  asio::awaitable<void> check_one_order(std::string one_index) override;
  // Books one priced fill of a finished order into the own book; true when
  // it opened (or added to) a side. Nothing waits inside.
  bool book_fill(const Json& entry, const Json& details);

  bool on_spot() const;

 private:
  position_book::Places places() const;
};

}  // namespace dao_v2::strategy::customize::customize
