// One-click funding hedges in one engine against spot grids in another
// (bench/hedge_runs.h). Every hedge is the Binance USDT-margined one-click
// hedge the "auto_one" runner builds, each on a coin of its own (the runner
// holds one per key and coin): a perpetual selling (the primary leg)
// against its spot pair buying (the secondary), so the engine watches two
// books per hedge and each pass sends its "autoRatio" frame. The opening
// threshold (the perpetual 50 % above spot) is never met.
//
//   build/bench/one_click_hedge_bench           # 100 hedges on 200 pairs and 200 grids, about four minutes
//   build/bench/one_click_hedge_bench --quick   # 20 hedges and 20 grids, 20 s phases, about a minute
//   options: --hedges=N --grids=N --levels=N --rate=R --seconds=S --quick --no-log
#include "hedge_runs.h"

namespace {

// Both legs at the taker price; a funding rate above 0.01 % would open.
lib::Json creation(const bench::HedgeKind& kind, int index, const std::string& strategy_id) {
  const lib::Json over{{"price_type", "over"}};
  return bench::hedge_creation("auto_one", strategy_id,
                               bench::hedge_leg(bench::SimEngine::perpetual_of(index), "ask", over),
                               bench::hedge_leg(bench::SimEngine::identifier_of(index), "bid", over), kind.one_trade,
                               kind.total_trade, {{"open_fund_ratio", 0.0001}, {"close_fund_ratio", -0.01}});
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_hedge_bench({.bench = "one-click hedge bench",
                                 .title = "Binance USDT-margined one-click funding hedges",
                                 .usage = "one_click_hedge_bench",
                                 .hedges = 100,
                                 .quick_hedges = 20,
                                 .ratio_method = "autoRatio",
                                 .swap_leverage = 3,
                                 .creation = creation},
                                argc, argv);
}
