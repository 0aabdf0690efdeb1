#include "strategy/runner_package.h"

#include "strategy/arb_strategy.h"
#include "strategy/auto_one_strategy.h"
#include "strategy/customize_strategy.h"
#include "strategy/dca_strategy.h"
#include "strategy/draw_strategy.h"
#include "strategy/follow_strategy.h"
#include "strategy/global_position_stop_multi_strategy.h"
#include "strategy/global_position_stop_strategy.h"
#include "strategy/grab_open_strategy.h"
#include "strategy/grid_strategy.h"
#include "strategy/hedged_strategy.h"
#include "strategy/iceberg_strategy.h"
#include "strategy/ieo_strategy.h"
#include "strategy/impl_registry.h"
#include "strategy/multi_dca_strategy.h"
#include "strategy/order_monitor_multi_strategy.h"
#include "strategy/order_monitor_strategy.h"
#include "strategy/profession_maker_order.h"
#include "strategy/signal_multi_strategy.h"
#include "strategy/signal_order_strategy.h"
#include "strategy/split_multi_strategy.h"
#include "strategy/split_strategy.h"
#include "strategy/spread_strategy.h"
#include "strategy/stop_order_multi_strategy.h"
#include "strategy/stop_order_strategy.h"
#include "strategy/three_strategy.h"
#include "strategy/timed_close_strategy.h"
#include "strategy/tri_arb_strategy.h"
#include "strategy/twap_strategy.h"

namespace strategy::runner_package {

namespace {

using strategy_base::ChannelPtr;
using strategy_base::RunnerMaster;
using strategy_base::RunnerPtr;

template <class Runner>
RunnerPtr make(ChannelPtr conn_dao, lib::Json strategy_id, std::string strategy_type, lib::Json params,
               std::shared_ptr<RunnerMaster> master) {
  return std::make_shared<Runner>(std::move(conn_dao), std::move(strategy_id), std::move(strategy_type),
                                  std::move(params), master);
}

}  // namespace

const std::array<RunnerClass, 28> RUNNER_CLASSES{{
    {"ThreeStrategy", "3step", make<three_strategy::ThreeStrategy>},
    {"StopOrderStrategy", "stop_order", make<stop_order_strategy::StopOrderStrategy>},
    {"AutoOneStrategy", "auto_one", make<auto_one_strategy::AutoOneStrategy>},
    {"ProfessionMakerOrder", "profession_maker_order", make<profession_maker_order::ProfessionMakerOrder>},
    {"SplitStrategy", "split_order", make<split_strategy::SplitStrategy>},
    {"SplitMultiStrategy", "splitMulti", make<split_multi_strategy::SplitMultiStrategy>},
    {"GrabOpenStrategy", "grab_open", make<grab_open_strategy::GrabOpenStrategy>},
    {"GridStrategy", "gridOpen", make<grid_strategy::GridStrategy>},
    {"HedgedStrategy", "hedgedGrid", make<hedged_strategy::HedgedStrategy>},
    {"DrawStrategy", "draw", make<draw_strategy::DrawStrategy>},
    {"SpreadStrategy", "spread", make<spread_strategy::SpreadStrategy>},
    {"CustomizeStrategy", "customize", make<customize_strategy::CustomizeStrategy>},
    {"DcaStrategy", "dca", make<dca_strategy::DcaStrategy>},
    {"FollowStrategy", "follow", make<follow_strategy::FollowStrategy>},
    {"IeoStrategy", "ieo", make<ieo_strategy::IeoStrategy>},
    {"MultiDcaStrategy", "multiDca", make<multi_dca_strategy::MultiDcaStrategy>},
    {"IcebergStrategy", "iceberg", make<iceberg_strategy::IcebergStrategy>},
    {"TwapStrategy", "twap", make<twap_strategy::TwapStrategy>},
    {"ArbStrategy", "arb", make<arb_strategy::ArbStrategy>},
    {"TriArbStrategy", "triArb", make<tri_arb_strategy::TriArbStrategy>},
    {"GlobalPositionStopStrategy", "globalPositionStop",
     make<global_position_stop_strategy::GlobalPositionStopStrategy>},
    {"GlobalPositionStopMultiStrategy", "globalPositionStopMulti",
     make<global_position_stop_multi_strategy::GlobalPositionStopMultiStrategy>},
    {"TimedCloseStrategy", "timedClose", make<timed_close_strategy::TimedCloseStrategy>},
    {"OrderMonitorStrategy", "orderMonitor", make<order_monitor_strategy::OrderMonitorStrategy>},
    {"OrderMonitorMultiStrategy", "orderMonitorMulti",
     make<order_monitor_multi_strategy::OrderMonitorMultiStrategy>},
    {"SignalOrderStrategy", "signal_order", make<signal_order_strategy::SignalOrderStrategy>},
    {"SignalMultiStrategy", "signal_multi", make<signal_multi_strategy::SignalMultiStrategy>},
    {"StopOrderMultiStrategy", "stopOrderMulti", make<stop_order_multi_strategy::StopOrderMultiStrategy>},
}};

const RunnerClass* find_class(std::string_view class_name) {
  for (const RunnerClass& row : RUNNER_CLASSES) {
    if (row.class_name == class_name) return &row;
  }
  return nullptr;
}

void register_runners(strategy_base::RunnerRegistry& registry) {
  for (const RunnerClass& row : RUNNER_CLASSES) {
    if (row.construct) {
      registry.add(row.strategy_type, row.construct);
      continue;
    }
    registry.add(row.strategy_type, [](ChannelPtr, lib::Json, std::string, lib::Json,
                                       std::shared_ptr<RunnerMaster>) -> RunnerPtr {
      throw impl_registry::not_support_method();
    });
  }
}

}  // namespace strategy::runner_package
