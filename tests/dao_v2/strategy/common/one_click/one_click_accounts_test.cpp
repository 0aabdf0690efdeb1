// The shared money steps of the one-click hedges over a scripted account
// seam: the capital split by rounding, the confirmed move (answers, re-reads,
// bounded tries, a stop), the refusals of the preparation, the return of
// funds that keeps the figures until the money is known to be back, and the
// raise that books the swap share only once it moved; then the preparation
// over the first-generation legs on the simulated Binance and OKX.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/common/one_click/one_click_accounts.h"
#include "dao_v2/strategy/common/one_click/one_click_first_gen.h"
#include "dao_v2/strategy/common/one_click/one_click_first_gen_accounts.h"
#include "support/first_gen_hedge_fixture.h"
#include "support/funding_engine_fixture.h"

namespace {

namespace money = dao_v2::strategy::common::one_click_accounts;
using dao_v2::strategy::common::hedging_base::HedgeLeg;
using lib::Json;
using support::funding_engine_fixture::FundingEngineFixture;
using support::funding_engine_fixture::ProbeEngine;

// Two accounts as plain numbers. A move answers as scripted (a reply per
// try: yes, no or no answer at all) and carries `share` of the amount
// across, whatever it answered.
class ScriptedAccounts : public money::Accounts {
 public:
  // Yes and no are answers; lost is raised as an exception, so a caller sees a broken call and not
  // a refusal.
  enum class Reply { yes, no, lost };
  struct Try {
    // The reply and the share are independent, so a refusal or a lost answer can still have moved
    // the money. That is what makes the code under test read the account again.
    Reply reply;
    double share;
  };

  // An empty optional stands for a reading that failed. The starting values let a fresh
  // preparation pass: 1000 USDT free on spot, no coin, and a flat, empty swap account.
  std::optional<double> spot_free = 1000, spot_total = 1000, spot_coin = 0;
  std::optional<double> swap_free = 0, swap_total = 0, short_size = 0, long_size = 0;
  bool account_passes = true;
  // One entry is used up per try, from the front. With the queue empty a try answers yes and
  // carries the whole amount.
  std::deque<Try> tries;
  // Holds the amount asked at each try, not the amount carried, so its size is also the number of
  // transfers asked.
  std::vector<double> moves;
  std::vector<double> leverages;
  // Runs at the start of each try (a stop in the middle of the tries).
  std::function<void(int)> on_try;
  // A reading that raises, to stand for an unexpected error.
  bool coin_read_raises = false;
  // Tells transfer which way the money goes. It has to point at the hedge's own spot leg; left
  // null, a move would be taken as going into spot.
  HedgeLeg* spot_leg = nullptr;

