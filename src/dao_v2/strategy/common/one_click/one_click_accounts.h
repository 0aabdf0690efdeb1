// The money steps every one-click funding hedge shares, whichever generation
// of data access its legs have: the leverage clamp, the split of the
// investment between the legs, a move of money between the key's accounts
// that counts only once it is confirmed, the preparation of the accounts
// before the first trade, the raise of the investment and the return of
// funds at the end. They read and move through `Accounts`, the narrow seam a
// configuration implements over its own data access; what differs by class
// is a rules value, never a second body.
#pragma once

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "dao_v2/strategy/common/one_click/one_click_hedge.h"
#include "dao_v2/strategy/runtime/core.h"
#include "lib/json.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::common::one_click_accounts {

namespace asio = boost::asio;
using hedging_base::HedgeLeg;
using lib::Json;
using one_click_hedge::OneClickHedge;
using one_click_hedge::Roles;

// A line of the money steps to the host: its log key and its text.
struct Line {
  std::string_view key, text;
};
inline constexpr Line SPOT_COIN_HAS_POSITION{"spotCoinBalanceHasPosition", "现货账户 %s 不能有仓位"};
inline constexpr Line FUTURE_HAS_BALANCE{"futureHasBalance", "合约账户不能有资产"};
inline constexpr Line FUTURE_HAS_POSITION{"futureHasPosition", "合约账户不能有仓位"};
inline constexpr Line ADJUST_LEVERAGE{"adjustLeverage", "杠杆倍数调整为 %s"};
inline constexpr Line SPOT_BALANCE_NOT_ENOUGH{conf::log_key::SPOT_BALANCE_NOT_ENOUGH, "现货账户 %s 资金不足"};
inline constexpr Line ADD_ASSETS_ERROR{conf::log_key::ADD_ASSETS_ERROR, "增加投入失败，获取当前可用资产有误"};
inline constexpr Line TOTAL_TRADE{conf::log_key::TOTAL_TRADE_ERROR, "投入总额不能大于 %s %s"};
// A move whose outcome is not known: back to spot, or to the swap account.
inline constexpr Line TRANSFER_BACK_UNKNOWN{"transferUnknown", "转账状态未知，合约转入现货 %s"};
inline constexpr Line TRANSFER_TO_SWAP_UNKNOWN{"transferUnknown", "转账状态未知，现货转入合约 %s"};
// The text of an unexpected error of a preparation, by class: an ASCII or a
// full-width comma before the error's text.
inline constexpr std::string_view SET_UP_ERROR_MSG = "程序内部有误, %s";
inline constexpr std::string_view SET_UP_ERROR_WIDE_MSG = "程序内部有误，%s";

// ---- the seam ----

// The readings and moves the money steps make on a hedge's two accounts.
// Every reading is none when it failed (the data access has told why);
// `fresh` asks the exchange again instead of the snapshot.
class Accounts {
 public:
  virtual ~Accounts() = default;
  // The spot account: its free and total quote currency, its coin.
  virtual asio::awaitable<std::optional<double>> free_quote(HedgeLeg& spot, bool fresh) = 0;
  virtual asio::awaitable<std::optional<double>> quote_total(HedgeLeg& spot, bool fresh) = 0;
  virtual asio::awaitable<std::optional<double>> coin_total(HedgeLeg& spot, bool fresh) = 0;
  virtual asio::awaitable<std::optional<double>> coin_free(HedgeLeg& spot, bool fresh) = 0;
  // The swap account: its margin asset free and in total, its positions.
  virtual asio::awaitable<std::optional<double>> margin_free(HedgeLeg& swap, bool fresh) = 0;
  virtual asio::awaitable<std::optional<double>> margin_total(HedgeLeg& swap, bool fresh) = 0;
  virtual asio::awaitable<std::optional<double>> short_total(HedgeLeg& swap, bool fresh) = 0;
  virtual asio::awaitable<std::optional<double>> long_total(HedgeLeg& swap, bool fresh) = 0;
  // The short's liquidation and mark prices, read afresh; none where the
  // data access reads neither.
  virtual asio::awaitable<std::optional<double>> short_liq_price(HedgeLeg& swap);
  virtual asio::awaitable<std::optional<double>> short_mark_price(HedgeLeg& swap);
  // The last price the exchange reports with the short, read afresh; none
  // where the data access reads none.
  virtual asio::awaitable<std::optional<double>> short_last_price(HedgeLeg& swap);
  // The exchange leverage of the swap; a refusal is the data access's to tell.
  virtual asio::awaitable<void> adjust_leverage(HedgeLeg& swap, double leverage) = 0;
  // Moves `amount` of the asset `asset_key` from `from`'s account to `to`'s.
  // false after a refusal, which `fail_data` (a map) then describes; an
  // answer that never came raises, since the money may have moved.
  virtual asio::awaitable<bool> transfer(HedgeLeg& from, HedgeLeg& to, const std::string& asset_key, double amount,
                                         Json* fail_data) = 0;
  // The exchange's check of the accounts on every start (the position mode,
  // or the account mode); false once told, with `stop_params` filled.
  virtual asio::awaitable<bool> account_ok(HedgeLeg& swap, Json* stop_params) = 0;
};

