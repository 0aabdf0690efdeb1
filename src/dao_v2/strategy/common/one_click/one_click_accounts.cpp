/*
 * Sets up, enlarges and winds down the money of a spot and contract hedge, and moves funds between
 * its two legs. prepare_accounts, raise_investment and return_funds work out an amount from the
 * leg figures, and those moves, like the wallet moves, end in one retry loop that talks to a
 * MoveEnds: call sends the money, read gives the balance that can confirm it. The figures on the
 * hedge are the shared state: a positive currency_init tells the next preparation that the hedge
 * is resumed, so preparation writes it last and clear_totals sets it back to 0. The refusals and
 * failures of a preparation are also left in stop_params.
 */
#include "dao_v2/strategy/common/one_click/one_click_accounts.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "conf/constant_config.h"
#include "dao_v2/exchange/base.h"
#include "exceptions/common_exception.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::one_click_accounts {

namespace {

namespace lk = conf::log_key;
namespace lc = conf::log_code;
using dao_v2::common::order_base::OrderPtr;
using one_click_hedge::LegFigures;
using one_click_hedge::refuse_with;

// Used on balances read from the exchange, so that a figure kept at the hedge's precision does not
// exceed what the account holds.
double round_down(double value, int places) { return lib::decimal_util::digits_down(Json(value), places).to_double(); }

// The run goes on: its flag holds and no stop is asked.
bool running(const MoveRun& run) { return static_cast<bool>(run.core.run_state) && !(run.stopping && *run.stopping); }

}  // namespace

// The reading decides the leg as well as the balance: both totals come from the spot leg, the free
// margin from the contract leg. HedgeEnds::reads_source has to choose the leg in the same way, or
// a change would be measured with the wrong sign.
asio::awaitable<std::optional<double>> read_confirming(Accounts& accounts, const MoveLegs& legs, Reading reading) {
  switch (reading) {
    case Reading::spot_quote_total: {
      const std::optional<double> value = co_await accounts.quote_total(legs.spot, true);
      co_return value;
    }
    case Reading::spot_coin_total: {
      const std::optional<double> value = co_await accounts.coin_total(legs.spot, true);
      co_return value;
    }
    case Reading::swap_margin_free: {
      const std::optional<double> value = co_await accounts.margin_free(legs.contract, true);
      co_return value;
    }
    // With no reading there is no baseline either, so the retry loop can confirm a move by the
    // transfer's own answer alone.
    case Reading::none:
      break;
  }
  co_return std::nullopt;
}

namespace {

// A move between two legs of a hedge, through its accounts.
class HedgeEnds : public MoveEnds {
 public:
  HedgeEnds(Accounts& accounts, const MoveLegs& legs, const Transfer& transfer, Reading reading)
      : accounts_(accounts), legs_(legs), transfer_(transfer), reading_(reading) {}
  asio::awaitable<bool> call(double amount) override {
    const bool answered = co_await accounts_.transfer(transfer_.from, transfer_.to, transfer_.asset_key, amount,
                                                      transfer_.fail_data);
    co_return answered;
  }
  asio::awaitable<std::optional<double>> read() override {
    const std::optional<double> value = co_await read_confirming(accounts_, legs_, reading_);
    co_return value;
  }
  // Compares addresses, not contents: the balance falls when the leg being read is the very object
  // the money leaves. MoveLegs and Transfer must therefore refer to the same HedgeLeg objects. For
  // a move from contract to spot read through swap_margin_free this is true, and a drop confirms
  // the move; for spot to contract with the same reading it is false, and a rise does.
  bool reads_source() const override {
    const HedgeLeg& read_leg = reading_ == Reading::swap_margin_free ? legs_.contract : legs_.spot;
    return &transfer_.from == &read_leg;
  }

