// The customized signal strategy on futures and perpetual swaps, contracts
// counted in the coin (settled in the quote currency) or in the quote
// currency (settled in the coin). The engine supplies signals, commands, the
// loop, placement, TP/SL and reports; this class is its futures side: the
// long and short position book kept fill by fill in both position modes,
// order sizing in four units, the check of a close against what the book
// holds, the settlement of clean closes, the exchange's closable sizes, the
// unrealised result and the script's position data.
//
// The definitions are split by topic:
//   futures_customize.cpp        records, signal support, unrealised result,
//                                script data, the exchange's closable sizes
//   futures_customize_fills.cpp  the fill check and the clean closes, booked
//                                on the shared ledger (common/position_book)
//   futures_customize_size.cpp   sizing and the position check of a close
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/common/position_book.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "lib/json.h"

namespace dao_v2::strategy::customize::futures_customize {

using lib::Json;
namespace position_book = common::position_book;

class FuturesCustomize : public BaseCustomize {
 public:
  using BaseCustomize::BaseCustomize;

  // ---- records ----
  void init_default_position() override;
  Json default_position() override;

  // ---- signals, unrealised result, script data ----
  asio::awaitable<bool> check_signal_support(SignalAction signal_conf) override;
  asio::awaitable<void> cal_pnl() override;
  asio::awaitable<void> handler_script_request(ChannelPtr conn_dao, Json params) override;

  // ---- sizing and the position check of a close ----
  asio::awaitable<OrderSize> get_order_sheet_and_trade(std::string unit_symbol, double amount, double order_price,
                                                       std::string side, Json signal_id, std::string signal_type,
                                                       std::string op, bool allow_global_positions = false) override;
  asio::awaitable<PositionCheck> check_position_enough(double order_price, std::string side, double sheet,
                                                       Json signal_id, Json stop_id = nullptr, int op_type = 0,
                                                       bool allow_global_positions = false) override;
  // The book's open sheets of each side less what its pending closes take
  // (long, short; either may be negative); raises `max_cost` to the margin
  // those closes carry.
  std::pair<double, double> get_open_position();

  // ---- the fill check and the clean closes ----
  asio::awaitable<void> check_one_order(std::string one_index) override;
  // A clean close of the whole long (short) side: the book gives up the
  // sheets it held when the close was ordered, whatever the exchange filled.
  asio::awaitable<void> check_close_long(std::string one_index);
  asio::awaitable<void> check_close_short(std::string one_index);

  // ---- the exchange's closable sizes ----
  asio::awaitable<CloseSize> get_close_all_sheet(Json signal_id, double order_price, std::string order_side,
                                                 std::string op, std::string position_mode) override;
  asio::awaitable<std::optional<double>> get_left_sheet(Json signal_id, double order_price, std::string order_side,
                                                        std::string op, std::string position_mode,
                                                        bool send_error = true) override;

  // ---- pace; tests shorten them ----
  // Lookups of a clean close's order, and the pause after one that finds it open.
  int close_order_polls = 10;
  double close_order_poll_pause = 0.5;
  // Tries of a percentage size, the pause after one without a figure, and
  // the wait of an opening that comes within `recent_close_gap` seconds of a close.
  int percent_tries = 10;
  double percent_retry_pause = 0.5;
  std::int64_t recent_close_gap = 5;
  double recent_close_wait = 5;

 private:
  position_book::Book book();
  // One read of the free size of `position_mode` ("long", "short"); none
  // for any other mode or when it cannot be read.
  asio::awaitable<std::optional<double>> read_free_position(const std::string& position_mode);
  // The clean close of either side.
  asio::awaitable<void> check_clean_close(std::string one_index, bool long_side);
  // Closing fills realised `win`: into the finished-order record, and into
  // the strategy's result on version "v4".
  void book_win(Json& cache_order_detail, double fill_win);
  // Raises `max_cost` to the margin the book now ties up.
  void raise_max_cost();
};

}  // namespace dao_v2::strategy::customize::futures_customize
