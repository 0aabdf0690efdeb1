// Margin-to-swap hedges in one engine against spot grids in another
// (bench/hedge_runs.h). Every hedge is the Binance reverse margin-to-swap
// hedge the "3step" runner builds: a spot pair of its own selling on the
// account's cross margin wallet (the primary leg) against that pair's
// USDT-margined perpetual buying (the secondary), so the engine watches two
// books per hedge. The opening threshold (the margin pair 50 % above the
// perpetual) is never met.
//
//   build/bench/hedge_bench           # 1000 hedges on 2000 pairs and 200 grids, about four minutes
//   build/bench/hedge_bench --quick   # 50 hedges and 20 grids, 20 s phases, about a minute
//   options: --hedges=N --grids=N --levels=N --rate=R --seconds=S --quick --no-log
#include "hedge_runs.h"

namespace {

lib::Json creation(const bench::HedgeKind& kind, int index, const std::string& strategy_id) {
  using bench::SimEngine;
  const lib::Json margin = bench::hedge_leg(
      SimEngine::identifier_of(index), "ask",
      {{"trade_type", "margin"}, {"price_type", "market"}, {"leverage", 1}, {"total_trade", kind.total_trade}});
  const lib::Json perpetual =
      bench::hedge_leg(SimEngine::perpetual_of(index), "bid",
                       {{"price_type", "market"}, {"leverage", kind.swap_leverage}, {"total_trade", kind.total_trade}});
  return bench::hedge_creation("3step", strategy_id, margin, perpetual, kind.one_trade, kind.total_trade);
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_hedge_bench({.bench = "hedge bench",
                                 .title = "margin-to-swap hedges",
                                 .usage = "hedge_bench",
                                 .margin = true,
                                 .creation = creation},
                                argc, argv);
}