 private:
  // Held by reference: the accounts, the legs and the transfer have to outlive this object. The
  // move_funds overload that builds it keeps legs and transfer by value in its own coroutine frame
  // for that reason.
  Accounts& accounts_;
  const MoveLegs& legs_;
  const Transfer& transfer_;
  Reading reading_;
};

// A move between the wallets of one key, through the spot order object's data access.
class WalletEnds : public MoveEnds {
 public:
  WalletEnds(const OrderPtr& spot, const OrderPtr& contract, bool to_contract, std::string asset_key,
             Reading reading)
      : spot_(spot), contract_(contract), to_contract_(to_contract), asset_key_(std::move(asset_key)),
        reading_(reading) {}
  asio::awaitable<bool> call(double amount) override {
    // The direction is told by which of the two is null: a move to the contract sets `to`, a move
    // back sets `from`. The call goes through the spot side's data access either way.
    const auto to = to_contract_ ? contract_->dao : nullptr;
    const auto from = to_contract_ ? nullptr : contract_->dao;
    const bool answered = co_await spot_->dao->transfer(asset_key_, Json(amount), to, from);
    co_return answered;
  }
  asio::awaitable<std::optional<double>> read() override {
    Json value = nullptr;
    // Just the two spot totals are read here; with another reading the value stays null.
    if (reading_ == Reading::spot_coin_total) {
      value = co_await spot_->dao->get_coin_total_balance(true);
    } else if (reading_ == Reading::spot_quote_total) {
      value = co_await spot_->dao->get_currency_total_balance(true);
    }
    co_return lib::number_util::get_number(value);
  }
  // The balances read are the spot wallet's, so they fall exactly when the money goes to the
  // contract.
  bool reads_source() const override { return to_contract_; }

