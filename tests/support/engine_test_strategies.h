// A scripted implementing class that only the test build of the engine
// registers, so that end-to-end tests can take a runner through its whole
// life in the real binary: start, pause, resume, stop and the failures. The
// shipped binary builds no such class.
//
// It is registered under the class name the dollar-cost averaging runner
// chooses for a spot pair, and serves only the commands whose parameters
// carry BEHAVIOUR_KEY; any other creation builds the engine's own class of
// that name. What an object does is read from the value under BEHAVIOUR_KEY:
//   "run"         runs until it is paused or stopped;
//   "fail_init"   its init refuses the parameter "amount" (10016);
//   "fail_start"  its run raises a plain error at once;
//   "error_stop"  reports its start, then ends by itself as a failure;
//   "dao_probe"   runs the data-access script under PROBE_KEY before its
//                 start report (tests/support/engine_test_dao_probe.h) and
//                 adds the results to that report under the same key.
// Every start report carries {"object": n, "starts": k}: n numbers the
// objects built in this process from 1, k counts the starts of that object.
#pragma once

#include <string_view>

namespace support::engine_test_strategies {

inline constexpr std::string_view BEHAVIOUR_KEY = "test_behaviour";
inline constexpr std::string_view RUN = "run";
inline constexpr std::string_view FAIL_INIT = "fail_init";
inline constexpr std::string_view FAIL_START = "fail_start";
inline constexpr std::string_view ERROR_STOP = "error_stop";
inline constexpr std::string_view DAO_PROBE = "dao_probe";
inline constexpr std::string_view PROBE_KEY = "probe";
// The status key and the message of the scripted failures.
inline constexpr std::string_view ERROR_STOP_KEY = "keyError";
inline constexpr std::string_view FAIL_START_TEXT = "scripted start failure";

// Enters the scripted class in the process's registry of implementing
// classes, in front of the engine's own class of its name, which must be
// registered already.
void register_classes();

}  // namespace support::engine_test_strategies
