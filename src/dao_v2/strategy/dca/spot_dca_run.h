// The run of the spot DCA as the runtime's tables: what one call of start
// keeps beside them.
#pragma once

#include <string>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/json.h"

namespace dao_v2::strategy::dca::spot_dca {

struct SpotDCA::DcaRun {
  Json params;
  // A stop-only start: no start answer, straight to the close-out.
  bool init_and_stop = false;
  // This call runs the strategy (another run owned it otherwise).
  bool owns = false;
  // The run became an error stop.
  bool failed = false;
  // The close report was tried: a failure after it changes nothing the runner hears.
  bool reported = false;
  runtime::run_steps::Sequence sequence;
};

}  // namespace dao_v2::strategy::dca::spot_dca