 private:
  OrderPtr spot_;
  OrderPtr contract_;
  bool to_contract_;
  std::string asset_key_;
  Reading reading_;
};

// Whether a reading that moved by `change` shows the whole `amount` moved.
bool confirms(double change, double amount, const MoveRules& rules) {
  // Compares at a fixed number of places, so noise below them does not matter. With 2 places and
  // an amount of 100, a change of 99.996 leaves -0.004, which rounds to zero and confirms; 99.99
  // leaves -0.01 and does not.
  if (rules.whole_at_places) return lib::number_util::plain_round(change - amount, *rules.whole_at_places) >= 0;
  // A looser test, and a strict one: with a share of 0.9 and a tolerance of 1, an amount of 100
  // needs a change above 89, and exactly 89 is not enough.
  return change > rules.share * amount - rules.tolerance;
}

// A refusal of the preparation: its line through `order` and `stop_params`.
void refuse_set_up(OneClickHedge& hedge, const OrderPtr& order, std::string_view log_key, const std::string& text,
                   Json log_params) {
  // Told under the leg's own name, as every line of the preparation is.
  order->send_log(Json(std::string(log_key)), std::string(), "error", log_params, text);
  // Replaces whatever stop_params held, so the stop is reported with this refusal; "params" is
  // added just for a line that has some.
  hedge.stop_params = Json{{"log_key", log_key}, {"log_type", "error"}};
  if (!log_params.is_null()) hedge.stop_params["params"] = std::move(log_params);
}

// The fresh preparation's checks, changes and figures, or a resumed
// hedge's account check; false once refused.
asio::awaitable<bool> prepare_directed(OneClickHedge& hedge, Accounts& accounts, const SetUpRules& rules) {
  // The order matters: the account check first, then the checks that merely read, then the changes
  // on the exchange (cross margin, leverage, the transfer), and the hedge's figures last. A
  // refusal by one of the balance or position checks thus leaves the exchange settings and the
  // figures as they were.
  const Roles roles = hedge.roles();
  HedgeLeg& spot = roles.spot;
  HedgeLeg& swap = roles.swap;
  const bool checked = co_await accounts.account_ok(swap, &hedge.stop_params);
  if (!checked) co_return false;
  // A positive currency_init is the trace of an earlier preparation that reached its end. Where
  // both legs are required, a hedge with money noted on one leg alone is prepared afresh;
  // otherwise the spot leg's figure decides.
  const bool resumed = rules.resume_needs_both
                           ? hedge.primary_figures.currency_init > 0 && hedge.secondary_figures.currency_init > 0
                           : roles.spot_figures.currency_init > 0;
  if (resumed) {
    if (hedge.is_only_close && rules.resumed_close_only_needs_short) {
      const std::optional<double> short_total = co_await accounts.short_total(swap, true);
      // A close-only hedge whose short reads 0 has nothing left to close. A missing reading does
      // not count as 0, and the hedge goes on.
      if (short_total && *short_total == 0) co_return false;
    }
    co_return true;
  }
  // Close-only without an earlier preparation: there is no position of this hedge to close, so it
  // ends before anything is changed.
  if (hedge.is_only_close) co_return false;
  if (rules.fresh_version) hedge.version = std::string(*rules.fresh_version);

  const std::string currency = spot.order->currency_name.value_or("");
  const std::optional<double> free = co_await accounts.free_quote(spot, true);
  // An unknown free balance refuses just as one that is too small.
  if (!free || *free < hedge.total_open_trade) {
    refuse_set_up(hedge, spot.order, SPOT_BALANCE_NOT_ENOUGH.key, lib::pyformat(SPOT_BALANCE_NOT_ENOUGH.text, currency),
                  Json{{"name", currency}});
    co_return false;
  }
  const std::optional<double> coin = co_await accounts.coin_total(spot, false);
  const double spot_coin = coin ? round_down(*coin, hedge.amount_precision) : 0;
  const std::optional<double> min_amount = lib::decimal_util::finite_double(spot.order->get_min_amount(nullptr));
  // Coin up to the pair's minimum amount is tolerated as a remainder and goes into coin_init,
  // rounded down; more than that counts as a holding from elsewhere and refuses the start.
  if (min_amount && coin && *coin > *min_amount) {
    const std::string coin_name = spot.order->coin_name.value_or("");
    refuse_set_up(hedge, spot.order, SPOT_COIN_HAS_POSITION.key, lib::pyformat(SPOT_COIN_HAS_POSITION.text, coin_name),
                  Json{{"name", coin_name}});
    co_return false;
  }
  double contract_coin = 0;
  if (rules.refuses_contract_coin) {
    const std::optional<double> held = co_await accounts.margin_total(swap, true);
    if (held) contract_coin = round_down(*held, hedge.amount_precision);
    // The contract account's coin is measured against the spot pair's minimum amount, the same
    // bound as the spot coin above.
    if (min_amount && held && *held > *min_amount) {
      refuse_set_up(hedge, swap.order, FUTURE_HAS_BALANCE.key, std::string(FUTURE_HAS_BALANCE.text), nullptr);
      co_return false;
    }
  }
  const std::optional<double> short_total = co_await accounts.short_total(swap, true);
  const std::optional<double> long_total = co_await accounts.long_total(swap, false);
  if ((short_total && *short_total > 0) || (long_total && *long_total > 0)) {
    const OrderPtr& teller = rules.position_line_on_primary ? hedge.primary.order : swap.order;
    refuse_set_up(hedge, teller, FUTURE_HAS_POSITION.key, std::string(FUTURE_HAS_POSITION.text), nullptr);
    co_return false;
  }

  const double total = hedge.total_open_trade;
  // Without a split the whole total belongs to the spot leg, which is the secondary one when the
  // hedge is high and the primary one otherwise. A total of 1000 gives 0 and 1000 when high, 1000
  // and 0 when not.
  const auto [primary_share, secondary_share] =
      rules.splits ? capital_split(total, hedge.primary_leverage, hedge.secondary_leverage, hedge.assets_precision,
                                   rules.rounding)
                   : (roles.high ? std::pair{0.0, total} : std::pair{total, 0.0});
  if (rules.switches_to_cross) {
    const bool crossed = co_await hedge.change_to_crossed(false);
    if (!crossed) co_return false;
  }
  // The exchange is set two above the leverage the split is reckoned with: 3 becomes 5. A position
  // sized by the split then ties up less margin than the share moved to the contract account;
  // roles.swap_leverage itself stays as it is.
  const double exchange_leverage = roles.swap_leverage + 2;
  swap.order->send_log(Json(std::string(ADJUST_LEVERAGE.key)), std::string(), "log",
                       Json{{"leverage", exchange_leverage}}, lib::pyformat(ADJUST_LEVERAGE.text, exchange_leverage));
  co_await accounts.adjust_leverage(swap, exchange_leverage);
  if (rules.moves_swap_share) {
    const double swap_share = roles.high ? primary_share : secondary_share;
    const std::string swap_currency = swap.order->currency_name.value_or("");
    hedge.send_transfer(spot.order, swap.order, Json(swap_share), swap_currency);
    // No baseline is handed over, so the loop reads its own as the rules say. Failed tries may
    // write into stop_params through the last member.
    Transfer transfer{spot, swap, spot.order->currency_key.value_or(""), swap_share, std::nullopt, &hedge.stop_params};
    const Moved moved = co_await move_funds(hedge, accounts, std::move(transfer), rules.move);
    // Ending here leaves the figures unwritten. A lost answer is told as unknown, since the money
    // may have arrived, and replaces stop_params; a plain failure keeps what the transfer itself
    // left there.
    if (!moved.confirmed) {
      if (moved.lost) {
        Json log_params = tell_transfer_unknown(spot.order, TRANSFER_TO_SWAP_UNKNOWN, swap_share, swap_currency);
        hedge.stop_params =
            Json{{"log_key", TRANSFER_TO_SWAP_UNKNOWN.key}, {"log_type", "error"}, {"params", std::move(log_params)}};
      }
      co_return false;
    }
    // An earlier try may have left its failure in stop_params before a later one was confirmed; it
    // must not be reported as the reason of a later stop.
    hedge.stop_params = Json::object();
  }

  LegFigures& primary = hedge.primary_figures;
  LegFigures& secondary = hedge.secondary_figures;
  const double primary_coin = roles.high ? contract_coin : spot_coin;
  const double secondary_coin = roles.high ? spot_coin : contract_coin;
  // Without a split just the spot leg's currency figures are written, and the contract leg keeps
  // its own. From here on the next start takes the hedge as resumed.
  if (rules.splits || !roles.high) {
    primary.currency_init = primary_share;
    primary.currency_now = primary_share;
  }
  primary.coin_init = primary_coin;
  if (rules.splits || roles.high) {
    secondary.currency_init = secondary_share;
    secondary.currency_now = secondary_share;
  }
  secondary.coin_init = secondary_coin;
  co_return true;
}

// A failure of a step told through the primary leg as a process error.
void tell_error(OneClickHedge& hedge, std::string_view text, const std::string& error) {
  hedge.primary.order->send_log(Json(std::string(lk::PROCESS_ERROR)), std::string(), "processError",
                                Json{{"error", error}}, lib::pyformat(text, error));
}

}  // namespace

