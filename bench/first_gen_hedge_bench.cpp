// First-generation spot-against-contract hedges in one engine against spot
// grids in another (bench/hedge_runs.h). Every hedge is the positive USDT
// hedge the "3step" runner builds for a spot pair and its USDT-margined
// perpetual: the perpetual selling (the primary leg) against its spot pair
// buying (the secondary), both on the one key's spot and futures wallets,
// so the engine watches two books per hedge. The opening threshold (the
// perpetual 50 % above spot) is never met.
//
//   build/bench/first_gen_hedge_bench           # 1000 hedges on 2000 pairs and 200 grids, about four minutes
//   build/bench/first_gen_hedge_bench --quick   # 50 hedges and 20 grids, 20 s phases, about a minute
//   options: --hedges=N --grids=N --levels=N --rate=R --seconds=S --quick --no-log
#include "hedge_runs.h"

namespace {

// The budget is the sum of both legs'.
lib::Json creation(const bench::HedgeKind& kind, int index, const std::string& strategy_id) {
  const lib::Json swap = bench::hedge_leg(
      bench::SimEngine::perpetual_of(index), "ask",
      {{"price_type", "market"}, {"leverage", kind.swap_leverage}, {"total_trade", kind.total_trade}});
  const lib::Json spot = bench::hedge_leg(bench::SimEngine::identifier_of(index), "bid",
                                          {{"price_type", "market"}, {"leverage", 1}, {"total_trade", kind.total_trade}});
  return bench::hedge_creation("3step", strategy_id, swap, spot, kind.one_trade, kind.total_trade * 2);
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_hedge_bench({.bench = "first-generation hedge bench",
                                 .title = "positive USDT spot-against-perpetual hedges",
                                 .usage = "first_gen_hedge_bench",
                                 .creation = creation},
                                argc, argv);
}