// The readings over a data access whose accessors carry the usual names;
// a configuration says only where a leg's object of that kind is.
template <class Dao>
class DaoAccounts : public Accounts {
 public:
#define ONE_CLICK_READING(reading, accessor)                                                  \
  asio::awaitable<std::optional<double>> reading(HedgeLeg& leg, bool fresh) override { \
    return number<&Dao::accessor>(leg, fresh);                                               \
  }
  ONE_CLICK_READING(free_quote, get_currency_free_balance)
  ONE_CLICK_READING(quote_total, get_currency_total_balance)
  ONE_CLICK_READING(coin_total, get_coin_total_balance)
  ONE_CLICK_READING(coin_free, get_coin_free_balance)
  ONE_CLICK_READING(margin_free, get_free_balance)
  ONE_CLICK_READING(margin_total, get_total_balance)
  ONE_CLICK_READING(short_total, get_short_total_position)
  ONE_CLICK_READING(long_total, get_long_total_position)
#undef ONE_CLICK_READING
  asio::awaitable<void> adjust_leverage(HedgeLeg& swap, double leverage) override {
    Dao& swap_dao = dao(swap);
    co_await swap_dao.adjust_leverage(Json(leverage), true);
  }

 protected:
  // The leg's data access of this kind; raises when it has none.
  virtual Dao& dao(HedgeLeg& leg) = 0;

 private:
  // One accessor's answer as a number, none when it is none.
  template <auto accessor>
  asio::awaitable<std::optional<double>> number(HedgeLeg& leg, bool fresh) {
    Dao& leg_dao = dao(leg);
    const Json value = co_await (leg_dao.*accessor)(fresh, std::nullopt);
    co_return lib::number_util::get_number(value);
  }
};

// ---- leverage and the split ----

// The swap leg's leverage from its parameter: within 1 to 3, 3 when none.
double clamp_leverage(std::optional<double> asked);

// How a share is rounded to its places: to the nearest, ties to even (the
// stored value), or half up (its decimal text).
enum class Rounding { ties_to_even, half_up };
double round_to(double value, int places, Rounding rounding);

// The two shares of `total` (primary, secondary) for the legs' leverages:
// each leg's share goes with the other leg's leverage, so both legs carry
// one notional; the secondary's is the rest, so they add up to `total`.
std::pair<double, double> capital_split(double total, double primary_leverage, double secondary_leverage, int places,
                                        Rounding rounding);

// ---- a confirmed move ----

// The reading that confirms a move whose answer was no plain yes.
enum class Reading { none, spot_quote_total, spot_coin_total, swap_margin_free };

// What a try whose answer never came does to the tries when the reading does
// not show the money moved.
enum class LostAnswer {
  // Ends them only when no reading could be taken; a reading that shows
  // nothing moved lets the move be tried again.
  ends_unread,
  // Ends them: the money may be on its way, and trying again could move it twice.
  ends,
  // Counts as a refusal, tried again.
  tried_again,
};

// Tries of a move that go on as long as the run does.
inline constexpr int UNBOUNDED_TRIES = std::numeric_limits<int>::max();