// The price readings of a short are optional for an account class: one that does not override them
// answers with an empty value, which stands for unknown, not for a price of 0.
asio::awaitable<std::optional<double>> Accounts::short_liq_price(HedgeLeg&) { co_return std::nullopt; }

asio::awaitable<std::optional<double>> Accounts::short_mark_price(HedgeLeg&) { co_return std::nullopt; }

asio::awaitable<std::optional<double>> Accounts::short_last_price(HedgeLeg&) { co_return std::nullopt; }

// Keeps the leverage within 1 to 3, and takes 3 when none was asked: 0.5 becomes 1, 2 stays 2, 10
// becomes 3.
double clamp_leverage(std::optional<double> asked) {
  if (!asked) return 3;
  return std::max(1.0, std::min(*asked, 3.0));
}

// The two ways can differ in the last place on a tie: with ties_to_even, 0.125 at 2 places becomes
// 0.12. Figures that are compared or added up have to use the same rounding.
double round_to(double value, int places, Rounding rounding) {
  if (rounding == Rounding::ties_to_even) return lib::number_util::plain_round(value, places);
  return lib::decimal_util::digits_round(Json(value), places).to_double();
}

// Each leg's share is weighted by the other leg's leverage, so that both carry the same position
// value. A total of 1000 with leverages 1 and 3 gives 750 and 250, and 750 times 1 equals 250
// times 3. The second share is the remainder, not a quotient of its own, so rounding loses
// nothing: 100 with leverages 1 and 2 gives 66.67 and 33.33. The leverages must not add up to 0.
std::pair<double, double> capital_split(double total, double primary_leverage, double secondary_leverage, int places,
                                        Rounding rounding) {
  const double primary_share =
      round_to(total * secondary_leverage / (secondary_leverage + primary_leverage), places, rounding);
  return {primary_share, round_to(total - primary_share, places, rounding)};
}