  asio::awaitable<std::optional<double>> free_quote(HedgeLeg&, bool) override { co_return spot_free; }
  asio::awaitable<std::optional<double>> quote_total(HedgeLeg&, bool) override { co_return spot_total; }
  asio::awaitable<std::optional<double>> coin_total(HedgeLeg&, bool) override {
    // The throw happens inside the coroutine, so it surfaces where the reading is awaited, as an
    // error of a real account call would.
    if (coin_read_raises) throw std::runtime_error("the coin read broke");
    co_return spot_coin;
  }
  // The same number as the total, so no coin is ever held back by an order here.
  asio::awaitable<std::optional<double>> coin_free(HedgeLeg&, bool) override { co_return spot_coin; }
  asio::awaitable<std::optional<double>> margin_free(HedgeLeg&, bool) override { co_return swap_free; }
  asio::awaitable<std::optional<double>> margin_total(HedgeLeg&, bool) override { co_return swap_total; }
  asio::awaitable<std::optional<double>> short_total(HedgeLeg&, bool) override { co_return short_size; }
  asio::awaitable<std::optional<double>> long_total(HedgeLeg&, bool) override { co_return long_size; }
  asio::awaitable<void> adjust_leverage(HedgeLeg&, double leverage) override {
    leverages.push_back(leverage);
    co_return;
  }
  // Moves the scripted share first and answers afterwards. Spot total, spot free and swap free
  // change together, while the swap total and the coin stay as set.
  asio::awaitable<bool> transfer(HedgeLeg& from, HedgeLeg&, const std::string&, double amount,
                                 Json* fail_data) override {
    // Runs before the amount is recorded and before any balance changes, so the first try has
    // index 0, and a total cleared here is already unreadable when this try's result is read back.
    if (on_try) on_try(static_cast<int>(moves.size()));
    moves.push_back(amount);
    // The entry is copied before it is popped, since front() would dangle afterwards.
    const Try now = tries.empty() ? Try{Reply::yes, 1} : tries.front();
    if (!tries.empty()) tries.pop_front();
    const double carried = amount * now.share;
    // The legs are compared by address: a move from the spot leg lowers spot and raises swap, and
    // any other move does the reverse. For 100 out of spot at share 0.995, spot falls by 99.5 and
    // swap free rises by 99.5.
    const double sign = &from == spot_leg ? -1 : 1;
    // A cleared reading stays cleared, so an unreadable account does not become readable because
    // money moved.
    if (spot_total) *spot_total += sign * carried;
    if (spot_free) *spot_free += sign * carried;
    if (swap_free) *swap_free -= sign * carried;
    // Thrown after the balances changed, so a lost try with share 1 has arrived although the
    // caller got no answer. Nothing is written to fail_data in this case.
    if (now.reply == Reply::lost) throw std::runtime_error("no answer");
    // The refusal's reason travels through fail_data, and a refused preparation is expected to end
    // up with this same record as its stop record.
    if (now.reply == Reply::no && fail_data) *fail_data = Json{{"log_key", "transferError"}, {"log_type", "error"}};
    co_return now.reply == Reply::yes;
  }
  asio::awaitable<bool> account_ok(HedgeLeg&, Json* stop_params) override {
    // The reason is written before the answer is returned, so the preparation can take it over as
    // its stop record.
    if (!account_passes && stop_params) *stop_params = Json{{"log_key", "getPositionModeRetry"}, {"log_type", "error"}};
    co_return account_passes;
  }
};

using Reply = ScriptedAccounts::Reply;

// Joins a real engine to the scripted accounts. A test first calls hedge(), which replaces the
// accounts, then scripts them, then runs a money step through move(), prepare() or run().
class OneClickAccountsTest : public FundingEngineFixture {
 protected:
  // A hedge in direction high (the swap is the primary leg) at swap leverage 2.
  std::shared_ptr<ProbeEngine> hedge(bool low = false) {
    Json params = support::funding_engine_fixture::funding_params();
    if (low) {
      // The low direction swaps the roles: spot bought as the primary leg, the swap sold as the
      // secondary. The ratios below change with it, opening at -0.002 and closing at 0.001.
      params["primary"] = Json{{"identifier", support::funding_engine_fixture::SPOT_ID}, {"api_key_id", "key-1"},
                               {"side", "bid"}};
      params["secondary"] = Json{{"identifier", support::funding_engine_fixture::SWAP_ID}, {"api_key_id", "key-1"},
                                 {"side", "ask"}};
      params["open_ratio"] = -0.002;
      params["close_ratio"] = 0.001;
    }
    auto made = ready_engine<ProbeEngine>(params);
    // roles() refers to the engine's own fields, so this assignment reaches the hedge itself. With
    // spot counted at leverage 1, the swap's share of 1000 becomes 1000 * 1 / (2 + 1) =
    // 333.33333333.
    made->roles().swap_leverage = 2;
    // The tries of a move end once this flag is false, so it has to be set before any money step
    // that may try again.
    made->core.run_state = true;
    // New accounts for each hedge. Anything scripted before this call is lost, so tests arrange
    // the accounts after it, and a loop over cases starts each one from the default balances.
    accounts = std::make_shared<ScriptedAccounts>();
    accounts->spot_leg = &made->roles().spot;
    return made;
  }
  // Runs one move of USDT between the two legs, out of spot unless into_spot is set. Without
  // `before` the baseline is left to the rules: read ahead of the first try, or not known until
  // the first pause when they ask for it to be read again.
  money::Moved move(ProbeEngine& made, double amount, const money::MoveRules& rules,
                    std::optional<double> before = std::nullopt, bool into_spot = false) {
    money::Moved moved;
    auto roles = made.roles();
    // The coroutine uses the lambda's captures by reference. The lambda is a temporary that lives
    // until the end of this statement, so run must finish the coroutine before it returns; storing
    // the awaitable for later would leave the captures dangling.
    run([&]() -> asio::awaitable<void> {
      HedgeLeg& from = into_spot ? roles.swap : roles.spot;
      HedgeLeg& to = into_spot ? roles.spot : roles.swap;
      money::Transfer transfer{from, to, "usdt", amount, before};
      moved = co_await money::move_funds(made, *accounts, std::move(transfer), rules);
    }());
    return moved;
  }
  // Runs the whole preparation and returns its verdict. What it wrote (figures, stop record,
  // version, creation time) is read from the engine afterwards.
  bool prepare(ProbeEngine& made, const money::SetUpRules& rules) {
    bool ready = false;
    run([&]() -> asio::awaitable<void> { ready = co_await money::prepare_accounts(made, *accounts, rules); }());
    return ready;
  }
  std::shared_ptr<ScriptedAccounts> accounts;
};

// A leg's share is the total times the other leg's leverage over the sum of both, so the leg with
// more leverage needs less money: 1000 at 3 and 1 gives 1000 * 1 / 4 = 250 for the primary and 750
// for the secondary.
TEST(CapitalSplit, EachLegsShareGoesWithTheOtherLegsLeverageRoundedAsAsked) {
  using R = money::Rounding;
  struct Case {
    double total, primary_leverage, secondary_leverage;
    int places;
    R rounding;
    double primary, secondary;
  };
  for (const Case& c : {
           Case{1000, 2, 1, 8, R::ties_to_even, 333.33333333, 666.66666667},
           Case{1000, 2, 1, 8, R::half_up, 333.33333333, 666.66666667},
           Case{1000, 1, 2, 8, R::ties_to_even, 666.66666667, 333.33333333},
           Case{100, 2, 1, 8, R::half_up, 33.33333333, 66.66666667},
           Case{1000, 3, 1, 8, R::ties_to_even, 250, 750},
           // 0.125 is a tie at two places: to even it goes down, half up it goes up.
           Case{0.25, 1, 1, 2, R::ties_to_even, 0.12, 0.13},
           Case{0.25, 1, 1, 2, R::half_up, 0.13, 0.12},
       }) {
    // The secondary share is what remains after the primary was rounded, not a rounding of its
    // own. 0.25 split evenly at two places to even gives 0.12 and 0.13; rounding both halves would
    // give 0.12 twice and lose 0.01.
    const auto [primary, secondary] =
        money::capital_split(c.total, c.primary_leverage, c.secondary_leverage, c.places, c.rounding);
    EXPECT_DOUBLE_EQ(primary, c.primary) << c.total << " " << c.primary_leverage << " " << static_cast<int>(c.rounding);
    EXPECT_DOUBLE_EQ(secondary, c.secondary) << c.total << " " << c.primary_leverage;
  }
}

// A yes settles the try. After a refusal or a lost answer the account is read again and compared
// with the baseline, and enough of a fall counts as the move. With these rules 99.5 of 100 is
// enough and 98 is not.
TEST_F(OneClickAccountsTest, AMoveCountsOnlyOnceItsAnswerOrARereadConfirmsItWithinItsTries) {
  struct Case {
    std::string name;
    std::vector<ScriptedAccounts::Try> tries;
    // The most tries allowed; `made` below is how many were really used.
    int attempts;
    // Counted from 0, as on_try gets it. A stop at 1 comes during the second try, so two tries are
    // made with one pause between them.
    int stop_at;  // the try at which the run stops; -1: never
    bool confirmed;
    int made;
    // A pause of one second lies between tries and none follows the last: ten lost tries take 9
    // seconds, and a move settled at the first try takes none.
    double paused;  // seconds of virtual time the tries took
    bool lost;
    // Separates the two failures. A refusal may be asked again even when the reading fails, but a
    // lost answer that cannot be checked may have moved the money, so another try could move it
    // twice.
    bool reread_fails = false;
  };
  const std::vector<Case> cases = {
      {"answered", {{Reply::yes, 1}}, 1, -1, true, 1, 0, false},
      {"refused but moved", {{Reply::no, 0.995}}, 1, -1, true, 1, 0, false},
      {"refused, moved too little", {{Reply::no, 0.98}}, 1, -1, false, 1, 0, false},
      {"lost but moved: not tried again", {{Reply::lost, 1}, {Reply::yes, 1}}, 10, -1, true, 1, 0, true},
      {"lost every time", std::vector<ScriptedAccounts::Try>(10, {Reply::lost, 0}), 10, -1, false, 10, 9, true},
      {"refused, then answered", {{Reply::no, 0}, {Reply::yes, 1}}, 10, -1, true, 2, 1, false},
      {"a stop ends the tries", std::vector<ScriptedAccounts::Try>(10, {Reply::lost, 0}), 10, 1, false, 2, 1, true},
      {"lost and unreadable: not tried again", std::vector<ScriptedAccounts::Try>(10, {Reply::lost, 0}), 10, -1,
       false, 1, 0, true, true},
      {"refused and unreadable: tried again", {{Reply::no, 0}, {Reply::yes, 1}}, 10, -1, true, 2, 1, false, true},
  };
  for (const Case& c : cases) {
    const auto made = hedge();
    accounts->tries.assign(c.tries.begin(), c.tries.end());
    if (c.stop_at >= 0) {
      // The stop arrives while the second try is under way. That try is still finished and
      // counted, and no third one follows.
      accounts->on_try = [&made, stop_at = c.stop_at](int index) {
        if (index == stop_at) made->core.run_state = false;
      };
    }
    if (c.reread_fails) {
      // Clears the total inside the try, after the baseline was read from it, so the baseline is
      // known and only the reading after the answer fails. This replaces the stop hook above; no
      // case sets both.
      accounts->on_try = [a = accounts.get()](int) { a->spot_total.reset(); };
    }
    // Virtual time, so the pauses are measured exactly and the test does not wait for them.
    const double before = time.now();
    const money::Moved moved = move(*made, 100, money::MoveRules{c.attempts, 1});
    EXPECT_EQ(moved.confirmed, c.confirmed) << c.name;
    EXPECT_EQ(moved.attempts, c.made) << c.name;
    EXPECT_EQ(accounts->moves.size(), static_cast<std::size_t>(c.made)) << c.name;
    EXPECT_EQ(moved.lost, c.lost) << c.name;
    EXPECT_NEAR(time.now() - before, c.paused, 1e-9) << c.name;
    // The limit lies below 99.5, the least that any confirmed case carries.
    if (c.confirmed) EXPECT_GT(moved.amount, 99) << c.name;
  }
}

// The rules a caller states beside the tries and the share: the whole amount
// at places, what a lost answer does, a baseline given as none (or 0) and read
// again after each pause, the amount cut to it, and how a stop ends the tries.
TEST_F(OneClickAccountsTest, EachMoveRuleDecidesWhatConfirmsAndWhenTheTriesEnd) {
  // Starts each rule set from three tries a second apart and changes the named fields alone, so a
  // case's result comes from the rule it is about.
  const auto rules = [](auto change) {
    money::MoveRules made{.attempts = 3, .pause = 1};
    change(made);
    return made;
  };
  // The measured move must equal the amount once rounded to two places. Of 100, a share of 0.9999
  // moves 99.99 and fails, while 0.99999 moves 99.999, which rounds to 100.00 and confirms.
  const money::MoveRules whole = rules([](money::MoveRules& r) { r.whole_at_places = 2; });
  // One lost answer that the reading does not confirm is the end, even with tries left, so the
  // scripted yes behind it is not reached.
  const money::MoveRules lost_ends = rules([](money::MoveRules& r) { r.lost = money::LostAnswer::ends; });
  // The opposite choice: the move is asked again after a lost answer even when the account cannot
  // be read, which accepts that the first try may have arrived.
  const money::MoveRules lost_tried = rules([](money::MoveRules& r) { r.lost = money::LostAnswer::tried_again; });
  // The baseline is taken afresh after each pause. If a refused first try did move 100, the next
  // baseline is 900 and not 1000; a second try that moves nothing then reads as no move, where the
  // old baseline would have shown a fall of 100.
  const money::MoveRules rereads = rules([](money::MoveRules& r) {
    r.rereads_baseline = true;
    r.lost = money::LostAnswer::ends;
  });
  // Asks for no more than the baseline shows: 100 wanted with 60 there becomes a move of 60.
  const money::MoveRules caps = rules([](money::MoveRules& r) { r.caps_to_baseline = true; });
  // With no baseline for the first try there is nothing to cut to, so 100 is asked. After the
  // pause the total reads 50 and the second try asks for 50.
  const money::MoveRules rereads_caps = rules([](money::MoveRules& r) {
    r.rereads_baseline = true;
    r.caps_to_baseline = true;
  });
  // A baseline of 0 normally counts as unknown. With this rule it is a real starting point for a
  // move into the read account, so a rise from 0 to 100 confirms it. For a move out of the
  // account, 0 still confirms nothing.
  const money::MoveRules empty_inflow = rules([](money::MoveRules& r) {
    r.rereads_baseline = true;
    r.lost = money::LostAnswer::ends;
    r.empty_inflow_counts = true;
  });
  struct Case {
    std::string name;
    money::MoveRules rules;
    std::vector<ScriptedAccounts::Try> tries;
    // Given as 0 it differs from none: the cases use it for an account known to be empty as well
    // as for a baseline that cannot be measured against.
    std::optional<double> before = std::nullopt;  // the baseline handed in (none: per the rules)
    std::optional<double> spot_total = 1000;      // the spot total before the move
    bool unreadable = false;                      // every reading from the first try on fails
    bool stop_asked = false;                      // a stop is asked during the first try, the run flag kept
    bool into_spot = false;                       // the move goes into the read account (else out of it)
    bool confirmed = false;
    // The amount expected at each try, in order. Its length is also the expected number of
    // attempts, and its last entry the amount the result has to report.
    std::vector<double> asked = {};
    bool lost = false;
    // True when a stop cut the tries short, and false when they were simply used up; both leave
    // the move unconfirmed.
    bool stopped = false;
  };
  using Tries = std::vector<ScriptedAccounts::Try>;
  // In the cases where a second entry says yes behind a first try that should settle the matter,
  // the yes is bait: asking again would show up as an extra amount in `asked`.
  const std::vector<Case> cases = {
      {.name = "whole at places: a hundredth short is no move", .rules = whole,
       .tries = {{Reply::no, 0.9999}, {Reply::no, 0}, {Reply::no, 0}}, .asked = {100, 100, 100}},
      {.name = "whole at places: short by less than half a hundredth moved", .rules = whole,
       .tries = {{Reply::no, 0.99999}}, .confirmed = true, .asked = {100}},
      {.name = "a lost answer the reading does not confirm ends the tries", .rules = lost_ends,
       .tries = {{Reply::lost, 0}, {Reply::yes, 1}}, .asked = {100}, .lost = true},
      {.name = "a lost answer is tried again, even unread", .rules = lost_tried,
       .tries = {{Reply::lost, 0}, {Reply::yes, 1}}, .unreadable = true, .confirmed = true, .asked = {100, 100}},
      {.name = "no baseline given: the first try cannot be confirmed", .rules = rereads,
       .tries = {{Reply::lost, 1}, {Reply::yes, 1}}, .asked = {100}, .lost = true},
      {.name = "the baseline read after the pause is what later tries are measured on", .rules = rereads,
       .tries = {{Reply::no, 1}, {Reply::no, 0}, {Reply::no, 0}}, .asked = {100, 100, 100}},
      {.name = "a baseline of 0 confirms nothing and is read again", .rules = rereads,
       .tries = {{Reply::no, 0}, {Reply::no, 1}}, .before = 0.0, .confirmed = true, .asked = {100, 100}},
      {.name = "into an empty account: a lost answer is measured from its 0", .rules = empty_inflow,
       .tries = {{Reply::lost, 1}, {Reply::yes, 1}}, .before = 0.0, .spot_total = 0.0, .into_spot = true,
       .confirmed = true, .asked = {100}, .lost = true},
      {.name = "into an empty account: a refusal that moved the money is not asked again", .rules = empty_inflow,
       .tries = {{Reply::no, 1}, {Reply::yes, 1}}, .before = 0.0, .spot_total = 0.0, .into_spot = true,
       .confirmed = true, .asked = {100}},
      {.name = "into an empty account without the rule: a lost answer stays unknown", .rules = rereads,
       .tries = {{Reply::lost, 1}, {Reply::yes, 1}}, .before = 0.0, .spot_total = 0.0, .into_spot = true,
       .asked = {100}, .lost = true},
      {.name = "out of an empty account the rule confirms nothing", .rules = empty_inflow,
       .tries = {{Reply::lost, 1}, {Reply::yes, 1}}, .before = 0.0, .asked = {100}, .lost = true},
      {.name = "a move out of the read account asks at most the baseline", .rules = caps,
       .tries = {{Reply::yes, 1}}, .before = 60.0, .confirmed = true, .asked = {60}},
      {.name = "cut to a baseline read again", .rules = rereads_caps, .tries = {{Reply::no, 0}, {Reply::yes, 1}},
       .spot_total = 50.0, .confirmed = true, .asked = {100, 50}},
      {.name = "a stop asked ends the tries while the run flag holds", .rules = money::MoveRules{.attempts = 10},
       .tries = Tries(10, {Reply::no, 0}), .stop_asked = true, .asked = {100}, .stopped = true},
      {.name = "tries spent while running: not stopped", .rules = money::MoveRules{.attempts = 2},
       .tries = {{Reply::no, 0}, {Reply::no, 0}}, .asked = {100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = hedge();
    // Set after hedge(), which made new accounts. The spot total is the reading these rules
    // measure by, so spot free can keep its default.
    accounts->spot_total = c.spot_total;
    accounts->tries.assign(c.tries.begin(), c.tries.end());
    accounts->on_try = [&made, a = accounts.get(), &c](int index) {
      // Asks for the stop through is_stopping and leaves run_state true, so the case shows that
      // either flag ends the tries.
      if (index == 0 && c.stop_asked) made->is_stopping = true;
      if (c.unreadable) a->spot_total.reset();
    };
    const money::Moved moved = move(*made, 100, c.rules, c.before, c.into_spot);
    EXPECT_EQ(moved.confirmed, c.confirmed);
    EXPECT_EQ(accounts->moves, c.asked);
    EXPECT_EQ(moved.attempts, static_cast<int>(c.asked.size()));
    // After a cut amount this is the amount of the last try, so 50 and not the 100 first wanted.
    if (!c.asked.empty()) EXPECT_DOUBLE_EQ(moved.asked, c.asked.back());
    EXPECT_EQ(moved.lost, c.lost);
    EXPECT_EQ(moved.stopped, c.stopped);
    // The move must not change the run flag itself, even when it ends because of a stop.
    EXPECT_TRUE(made->core.run_state);
  }
}

// Measures the move on the swap account's free margin in place of the spot total, and demands the
// whole amount. The refusing answer leaves that reading as the sole proof.
TEST_F(OneClickAccountsTest, TheSwapAccountsReadingConfirmsAMoveOutOfItByItsFall) {
  const auto made = hedge();
  accounts->swap_free = 250;
  auto roles = made->roles();
  // 59's rule: the whole amount within 1e-8.
  const money::MoveRules rule{1, 1, money::Reading::swap_margin_free, 1, 1e-8};
  // A share of 0.995 moves 248.75 of 250. The share rule of the earlier cases would accept it, but
  // here the missing 1.25 is far beyond the tolerance of 1e-8.
  for (const auto& [share, confirmed] : {std::pair{1.0, true}, std::pair{0.995, false}}) {
    // The first round empties the account, so the baseline of 250 has to be put back before the
    // second.
    accounts->swap_free = 250;
    accounts->tries = {{Reply::no, share}};
    money::Moved moved;
    run([&]() -> asio::awaitable<void> {
      money::Transfer transfer{roles.swap, roles.spot, "usdt", 250};
      moved = co_await money::move_funds(*made, *accounts, std::move(transfer), rule);
    }());
    EXPECT_EQ(moved.confirmed, confirmed) << share;
  }
}

// Covers the two ways a fresh hedge books its capital: split with the swap share moved, and all of
// it kept on spot.
TEST_F(OneClickAccountsTest, AFreshPreparationChecksEveryAccountThenSetsTheLeverageAndMovesTheSwapShare) {
  const auto made = hedge();
  ASSERT_TRUE(prepare(*made, money::SetUpRules{}));
  // The leverage set on the exchange is not the hedge's own figure: a swap leverage of 2 leads to
  // 4 here, and 3 leads to 5 in the OKX test below.
  EXPECT_EQ(accounts->leverages, (std::vector<double>{4}));
  EXPECT_EQ(accounts->moves, (std::vector<double>{333.33333333}));
  // Compared exactly, because the amount moved and the amount booked have to be the same rounded
  // number. The secondary gets the rest, so both add up to 1000.
  EXPECT_EQ(made->primary_figures.currency_init, 333.33333333);
  EXPECT_EQ(made->primary_figures.currency_now, 333.33333333);
  EXPECT_EQ(made->secondary_figures.currency_init, 666.66666667);
  EXPECT_EQ(made->version, "v2");
  EXPECT_EQ(made->stop_params, Json::object());
  EXPECT_TRUE(made->create_time);
  ASSERT_EQ(logs_of("adjustLeverage").size(), 1u);
  EXPECT_EQ(logs_of("adjustLeverage")[0]["params"], (Json{{"leverage", 4}}));
  EXPECT_EQ(logs_of("transfer").size(), 1u);

  // A class that keeps the investment on spot moves nothing and books it all there.
  const auto coin = hedge(true);
  money::SetUpRules all_on_spot;
  all_on_spot.splits = false;
  all_on_spot.moves_swap_share = false;
  all_on_spot.refuses_contract_coin = true;
  accounts->swap_total = 0.00001;  // one spot minimum: passes and is booked
  ASSERT_TRUE(prepare(*coin, all_on_spot));
  EXPECT_TRUE(accounts->moves.empty());
  EXPECT_EQ(coin->primary_figures.currency_init, 1000);
  EXPECT_EQ(coin->primary_figures.currency_now, 1000);
  EXPECT_EQ(coin->secondary_figures.currency_init, 0);
  // The coin already on the contract account is small enough to pass, but it is booked as the
  // starting coin and not dropped.
  EXPECT_EQ(coin->secondary_figures.coin_init, 0.00001);
}

// The figures are the last thing a preparation may write. If a refused one left them behind, the
// next start would take the hedge for a resumed one and skip the checks and the transfer.
TEST_F(OneClickAccountsTest, ARefusedPreparationWritesNoFigureAndSaysWhyInItsStopRecord) {
  struct Case {
    std::string name;
    // Gets the accounts and the rules, since some refusals apply only when a rule asks for them.
    std::function<void(ScriptedAccounts&, money::SetUpRules&)> arrange;
    Json stop_params;
    // The checks come before the transfer, so a refusal by a check asks for none; the two cases
    // about the transfer itself have asked for one.
    std::size_t moves;
  };
  const Json no_usdt{{"log_key", "spotBalanceNotEnough"}, {"log_type", "error"}, {"params", {{"name", "USDT"}}}};
  // The limits are met from just outside: 999.99 free for an investment of 1000, and 0.00002 of
  // the coin where one minimum, 0.00001, still passes. A reading that fails is refused like a
  // balance that is too small.
  const std::vector<Case> cases = {
      {"account check", [](ScriptedAccounts& a, money::SetUpRules&) { a.account_passes = false; },
       Json{{"log_key", "getPositionModeRetry"}, {"log_type", "error"}}, 0},
      {"spot short of the investment", [](ScriptedAccounts& a, money::SetUpRules&) { a.spot_free = 999.99; }, no_usdt,
       0},
      {"spot unreadable", [](ScriptedAccounts& a, money::SetUpRules&) { a.spot_free.reset(); }, no_usdt, 0},
      {"spot coin above one minimum", [](ScriptedAccounts& a, money::SetUpRules&) { a.spot_coin = 0.00002; },
       Json{{"log_key", "spotCoinBalanceHasPosition"}, {"log_type", "error"}, {"params", {{"name", "BTC"}}}}, 0},
      {"contract coin above one minimum",
       [](ScriptedAccounts& a, money::SetUpRules& r) {
         r.refuses_contract_coin = true;
         a.swap_total = 0.00002;
       },
       Json{{"log_key", "futureHasBalance"}, {"log_type", "error"}}, 0},
      {"a long on the swap", [](ScriptedAccounts& a, money::SetUpRules&) { a.long_size = 0.001; },
       Json{{"log_key", "futureHasPosition"}, {"log_type", "error"}}, 0},
      {"transfer refused", [](ScriptedAccounts& a, money::SetUpRules&) { a.tries = {{Reply::no, 0}}; },
       Json{{"log_key", "transferError"}, {"log_type", "error"}}, 1},
      {"transfer unanswered and not moved",
       [](ScriptedAccounts& a, money::SetUpRules&) { a.tries = {{Reply::lost, 0}}; },
       Json{{"log_key", "transferUnknown"},
            {"log_type", "error"},
            {"params", {{"number", 333.33333333}, {"currency", "USDT"}}}},
       1},
      {"an unexpected error",
       [](ScriptedAccounts& a, money::SetUpRules& r) {
         a.coin_read_raises = true;
         r.error_text = money::SET_UP_ERROR_WIDE_MSG;
       },
       Json{{"log_key", "processError"}, {"log_type", "processError"}}, 0},
  };
  for (const Case& c : cases) {
    // Has to come before arrange, because it creates the accounts that arrange changes.
    const auto made = hedge();
    money::SetUpRules rules;
    c.arrange(*accounts, rules);
    EXPECT_FALSE(prepare(*made, rules)) << c.name;
    // A copy, so that the params of an unexpected error can be dropped for the comparison without
    // touching the engine's record.
    Json stop_params = made->stop_params;
    // An error's text carries its trace after the message.
    if (c.stop_params["log_key"] == "processError") stop_params.erase("params");
    EXPECT_EQ(stop_params, c.stop_params) << c.name;
    EXPECT_EQ(accounts->moves.size(), c.moves) << c.name;
    // Holds for the transfer cases too: money that is refused or unaccounted for is not booked on
    // either leg.
    EXPECT_EQ(made->primary_figures.currency_init, 0) << c.name;
    EXPECT_EQ(made->secondary_figures.currency_init, 0) << c.name;
    EXPECT_FALSE(made->create_time) << c.name;
  }
  // The log lines gather over all cases, so a count of one also shows that the ordinary refusals
  // are not reported as unexpected errors.
  const std::vector<Json> errors = logs_of("processError");
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 tests whether the text starts with the message; the trace that follows
  // it may vary.
  EXPECT_EQ(errors[0]["params"]["error"].get<std::string>().rfind("the coin read broke", 0), 0u);
}

// The answer is lost after the whole 333.33333333 went across. The fall of the spot total confirms
// it, so the preparation succeeds and books the share as if it had been answered.
TEST_F(OneClickAccountsTest, AnUnansweredSetUpMoveThatArrivedIsTakenOnTheRereadAndNotMadeTwice) {
  const auto made = hedge();
  accounts->tries = {{Reply::lost, 1}};
  ASSERT_TRUE(prepare(*made, money::SetUpRules{}));
  EXPECT_EQ(accounts->moves.size(), 1u);
  EXPECT_EQ(made->primary_figures.currency_init, 333.33333333);
  EXPECT_EQ(made->stop_params, Json::object());
}

// Figures already booked mark a hedge as resumed. Its capital is in use, so the balance checks,
// the leverage and the transfer are skipped.
TEST_F(OneClickAccountsTest, AResumedHedgeOnlyPassesTheAccountCheckAndCloseOnlyWithNoShortLeftStops) {
  struct Case {
    std::string name;
    // Chooses what counts as booked. With it both shares must be there; without it the spot share
    // alone is enough, as for a hedge that keeps its whole investment on spot.
    bool needs_both;
    double primary_init, secondary_init;
    bool close_only;
    // Here 0 and none differ. A short known to be 0 leaves a close-only hedge nothing to close, so
    // it does not start; a short that could not be read proves nothing, so it goes on.
    std::optional<double> short_size;
    bool ready;
  };
  for (const Case& c : {
           Case{"both shares", true, 250, 750, false, 0, true},
           Case{"the spot share alone", false, 0, 1000, true, 0.5, true},
           Case{"close-only with the short closed", false, 0, 1000, true, 0, false},
           Case{"close-only with the short unread", false, 0, 1000, true, std::nullopt, true},
       }) {
    const auto made = hedge();
    made->primary_figures.currency_init = c.primary_init;
    made->secondary_figures.currency_init = c.secondary_init;
    made->is_only_close = c.close_only;
    accounts->short_size = c.short_size;
    // Shows that the balance check is really skipped: with nothing free, a fresh preparation would
    // be refused.
    accounts->spot_free = 0;  // would refuse a fresh preparation
    money::SetUpRules rules;
    rules.resume_needs_both = c.needs_both;
    rules.resumed_close_only_needs_short = !c.needs_both;
    EXPECT_EQ(prepare(*made, rules), c.ready) << c.name;
    EXPECT_TRUE(accounts->moves.empty()) << c.name;
    EXPECT_TRUE(accounts->leverages.empty()) << c.name;
    // Holds for the case that is not ready as well: a close-only hedge with nothing left to close
    // ends without an error in its record.
    EXPECT_EQ(made->stop_params, Json::object()) << c.name;
  }
}

// Adds a hedge that is finished but still has its figures, the state in which funds go back to
// spot.
class ReturnFundsTest : public OneClickAccountsTest {
 protected:
  // A hedge after its close-and-exit: the swap flat with 250 USDT booked on it.
  std::shared_ptr<ProbeEngine> wound_down() {
    const auto made = hedge();
    made->primary_figures.currency_init = 250;
    made->primary_figures.currency_now = 250;
    made->secondary_figures.currency_init = 750;
    made->secondary_figures.currency_now = 750;
    // Income and creation time are given values other than 0, so that a reset of them can be seen.
    made->total_income = 3;
    made->create_time = 1699990000000;
    // More than the 250 booked, as an account may hold after trading. It is also the baseline from
    // which a return to spot is measured when the answer is no or lost.
    accounts->swap_free = 262.5;
    return made;
  }
};

// Clearing the figures forgets where the money is, so two things must be known first: the swap is
// flat by a fresh reading and by the books, and the money has left it. If either is in doubt the
// figures stay for a later attempt.
TEST_F(ReturnFundsTest, TheFiguresResetOnlyOnAFreshFlatReadAndAConfirmedMove) {
  struct Case {
    std::string name;
    std::function<void(ProbeEngine&, ScriptedAccounts&)> arrange;
    bool moves_funds;
    std::size_t moves;
    bool reset;
    // How many lines about an unconfirmed move the case adds. A refusal that the reading does not
    // confirm is reported in the same way as a lost answer.
    std::size_t unknown_lines;
  };
  // An unreadable short blocks the return just as an open one does, which is the opposite of the
  // resumed close-only check above. With nothing to move, a flat swap is enough for the reset and
  // a short still prevents it.
  const std::vector<Case> cases = {
      {"answered", [](ProbeEngine&, ScriptedAccounts&) {}, true, 1, true, 0},
      {"refused but arrived", [](ProbeEngine&, ScriptedAccounts& a) { a.tries = {{Reply::no, 1}}; }, true, 1, true, 0},
      {"refused", [](ProbeEngine&, ScriptedAccounts& a) { a.tries = {{Reply::no, 0}}; }, true, 1, false, 1},
      {"unanswered", [](ProbeEngine&, ScriptedAccounts& a) { a.tries = {{Reply::lost, 0}}; }, true, 1, false, 1},
      {"a short left", [](ProbeEngine&, ScriptedAccounts& a) { a.short_size = 0.01; }, true, 0, false, 0},
      {"the short unread", [](ProbeEngine&, ScriptedAccounts& a) { a.short_size.reset(); }, true, 0, false, 0},
      {"an open sheet booked", [](ProbeEngine& m, ScriptedAccounts&) { m.primary_figures.open_sheet = 1; }, true, 0,
       false, 0},
      {"nothing to move, flat", [](ProbeEngine&, ScriptedAccounts&) {}, false, 0, true, 0},
      {"nothing to move, a short left", [](ProbeEngine&, ScriptedAccounts& a) { a.short_size = 0.01; }, false, 0,
       false, 0},
  };
  for (const Case& c : cases) {
    const auto made = wound_down();
    c.arrange(*made, *accounts);
    // The log keeps the lines of earlier cases, so the difference is counted.
    const std::size_t unknown_before = logs_of("transferUnknown").size();
    run(money::return_funds(*made, *accounts, money::ReturnRules{c.moves_funds, {}}));
    EXPECT_EQ(accounts->moves.size(), c.moves) << c.name;
    // A reset has to clear both legs, the creation time and the income together; one of them left
    // over counts as not reset.
    const bool reset = made->primary_figures.currency_now == 0 && made->secondary_figures.currency_init == 0 &&
                       !made->create_time && made->total_income == 0;
    EXPECT_EQ(reset, c.reset) << c.name;
    if (!c.reset) EXPECT_EQ(made->primary_figures.currency_now, 250) << c.name;
    EXPECT_EQ(logs_of("transferUnknown").size() - unknown_before, c.unknown_lines) << c.name;
  }
  // An unreadable swap account is an error of the step: told, figures kept.
  const auto unread = wound_down();
  // Without this balance the step cannot tell how much to move. It reports an error and returns
  // normally, so run does not throw.
  accounts->swap_free.reset();
  run(money::return_funds(*unread, *accounts, money::ReturnRules{}));
  EXPECT_EQ(unread->primary_figures.currency_now, 250);
  // A total over the whole test, so it also shows that none of the cases above ended in an
  // unexpected error.
  EXPECT_EQ(logs_of("processError").size(), 1u);
}

// The planned shares and the money really on each leg are kept apart: currency_init follows the
// new total at once, while currency_now follows where the addition is known to be.
TEST_F(OneClickAccountsTest, ARaiseMovesTheSwapShareOfTheAdditionAndBooksItThereOnceConfirmed) {
  struct Case {
    std::string name;
    bool low;
    ScriptedAccounts::Try reply;
    // If the move is not confirmed the whole addition is still on spot: 750 + 100 = 850, with the
    // swap at 250. Once it is confirmed, 25 of it is on the swap: 825 and 275.
    double spot_now, swap_now;
  };
  // Investment 1000 at swap leverage 3 raised by 100: 25 goes to the swap account.
  for (const Case& c : {
           Case{"answered, high", false, {Reply::yes, 1}, 825, 275},
           Case{"answered, low", true, {Reply::yes, 1}, 825, 275},
           Case{"refused but the spot total fell", false, {Reply::no, 1}, 825, 275},
           Case{"refused", false, {Reply::no, 0}, 850, 250},
       }) {
    const auto made = hedge(c.low);
    made->roles().swap_leverage = 3;
    made->total_open_trade = 1000;
    // Only the current amounts are set and the initial ones are left at 0. The 275 and 825
    // expected below therefore come from splitting the new total of 1100, not from adding to an
    // old share.
    made->roles().swap_figures.currency_now = 250;
    made->roles().spot_figures.currency_now = 750;
    accounts->tries = {c.reply};
    money::RaiseRules rules;
    // Takes the spot total as the baseline before the move, which lets a refused transfer be
    // confirmed by its fall. It also means that the raise is refused when the total cannot be
    // read.
    rules.reads_total = true;
    rules.moves_share = true;
    run(money::raise_investment(*made, *accounts, 100, rules));
    EXPECT_EQ(accounts->moves, (std::vector<double>{25})) << c.name;
    // The investment grows by the full 100 even when the transfer is refused, since the money is
    // the hedge's wherever it lies.
    EXPECT_EQ(made->total_open_trade, 1100) << c.name;
    EXPECT_EQ(made->roles().swap_figures.currency_init, 275) << c.name;
    EXPECT_EQ(made->roles().spot_figures.currency_init, 825) << c.name;
    EXPECT_EQ(made->roles().spot_figures.currency_now, c.spot_now) << c.name;
    EXPECT_EQ(made->roles().swap_figures.currency_now, c.swap_now) << c.name;
  }

  // Refusals raise before anything is written or moved.
  struct Refusal {
    std::string name;
    std::function<void(ScriptedAccounts&)> arrange;
    double change;
    std::string log_key;
    int code;
  };
  for (const Refusal& r : {
           Refusal{"past the cap", [](ScriptedAccounts&) {}, 1000000, "total_trade_error", 10018},
           Refusal{"spot total unread", [](ScriptedAccounts& a) { a.spot_total.reset(); }, 100, "addAssetsError",
                   10028},
           Refusal{"spot short", [](ScriptedAccounts& a) { a.spot_free = 99; }, 100, "spotBalanceNotEnough", 304},
       }) {
    const auto made = hedge();
    made->total_open_trade = 1000;
    // The cap applies to the sum: 1000 invested plus 1000000 goes past it, though the addition
    // alone would not.
    made->max_total_trade = 1000000;
    r.arrange(*accounts);
    money::RaiseRules rules;
    rules.reads_total = true;
    rules.moves_share = true;
    // The raise reports a refusal by throwing, unlike the preparation, which returns false and
    // leaves a stop record. The helper hands back the exception for its key and code to be
    // checked.
    const auto refused = refusal_of(money::raise_investment(*made, *accounts, r.change, rules));
    EXPECT_EQ(refused.get_log_key(), r.log_key) << r.name;
    EXPECT_EQ(refused.get_code(), Json(r.code)) << r.name;
    EXPECT_TRUE(accounts->moves.empty()) << r.name;
    // Checked with the moves above: a refusal comes before the first write, so the raise can
    // simply be asked again.
    EXPECT_EQ(made->total_open_trade, 1000) << r.name;
  }
}

// Without a transfer the free quote on spot must cover the addition and the money that is booked
// but not yet opened, or the raise would count the same USDT twice.
TEST_F(OneClickAccountsTest, ARaiseThatMovesNothingBooksTheAdditionOnSpotAgainstTheFreeQuoteItNeeds) {
  struct Case {
    std::string name;
    // Set where both legs draw on one account: the swap's unopened money then lies in the same
    // free quote and has to be covered too.
    bool splits, counts_both_legs;
    double free;
    bool refused;
    double swap_init, spot_init, spot_now;
  };
  // Swap leverage 3, 1000 invested (250 on the swap, 750 on spot, 700 of it
  // opened), raised by 100.
  for (const Case& c : {
           Case{"all on spot", false, false, 150, false, 250, 850, 850},
           Case{"all on spot, short of it", false, false, 149.99, true, 250, 750, 750},
           Case{"split, one account: both legs' unopened money", true, true, 400, false, 275, 825, 850},
           Case{"split, one account, short of it", true, true, 399.99, true, 250, 750, 750},
       }) {
    const auto made = hedge();
    made->roles().swap_leverage = 3;
    made->total_open_trade = 1000;
    auto roles = made->roles();
    roles.swap_figures.currency_init = 250;
    roles.swap_figures.currency_now = 250;
    roles.spot_figures.currency_init = 750;
    roles.spot_figures.currency_now = 750;
    // Leaves 750 - 700 = 50 unopened on spot, so 50 + 100 = 150 must be free. Counting both legs
    // adds the swap's 250 and makes it 400. The cases at 149.99 and 399.99 fall just short.
    roles.spot_figures.open_currency = 700;
    accounts->spot_free = c.free;
    money::RaiseRules rules;
    rules.splits = c.splits;
    rules.counts_both_legs = c.counts_both_legs;
    rules.rounding = money::Rounding::half_up;
    if (c.refused) {
      EXPECT_EQ(refusal_of(money::raise_investment(*made, *accounts, 100, rules)).get_log_key(),
                "spotBalanceNotEnough")
          << c.name;
    } else {
      run(money::raise_investment(*made, *accounts, 100, rules));
    }
    EXPECT_EQ(made->total_open_trade, c.refused ? 1000 : 1100) << c.name;
    EXPECT_EQ(roles.swap_figures.currency_init, c.swap_init) << c.name;
    EXPECT_EQ(roles.spot_figures.currency_init, c.spot_init) << c.name;
    // The whole addition lands here even when the planned shares are split as 275 and 825, because
    // no money was moved to the swap.
    EXPECT_EQ(roles.spot_figures.currency_now, c.spot_now) << c.name;
    EXPECT_EQ(roles.swap_figures.currency_now, 250) << c.name;
    EXPECT_TRUE(accounts->moves.empty()) << c.name;
  }
}

// ---- over the first-generation legs on the simulated exchange ----

using dao_v2::strategy::common::one_click_first_gen::FirstGenOneClick;
using dao_v2::strategy::common::one_click_first_gen_accounts::FirstGenAccounts;
using dao_v2::strategy::common::one_click_hedge::ExchangePolicy;
using support::first_gen_hedge_fixture::KEY;

// A first-generation one-click hedge whose books are the test's; its swap
// leg reads as cross margin already.
using Bare = support::funding_engine_fixture::Probe<FirstGenOneClick>;

// Runs the same preparation through real first-generation legs, so the transfers, balances and
// leverage are those the simulated exchange holds and not scripted answers.
class FirstGenAccountsTest : public support::first_gen_hedge_fixture::FirstGenHedgeFixture {
 protected:
  static constexpr const char* OKX_SPOT = "btc_usdt:okex";
  static constexpr const char* OKX_SWAP = "btc_usdt_swap:okex";

  void SetUp() override {
    FirstGenHedgeFixture::SetUp();
    sim.add_pair(support::okex_pair("btc"));
    sim.add_pair(support::okex_pair("btc", "swap"));
    // Balances last set are what the next hedge starts from, so a test that runs several cases
    // calls this again before each.
    fresh_accounts();
  }
  void TearDown() override {
    // The legs' order objects are closed before the base fixture takes down what they run on.
    close_legs();
    FirstGenHedgeFixture::TearDown();
  }
  // 1000 USDT on spot, no coin, nothing on the futures wallet.
  void fresh_accounts() {
    sim.set_balance("USDT", 1000, KEY);
    sim.set_balance("BTC", 0, KEY);
    sim.set_futures_balance("USDT", 0, KEY);
  }
  void close_legs() {
    // No hedge exists yet at the first call of ready(), or when a test ends before making one.
    if (!made) return;
    for (HedgeLeg* leg : {&made->primary, &made->secondary}) {
      if (leg->order) leg->order->close();
    }
  }
  std::shared_ptr<void> kept_alive() const override { return made; }

  // The perpetual sold as the primary leg at swap leverage `leverage`.
  std::shared_ptr<Bare> ready(const char* market, const char* swap, const char* spot, double leverage) {
    // The previous hedge's orders are closed before the pointer to it is replaced below;
    // afterwards nothing here could reach them.
    close_legs();
    made = std::make_shared<Bare>(
        Json{{"open_ratio", 0.001},
             {"close_ratio", -0.001},
             {"open_fund_ratio", 0.0001},
             {"close_fund_ratio", 0},
             {"trade", 200},
             {"total_trade", 1000},
             {"primary", Json{{"identifier", swap}, {"api_key_id", KEY}, {"side", "ask"}}},
             {"secondary", Json{{"identifier", spot}, {"api_key_id", KEY}, {"side", "bid"}}}},
        runner, market);
    // Set before init, so the channel is in place by the time the engine starts up.
    made->conn_dao = channel;
    run(made->init());
    // Set after init, so that the test's leverage is the one the preparation finds.
    made->roles().swap_leverage = leverage;
    return made;
  }
  bool prepare(ExchangePolicy::Account account, const money::SetUpRules& rules) {
    // Lives on the stack and is used by the coroutine through a reference, which works because run
    // finishes the coroutine before this function returns.
    FirstGenAccounts accounts(account);
    bool ready = false;
    run([&]() -> asio::awaitable<void> { ready = co_await money::prepare_accounts(*made, accounts, rules); }());
    return ready;
  }
  std::shared_ptr<Bare> made;
};

TEST_F(FirstGenAccountsTest, OnBinanceTheSwapShareMovesToTheFuturesWalletAndALostAnswerIsTakenOnTheReread) {
  struct Case {
    std::string name;
    std::optional<support::SimFault> fault;
    bool ready;
  };
  for (const Case& c : {Case{"answered", std::nullopt, true}, Case{"answer lost", support::SimFault::no_answer, true},
                        Case{"refused", support::SimFault::refused, false}}) {
    // The case before may have moved 333.33333333 to the futures wallet. Without a new start spot
    // would be short of the 1000 needed and the preparation would be refused for the wrong reason.
    fresh_accounts();
    ready("binance", support::first_gen_hedge_fixture::SWAP, support::first_gen_hedge_fixture::SPOT, 2);
    // The simulator keeps the requests of earlier cases, so each case is measured from this count.
    const std::size_t asked = sim.requests("transfer").size();
    if (c.fault) {
      support::SimFailure failure;
      failure.fault = *c.fault;
      // Limits the fault to the transfer, so the balance reading that follows still works and can
      // settle a lost answer.
      failure.operation = "transfer";
      sim.inject(failure);
    }
    EXPECT_EQ(prepare(ExchangePolicy::Account::cross_margin, money::SetUpRules{}), c.ready) << c.name;
    // One request whatever the answer: a set-up transfer is not repeated, and a lost answer is
    // settled by reading the account.
    EXPECT_EQ(sim.requests("transfer").size() - asked, 1u) << c.name << ": asked once";
    EXPECT_EQ(sim.leverage(support::first_gen_hedge_fixture::SWAP, KEY), 4) << c.name;
    if (c.ready) {
      // The balances come from the exchange's own arithmetic and are compared with a tolerance;
      // the booked figures below are the rounded numbers and must match exactly.
      EXPECT_NEAR(sim.margin("USDT", KEY).wallet, 333.33333333, 1e-9) << c.name;
      EXPECT_NEAR(sim.balance("USDT", KEY).total, 666.66666667, 1e-9) << c.name;
      EXPECT_EQ(made->primary_figures.currency_init, 333.33333333) << c.name;
      EXPECT_EQ(made->secondary_figures.currency_init, 666.66666667) << c.name;
      EXPECT_EQ(made->stop_params, Json::object()) << c.name;
    } else {
      EXPECT_EQ(sim.margin("USDT", KEY).wallet, 0) << c.name;
      EXPECT_EQ(made->primary_figures.currency_init, 0) << c.name;
      EXPECT_EQ(made->stop_params["log_type"], "error") << c.name << made->stop_params.dump();
      // A refusal whose money did not move is a known outcome. The count covers the earlier cases
      // too, so the lost answer that was confirmed left no such line either.
      EXPECT_EQ(logs_of("transferUnknown").size(), 0u) << c.name;
    }
  }
}

TEST_F(FirstGenAccountsTest, OnOkxNothingMovesAndASimpleAccountModeRefuses) {
  money::SetUpRules okx;
  okx.switches_to_cross = false;
  // The split is still booked on both legs, but no transfer is sent.
  okx.moves_swap_share = false;
  okx.rounding = money::Rounding::half_up;
  okx.position_line_on_primary = true;
  // Level 2 passes the account check; the same hedge is refused further down at level 1.
  sim.set_account_level(2, KEY);
  ready("okex", OKX_SWAP, OKX_SPOT, 3);
  ASSERT_TRUE(prepare(ExchangePolicy::Account::account_mode, okx)) << made->stop_params.dump();
  EXPECT_TRUE(sim.requests("transfer").empty());
  EXPECT_EQ(sim.leverage(OKX_SWAP, KEY), 5);
  ASSERT_EQ(logs_of("adjustLeverage").size(), 1u);
  EXPECT_EQ(logs_of("adjustLeverage")[0]["params"], (Json{{"leverage", 5}}));
  // At swap leverage 3 the swap gets 1000 * 1 / (3 + 1) = 250 and spot the other 750.
  EXPECT_EQ(made->primary_figures.currency_init, 250);
  EXPECT_EQ(made->secondary_figures.currency_init, 750);

  // With its figures still booked the hedge would count as resumed. Clearing them makes the second
  // call a fresh preparation, and lets the last check show that a refusal books nothing.
  made->primary_figures = {};
  made->secondary_figures = {};
  sim.set_account_level(1, KEY);
  EXPECT_FALSE(prepare(ExchangePolicy::Account::account_mode, okx));
  EXPECT_EQ(made->stop_params["log_key"], "okAccountModeError");
  EXPECT_EQ(made->primary_figures.currency_init, 0);
}

}  // namespace