struct MoveRules {
  // Tries of the move, `pause` seconds apart; a try after the first only
  // while the run goes on and no stop is asked.
  int attempts = 1;
  double pause = 1;
  // A refused or unanswered move still counts once `reading` moved the
  // expected way by more than `share` of the amount, less `tolerance`.
  Reading reading = Reading::spot_quote_total;
  double share = 0.99;
  double tolerance = 0;
  // Counts instead only once the reading moved by the whole amount, the
  // difference rounded to these places.
  std::optional<int> whole_at_places;
  LostAnswer lost = LostAnswer::ends_unread;
  // The reading before the move is the one given, even none: while it is
  // none or 0 or less it is read again after each pause, and only one above
  // 0 confirms anything (else a missing one is read once before the first try).
  bool rereads_baseline = false;
  // With rereads_baseline, a baseline of 0 still counts for a move into the
  // read account: an empty account is a reading, and the money arriving
  // shows there (else a lost answer into an empty account stays unknown and
  // a refusal that moved the money is measured on the money itself).
  bool empty_inflow_counts = false;
  // A move out of the read account asks at most the baseline, once it is above 0.
  bool caps_to_baseline = false;
};

// A move of `amount` of `asset_key` from one leg's account to the other's.
// `before` is the confirming reading taken beforehand (none: read here);
// `fail_data` receives a refusal's description.
struct Transfer {
  HedgeLeg& from;
  HedgeLeg& to;
  std::string asset_key;
  double amount = 0;
  std::optional<double> before;
  Json* fail_data = nullptr;
};

struct Moved {
  // The money is known to have moved, and how much of it.
  bool confirmed = false;
  double amount = 0;
  // The last try's answer never came (else it was a refusal).
  bool lost = false;
  int attempts = 0;
  // What the last try asked to move: the amount, or its cut to the baseline.
  double asked = 0;
  // Unconfirmed, and the run had stopped (or a stop was asked) when the tries ended.
  bool stopped = false;
};

// The legs whose accounts a move reads: the spot leg's, the contract leg's.
struct MoveLegs {
  HedgeLeg& spot;
  HedgeLeg& contract;
};

// The two ends of one move as any strategy has them: the call that moves the
// money and the reading that confirms it.
class MoveEnds {
 public:
  virtual ~MoveEnds() = default;
  // Moves `amount`: false after a refusal; raises when the answer never came.
  virtual asio::awaitable<bool> call(double amount) = 0;
  // The confirming reading, asked afresh; none when it failed.
  virtual asio::awaitable<std::optional<double>> read() = 0;
  // The reading is of the account the money leaves (it then falls).
  virtual bool reads_source() const = 0;
};

// The run a move's tries watch: its flag and sleep, and the stop request
// beside the flag where the strategy keeps one.
struct MoveRun {
  runtime::core::Core& core;
  const bool* stopping = nullptr;
};

// The confirming reading of a move between `legs`, asked afresh; none when
// it failed or the rules read nothing.
asio::awaitable<std::optional<double>> read_confirming(Accounts& accounts, const MoveLegs& legs, Reading reading);

// The one move step: moves `amount` and confirms it, by a true answer or by
// the re-read of the rules' reading against `before`; a try that is neither is
// tried again within the rules while the run goes on. A cancellation passes.
asio::awaitable<Moved> move_funds(MoveRun run, MoveEnds& ends, double amount, std::optional<double> before,
                                  const MoveRules& rules);
// The same between two legs of a hedge, through its accounts.
asio::awaitable<Moved> move_funds(hedging_base::HedgingBase& hedge, Accounts& accounts, MoveLegs legs,
                                  Transfer transfer, const MoveRules& rules);
// The same on the one-click hedge's spot and swap legs.
asio::awaitable<Moved> move_funds(OneClickHedge& hedge, Accounts& accounts, Transfer transfer,
                                  const MoveRules& rules);
// The same between the spot and the contract wallet of one key, as order
// objects reach them: `to_contract` moves out of spot; the reading is the
// spot wallet's total of the rules' asset (its coin or its quote), asked
// afresh.
asio::awaitable<Moved> move_between_wallets(MoveRun run, const dao_v2::common::order_base::OrderPtr& spot,
                                            const dao_v2::common::order_base::OrderPtr& contract, bool to_contract,
                                            std::string asset_key, double amount, std::optional<double> before,
                                            const MoveRules& rules);
// The "transferUnknown" line of a move that may or may not have happened,
// through `order`; its params (the amount and the currency) returned.
Json tell_transfer_unknown(const dao_v2::common::order_base::OrderPtr& order, const Line& line, double amount,
                           const std::string& currency);