// Hands the parameters back so that the caller can put the same ones into stop_params.
Json tell_transfer_unknown(const OrderPtr& order, const Line& line, double amount, const std::string& currency) {
  Json log_params{{"number", amount}, {"currency", currency}};
  order->send_log(Json(std::string(line.key)), std::nullopt, "error", log_params, lib::pyformat(line.text, amount));
  return log_params;
}

Json round_transfer_params(std::string_view side, const std::string& trading_name, std::string_view op,
                           double left_balance, const std::string& balance_key) {
  return Json{{"side", std::string(side)},
              {"trading_name", trading_name},
              {"op", std::string(op)},
              {"left_balance", left_balance},
              {"balance_key", balance_key}};
}

// The log key is the same for whatever move is told here; the caller's text and the side and op
// parameters tell one from another.
void tell_round_transfer_unknown(const OrderPtr& order, std::string_view side, const std::string& trading_name,
                                 std::string_view op, double left_balance, const std::string& balance_key,
                                 std::string text) {
  order->send_log(Json(std::string(TRANSFER_TO_SWAP_UNKNOWN.key)), std::nullopt, "error",
                  round_transfer_params(side, trading_name, op, left_balance, balance_key), std::move(text));
}

// Not a coroutine itself: it hands on the inner awaitable, so accounts and rules must stay alive
// until that has been awaited.
asio::awaitable<Moved> move_funds(OneClickHedge& hedge, Accounts& accounts, Transfer transfer,
                                  const MoveRules& rules) {
  const Roles roles = hedge.roles();
  return move_funds(hedge, accounts, MoveLegs{roles.spot, roles.swap}, std::move(transfer), rules);
}

asio::awaitable<Moved> move_funds(hedging_base::HedgingBase& hedge, Accounts& accounts, MoveLegs legs,
                                  Transfer transfer, const MoveRules& rules) {
  // Keeps the hedge alive over the suspensions, as the run below points to its core and its
  // stopping flag.
  const auto self = hedge.shared_from_this();
  HedgeEnds ends(accounts, legs, transfer, rules.reading);
  const Moved moved = co_await move_funds(MoveRun{hedge.core, &hedge.is_stopping}, ends, transfer.amount,
                                          transfer.before, rules);
  co_return moved;
}

