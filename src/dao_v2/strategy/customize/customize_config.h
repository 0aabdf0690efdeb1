// The user's configuration of a customized strategy ("orderConfig"): the
// action table's entry type, one command's order settings, one ladder level,
// the strategy versions, and the readers that start-up and the live change
// share.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace dao_v2::strategy::customize {

using lib::Json;

// The strategy versions of the parameter "version".
inline constexpr std::string_view VERSION_V1 = "v1";
inline constexpr std::string_view VERSION_V2 = "v2";
inline constexpr std::string_view VERSION_V3 = "v3";
inline constexpr std::string_view VERSION_V4 = "v4";

// One entry of the action table: the base action whose order logic and
// command apply, and whether the command must carry a non-empty id.
struct SignalAction {
  std::string key;
  bool id = false;
};
// Action text (lower case) -> entry.
using SignalActionTable = std::map<std::string, SignalAction, std::less<>>;

// The order settings of one command: price type, amount in its unit, unit
// ("cont", "coin", "usd", "percent") and whether the command may close what
// the strategy did not open.
struct SignalOrderConfig {
  std::string price;
  double amount = 0;
  std::string unit_symbol;
  bool allow_global_positions = false;

  // {"price", "amount", "unitSymbol", "allow_global_positions"}, for the log.
  Json to_json() const;
};
// Signal key (action key, "_", command id) -> settings.
using OrderConfigTable = std::map<std::string, SignalOrderConfig, std::less<>>;

// One level of the take-profit/stop-loss ladder.
struct LadderLevel {
  std::optional<double> profit;
  std::optional<double> loss;
  double position_ratio = 0;

  // {"profit" (when set), "loss" (when set), "positionRatio"}, as `profit_list` keeps it.
  Json to_json() const;
};

// ASCII letters lowered, as actions are compared.
std::string lower_text(std::string text);

// The signal key of an action's base key and a command or script id.
std::string signal_key(std::string_view action_key, std::string_view command_id);

// "version": absent or the empty text is "v1"; anything but the four texts
// (compared exactly) raises the parameter error "version".
std::string read_version(const Json& value);

// A leverage of "orderConfig": the number it reads as, `fallback` when absent
// or unreadable. Sizing, the investment limit and the "return" levels divide
// by it, so 0 or less raises the parameter error `name`.
double read_leverage(const Json& value, double fallback, const std::string& name);

// "multiEntry": true, "true" or a number equal to 1 is true; false, "false"
// or a number equal to 0 is false; anything else (absence included) raises
// the parameter error "orderConfig.multiEntry".
bool read_multi_entry(const Json& value);

// What a command of the list "command" may say: its price types and units,
// whether its "id" names the command a script signal selects (else the
// action alone keys it) and whether "allowGlobalPositions" is read.
struct CommandRules {
  std::vector<std::string_view> price_types;
  std::vector<std::string_view> unit_symbols;
  bool command_ids = true;
  bool global_positions = true;
};
// The engine's: five price types ("limit" too), four units ("percent" too),
// command ids and global positions read.
const CommandRules& engine_command_rules();

// The list "command" is a list with an element; else the parameter error
// "orderConfig.command".
void check_command_list(const Json& command_list);

// The command table of the list "command" by the start-up rules; every bad
// value raises the parameter error of its name ("orderConfig.command",
// "orderConfig.command.action", ...).
OrderConfigTable read_command_table(const Json& command_list, const SignalActionTable& actions,
                                    const CommandRules& rules = engine_command_rules());

// The ladder of "profitList" by the start-up rules, as the list of maps
// {"profit", "loss", "positionRatio"} kept in `profit_list`; a bad list
// raises the parameter error "orderConfig.profitList".
Json read_profit_list(const Json& profit_list);

}  // namespace dao_v2::strategy::customize