// The "transferUnknown" line of a move between the legs of one round, told
// on `order`: the side of the leg that waited for it, that leg's trading name,
// the round's `op` ("open", or none for a close), what was to move and the
// key of its asset; `round_transfer_params` is its params.
Json round_transfer_params(std::string_view side, const std::string& trading_name, std::string_view op,
                           double left_balance, const std::string& balance_key);
void tell_round_transfer_unknown(const dao_v2::common::order_base::OrderPtr& order, std::string_view side,
                                 const std::string& trading_name, std::string_view op, double left_balance,
                                 const std::string& balance_key, std::string text);

// ---- the preparation of the accounts ----

// What a class's preparation does on its accounts; the order of the steps is
// one: the account check, the resume test, close-only, the spot funds and
// coin, the contract coin, the swap position, cross margin, the exchange
// leverage, the split and its move, the figures, the creation time.
struct SetUpRules {
  // A hedge resumes when both legs' shares are above 0 (else the spot leg's).
  bool resume_needs_both = true;
  // A resumed close-only hedge whose short reads 0 has nothing to close.
  bool resumed_close_only_needs_short = false;
  // The accounting a fresh preparation writes (none: kept as read).
  std::optional<std::string_view> fresh_version = "v2";
  // The contract account's coin above one spot minimum refuses.
  bool refuses_contract_coin = false;
  // The swap-position refusal is told through the primary leg (else the swap leg).
  bool position_line_on_primary = false;
  bool switches_to_cross = true;
  // The investment split by the legs' leverages (else all of it on spot).
  bool splits = true;
  Rounding rounding = Rounding::ties_to_even;
  // The swap leg's share moved to the swap account, confirmed by `move`.
  bool moves_swap_share = true;
  MoveRules move;
  // The text of an unexpected error, its "%s" the error's.
  std::string_view error_text = SET_UP_ERROR_MSG;
};

// Makes the accounts ready for trading; false with `stop_params` saying why
// (empty when there is nothing to tell). Never raises but for a cancellation.
asio::awaitable<bool> prepare_accounts(OneClickHedge& hedge, Accounts& accounts, const SetUpRules& rules);

// ---- the raise ----

struct RaiseRules {
  // Reads of the spot account's free quote before a raise is refused, and
  // the pause after each miss.
  int reads = 3;
  double read_pause = 1;
  // The spot total is read too, and unread refuses the raise.
  bool reads_total = false;
  // Past `max_total_trade`: the log key and code of the refusal.
  std::string_view total_key = TOTAL_TRADE.key;
  int total_code = conf::log_code::TOTAL_TRADE_ERROR;
  Rounding rounding = Rounding::ties_to_even;
  // The split again by leverage (else the addition goes to the spot leg's share).
  bool splits = true;
  // One trading account holds both legs' money: the free quote must cover
  // what neither leg has opened yet (else the spot leg's alone).
  bool counts_both_legs = false;
  // The swap leg's share of the addition moved to the swap account; booked
  // there only once `move` confirms it.
  bool moves_share = false;
  MoveRules move;
  // A refusal fails the host's command with its message, code, log key and
  // params (else it is told as an error line and the command succeeds).
  bool refusal_fails_command = false;
};

// Raises the investment by `change`: refused (a CommonException) when the spot
// account cannot be read, past `max_total_trade` or beyond its free quote;
// then the shares, the spot leg's figure (and the moved share) and the
// status record.
asio::awaitable<void> raise_investment(OneClickHedge& hedge, Accounts& accounts, double change,
                                       const RaiseRules& rules);

// ---- the end of the figures ----

// The investment figures and the income of a hedge that ended, set to 0.
void clear_totals(OneClickHedge& hedge);

struct ReturnRules {
  // The swap account's money goes back to spot (else nothing moves).
  bool moves_funds = true;
  MoveRules move;
};

// Once a fresh read shows the swap flat and no open sheet is booked on it:
// the swap leg's money back to spot when the rules move funds, and the
// figures cleared only when that move is confirmed; an unconfirmed move keeps
// them and says so ("transferUnknown"). Its own errors are told as a
// process error; it never raises but for a cancellation.
asio::awaitable<void> return_funds(OneClickHedge& hedge, Accounts& accounts, const ReturnRules& rules);

}  // namespace dao_v2::strategy::common::one_click_accounts