// Tries the transfer until an answer or a balance change confirms it, the attempts are used up,
// the run stops, or a lost answer forbids another try. `before` is the balance the changes are
// measured from; when the caller gives none it is read here, at a moment the rules choose.
asio::awaitable<Moved> move_funds(MoveRun run, MoveEnds& ends, double amount, std::optional<double> before,
                                  const MoveRules& rules) {
  Moved moved;
  const bool falls = ends.reads_source();
  // Read ahead of the first call, since a balance read afterwards could already contain the move.
  // With rereads_baseline a missing one is left for the pause between tries.
  if (!before && !rules.rereads_baseline) before = co_await ends.read();
  const auto cap = [&] {
    // Asks for no more than the source holds: 100 from a balance of 60 becomes 60, and stays 60
    // for the later tries. A baseline of 0 or an account on the receiving side caps nothing.
    if (rules.caps_to_baseline && falls && before && *before > 0 && amount > *before) amount = *before;
  };
  cap();
  // A baseline the tries are measured on.
  const auto confirming = [&] {
    if (!before) return false;
    // Under rereads_baseline a balance of 0 is taken for a reading that is not usable yet, and is
    // read again before the next try.
    if (!rules.rereads_baseline || *before > 0) return true;
    // The exception is a receiving account that really starts empty: where the rules allow it, a
    // rise from 0 counts.
    return rules.empty_inflow_counts && !falls && *before == 0;
  };
  // At least one try is made, even when the rules say 0 attempts.
  for (int attempt = 0; attempt < std::max(1, rules.attempts); ++attempt) {
    if (attempt > 0) {
      if (!running(run)) break;
      co_await run.core.sleep(rules.pause);
      // Asked again after the pause, because a stop may come during the sleep and no further
      // transfer may start then.
      if (!running(run)) break;
      // A usable baseline is kept over the tries, so money of an earlier try that arrives late
      // still shows in the next reading.
      if (rules.rereads_baseline && !confirming()) {
        before = co_await ends.read();
        cap();
      }
    }
    ++moved.attempts;
    // `lost` and `asked` describe the latest try, while `attempts` counts them all.
    moved.lost = false;
    moved.asked = amount;
    bool answered = false;
    try {
      answered = co_await ends.call(amount);
    } catch (...) {
      // A cancellation has to pass through. Any other exception leaves open whether the exchange
      // carried out the transfer, which is not the same as an answer of false.
      if (lib::exception_util::is_cancellation(std::current_exception())) throw;
      moved.lost = true;
    }
    if (answered) {
      moved.confirmed = true;
      moved.amount = amount;
      co_return moved;
    }
    // A lost answer that no reading can settle may have moved the money:
    // trying again could move it twice.
    const bool lost_ends = moved.lost && rules.lost != LostAnswer::tried_again;
    // Nothing to measure against: a plain refusal may be tried again, a lost answer just under
    // tried_again.
    if (!confirming()) {
      if (lost_ends) break;
      continue;
    }
    const std::optional<double> after = co_await ends.read();
    if (!after) {
      if (lost_ends) break;
      continue;
    }
    // Turned so that a successful move is positive on either side: a source going from 100 to 40
    // and a target going from 0 to 60 both give 60.
    const double change = falls ? *before - *after : *after - *before;
    if (confirms(change, amount, rules)) {
      moved.confirmed = true;
      // Credits what was seen, but no more than was asked: 99.5 seen of 100 counts as 99.5, while
      // 130 seen, with other money arriving meanwhile, counts as 100.
      moved.amount = std::min(change, amount);
      co_return moved;
    }
    // Under `ends` even a reading without the money does not permit another try; the other
    // settings go on, as the balance shows that nothing has moved so far.
    if (moved.lost && rules.lost == LostAnswer::ends) break;
  }
  // Set on the unconfirmed way out, so the caller can tell a stop from a transfer that failed.
  moved.stopped = !running(run);
  co_return moved;
}

// For callers without a OneClickHedge. Nothing here keeps the strategy alive, so the caller must
// see to it that the core and the stopping flag behind `run` last until the move ends.
asio::awaitable<Moved> move_between_wallets(MoveRun run, const OrderPtr& spot, const OrderPtr& contract,
                                            bool to_contract, std::string asset_key, double amount,
                                            std::optional<double> before, const MoveRules& rules) {
  WalletEnds ends(spot, contract, to_contract, std::move(asset_key), rules.reading);
  const Moved moved = co_await move_funds(run, ends, amount, before, rules);
  co_return moved;
}

asio::awaitable<bool> prepare_accounts(OneClickHedge& hedge, Accounts& accounts, const SetUpRules& rules) {
  const auto self = hedge.shared_from_this();
  // Clears what the last run left, so that an old reason is not reported for this one.
  hedge.stop_params = Json::object();
  std::exception_ptr unexpected;
  try {
    // A hedge without a direction has no legs to prepare and passes with nothing but its create
    // time.
    if (hedge.high || hedge.low) {
      const bool ready = co_await prepare_directed(hedge, accounts, rules);
      if (!ready) co_return false;
    }
  } catch (...) {
    // A cancelled preparation is passed on and not told as a process error; other failures become
    // a refusal with the error in stop_params.
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    unexpected = std::current_exception();
  }
  if (unexpected) {
    const std::string error = lib::exception_util::get_msg(unexpected);
    tell_error(hedge, rules.error_text, error);
    hedge.stop_params =
        Json{{"log_key", lk::PROCESS_ERROR}, {"log_type", "processError"}, {"params", {{"error", error}}}};
    co_return false;
  }
  // A resumed hedge keeps its first stamp; a new one is set after the first preparation or after
  // clear_totals emptied it.
  if (!hedge.create_time || *hedge.create_time <= 0) hedge.create_time = hedge.core.clocks.wall_ms();
  co_return true;
}

// Works in two halves: first the readings, the new figures in local variables and the refusals,
// then the transfer and the writing. A refusal therefore leaves the hedge's figures untouched.
asio::awaitable<void> raise_investment(OneClickHedge& hedge, Accounts& accounts, double change,
                                       const RaiseRules& rules) {
  const auto self = hedge.shared_from_this();
  if (hedge.high || hedge.low) {
    const Roles roles = hedge.roles();
    HedgeLeg& spot = roles.spot;
    HedgeLeg& swap = roles.swap;
    const int places = hedge.assets_precision;
    std::optional<double> free;
    std::optional<double> total;
    // Repeats while the free balance is unknown, pausing after each miss. The total is read along
    // with it where the rules want it, to serve as the baseline of the transfer.
    for (int read = 0; read < rules.reads && !free; ++read) {
      free = co_await accounts.free_quote(spot, true);
      if (rules.reads_total) total = co_await accounts.quote_total(spot, false);
      if (!free) co_await hedge.core.sleep(rules.read_pause);
    }
    const std::string currency = hedge.primary.order->currency_name.value_or("");
    // The lines below read *free, so they count on refuse_with not returning.
    if (!free || (rules.reads_total && !total)) {
      refuse_with(std::string(ADD_ASSETS_ERROR.text), ADD_ASSETS_ERROR.key, lc::ADD_ASSETS_ERROR);
    }
    const double now_total = round_to(hedge.total_open_trade + change, places, rules.rounding);
    // The limit of the investment holds for a raise as it does at init.
    if (now_total > static_cast<double>(hedge.max_total_trade)) {
      refuse_with(lib::pyformat(TOTAL_TRADE.text, hedge.max_total_trade, currency), rules.total_key, rules.total_code,
                  Json{{"trade", hedge.max_total_trade}, {"currency", currency}});
    }
    const double spot_init = round_to(roles.spot_figures.currency_init + change, places, rules.rounding);
    // A split hedge divides the new total again by leverage; otherwise the raise goes to the spot
    // leg alone and the contract leg keeps its figure.
    const auto [primary_init, secondary_init] =
        rules.splits ? capital_split(now_total, hedge.primary_leverage, hedge.secondary_leverage, places,
                                     rules.rounding)
                     : (roles.high ? std::pair{hedge.primary_figures.currency_init, spot_init}
                                   : std::pair{spot_init, hedge.secondary_figures.currency_init});
    const double spot_now = round_to(roles.spot_figures.currency_now + change, places, rules.rounding);
    // The money that must be free is what the spot leg has after the raise less what is already in
    // its position: 500 now, 100 added and 200 open need 400.
    double unused = round_to(spot_now - roles.spot_figures.open_currency, places, rules.rounding);
    // Here the contract leg's unused money is added, so the spot account's free balance has to
    // cover both legs.
    if (rules.counts_both_legs) {
      const double both_now = round_to(roles.swap_figures.currency_now + spot_now, places, rules.rounding);
      unused = round_to(both_now - roles.spot_figures.open_currency - roles.swap_figures.open_currency, places,
                        rules.rounding);
    }
    if (*free < unused) {
      refuse_with(lib::pyformat(SPOT_BALANCE_NOT_ENOUGH.text, currency), SPOT_BALANCE_NOT_ENOUGH.key,
                  conf::constant_config::COMMON_ERROR_CODE, Json{{"name", currency}});
    }
    Moved moved;
    double swap_add = 0;
    if (rules.moves_share && rules.splits) {
      const double leverages = hedge.primary_leverage + hedge.secondary_leverage;
      // The same weighting as capital_split, on the change alone: with a contract leverage of 3
      // and a spot leverage of 1, a raise of 100 keeps 75 on spot and moves 25. The contract gets
      // the remainder, so the two add up to the change.
      const double spot_add = round_to(change * roles.swap_leverage / leverages, places, rules.rounding);
      swap_add = round_to(change - spot_add, places, rules.rounding);
      hedge.send_transfer(spot.order, swap.order, Json(swap_add), spot.order->currency_name.value_or(""));
      Transfer transfer{spot, swap, spot.order->currency_key.value_or(""), swap_add, total, nullptr};
      moved = co_await move_funds(hedge, accounts, std::move(transfer), rules.move);
    }
    // The investment is raised whether or not the transfer was confirmed. The whole change is
    // first booked on the spot leg, and the contract's part is shifted over just on a
    // confirmation.
    hedge.total_open_trade = now_total;
    hedge.primary_figures.currency_init = primary_init;
    hedge.secondary_figures.currency_init = secondary_init;
    roles.spot_figures.currency_now = spot_now;
    if (moved.confirmed) {
      roles.spot_figures.currency_now = round_to(roles.spot_figures.currency_now - swap_add, places, rules.rounding);
      roles.swap_figures.currency_now = round_to(roles.swap_figures.currency_now + swap_add, places, rules.rounding);
    }
  }
  co_await hedge.send_info();
}

// Zeroing currency_init is what makes the next preparation a fresh one, and the empty create_time
// gets it a new stamp. The figures of open positions are not touched here.
void clear_totals(OneClickHedge& hedge) {
  hedge.primary_figures.currency_now = 0;
  hedge.primary_figures.currency_init = 0;
  hedge.primary_figures.coin_now = 0;
  hedge.primary_figures.coin_init = 0;
  hedge.secondary_figures.currency_now = 0;
  hedge.secondary_figures.currency_init = 0;
  hedge.secondary_figures.coin_init = 0;
  hedge.secondary_figures.coin_now = 0;
  hedge.create_time = std::nullopt;
  hedge.fund_income_time = 0;
  hedge.fund_income = 0;
  hedge.total_income = 0;
}

asio::awaitable<void> return_funds(OneClickHedge& hedge, Accounts& accounts, const ReturnRules& rules) {
  const auto self = hedge.shared_from_this();
  if (!hedge.high && !hedge.low) co_return;
  std::exception_ptr unexpected;
  try {
    const Roles roles = hedge.roles();
    HedgeLeg& spot = roles.spot;
    HedgeLeg& swap = roles.swap;
    const std::optional<double> short_total = co_await accounts.short_total(swap, true);
    // Money goes back once the contract leg is closed both on the exchange and in the hedge's own
    // figures. An unknown short total counts as not closed.
    if (!short_total || *short_total != 0 || roles.swap_figures.open_sheet != 0) co_return;
    if (rules.moves_funds) {
      const std::optional<double> free = co_await accounts.margin_free(swap, true);
      // Caught below and told as a process error; the figures stay, so the return can be made at a
      // later time.
      if (!free) throw std::runtime_error("the swap account's free balance is unknown");
      double amount = roles.swap_figures.currency_now;
      // Limited to what can be withdrawn, rounded down so as not to ask for more: a figure of 300
      // against 250.129 free gives 250.12 at a precision of 2.
      if (amount > *free) amount = round_down(*free, hedge.assets_precision);
      if (amount > 0) {
        const std::string currency = spot.order->currency_name.value_or("");
        hedge.send_transfer(swap.order, spot.order, Json(amount), currency);
        // The free balance just read is the confirming reading when it is the rules'.
        const std::optional<double> before =
            rules.move.reading == Reading::swap_margin_free ? free : std::optional<double>{};
        Transfer transfer{swap, spot, spot.order->currency_key.value_or(""), amount, before, nullptr};
        const Moved moved = co_await move_funds(hedge, accounts, std::move(transfer), rules.move);
        // Without a confirmation the figures stay, so the next start does not
        // take money for moved that is not.
        if (!moved.confirmed) {
          tell_transfer_unknown(hedge.primary.order, TRANSFER_BACK_UNKNOWN, amount, currency);
          co_return;
        }
      }
    }
    // Also reached when the rules move no funds or there is nothing to move; the hedge is closed
    // then all the same.
    clear_totals(hedge);
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    unexpected = std::current_exception();
  }
  // The failure ends here and is not thrown on, so the caller goes on with its own steps.
  if (unexpected) tell_error(hedge, one_click_hedge::PROCESS_ERROR_LOG, lib::exception_util::get_msg(unexpected));
}

}  // namespace dao_v2::strategy::common::one_click_accounts
