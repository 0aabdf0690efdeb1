// The readers of "orderConfig" that start-up and the live change share.
#include "dao_v2/strategy/customize/customize_config.h"


#include "conf/customize_constant.h"
#include "dao_v2/strategy/base_strategy.h"
#include "lib/dict_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::customize {

namespace {

namespace cc = conf::customize_constant;
using base_strategy::BaseStrategy;
using lib::number_util::get_number;

// The comparison is exact, so "Market" does not match "market", and a value that is not a text
// never matches.
bool one_of(const Json& value, const std::vector<std::string_view>& texts) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  for (const std::string_view candidate : texts) {
    if (text == candidate) return true;
  }
  return false;
}

// true, "true" or a number equal to 1 (as the host's own test reads it).
bool is_true(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) return value.get_ref<const std::string&>() == "true";
  return value.is_number() && value.get<double>() == 1;
}

// Not the plain opposite of `is_true`: null or the text "1" is neither true nor false, which lets
// `read_multi_entry` refuse it.
bool is_false(const Json& value) {
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_string()) return value.get_ref<const std::string&>() == "false";
  return value.is_number() && value.get<double>() == 0;
}

const Json& member(const Json& map, const char* key) { return lib::dict_util::value_ref(map, key); }

// A static null, so that a reference to it stays valid after the call; it takes the place of a
// command's "id" where ids are not read.
const Json& absent() {
  static const Json none;
  return none;
}

}  // namespace

Json SignalOrderConfig::to_json() const {
  return Json{{"price", price}, {"amount", amount}, {"unitSymbol", unit_symbol},
              {"allow_global_positions", allow_global_positions}};
}

// A side that is not set is left out of the map rather than written as null.
Json LadderLevel::to_json() const {
  Json level = Json::object();
  if (profit) level["profit"] = *profit;
  if (loss) level["loss"] = *loss;
  level["positionRatio"] = position_ratio;
  return level;
}

// Only A to Z change, whatever the locale, so the bytes of other UTF-8 characters pass through
// untouched.
std::string lower_text(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The underscore is added even when the id is empty: action key "a" with id "7" gives "a_7", and
// with no id "a_". A lookup has to build its key the same way to find the command.
std::string signal_key(std::string_view action_key, std::string_view command_id) {
  std::string key(action_key);
  key += '_';
  key += command_id;
  return key;
}

// Null and the empty text fall back to "v1", but a number or "V2" is refused. `param_error`
// raises, so nothing is returned after it.
std::string read_version(const Json& value) {
  if (value.is_null()) return std::string(VERSION_V1);
  if (!value.is_string()) BaseStrategy::param_error("version");
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty()) return std::string(VERSION_V1);
  for (const std::string_view known : {VERSION_V1, VERSION_V2, VERSION_V3, VERSION_V4}) {
    if (text == known) return text;
  }
  BaseStrategy::param_error("version");
}

// The fallback passes the same test as a given number, so a fallback of 0 raises too; the negated
// comparison also refuses a NaN.
double read_leverage(const Json& value, double fallback, const std::string& name) {
  const double leverage = get_number(value).value_or(fallback);
  if (!(leverage > 0)) BaseStrategy::param_error(name);
  return leverage;
}

bool read_multi_entry(const Json& value) {
  if (is_true(value)) return true;
  if (is_false(value)) return false;
  BaseStrategy::param_error("orderConfig.multiEntry");
}

// Built once on the first call and shared afterwards, so the reference stays valid. The two
// closing flags are `command_ids` and `global_positions`, in that order.
const CommandRules& engine_command_rules() {
  static const CommandRules rules{{cc::PRICE_TYPE_LAST, cc::PRICE_TYPE_OVER, cc::PRICE_TYPE_QUEUE,
                                   cc::PRICE_TYPE_MARKET, cc::PRICE_TYPE_LIMIT},
                                  {"cont", "coin", "usd", "percent"},
                                  true,
                                  true};
  return rules;
}

// Kept apart from `read_command_table`, which runs it first, so that a caller can test the list
// before it reads other settings.
void check_command_list(const Json& command_list) {
  if (!command_list.is_array() || command_list.empty()) BaseStrategy::param_error("orderConfig.command");
}

// Each command is checked in a fixed order (action, price, amount, unit, id), so the first bad
// value decides which error name is raised. One bad command ends the whole reading and no partial
// table comes back.
OrderConfigTable read_command_table(const Json& command_list, const SignalActionTable& actions,
                                    const CommandRules& rules) {
  check_command_list(command_list);
  OrderConfigTable table;
  for (const Json& command : command_list) {
    if (!command.is_object()) BaseStrategy::param_error("orderConfig.command");
    const Json& action = member(command, "action");
    if (!action.is_string()) BaseStrategy::param_error("orderConfig.command.action");
    // Only the action is lowered before its lookup; the price and the unit must match exactly.
    const auto entry = actions.find(lower_text(action.get<std::string>()));
    if (entry == actions.end()) BaseStrategy::param_error("orderConfig.command.action");
    const Json& price = member(command, "price");
    if (!one_of(price, rules.price_types)) BaseStrategy::param_error("orderConfig.command.price");
    // An absent or unreadable amount becomes 0 and so fails the test below, together with negative
    // ones.
    const double amount = get_number(member(command, "amount"), 0).value_or(0);
    if (!(amount > 0)) BaseStrategy::param_error("orderConfig.command.amount");
    const Json& unit_symbol = member(command, "unitSymbol");
    if (!one_of(unit_symbol, rules.unit_symbols)) BaseStrategy::param_error("orderConfig.command.unitSymbol");
    // Without `command_ids` an "id" in the command is ignored and the key ends in the bare
    // underscore.
    const Json& id = rules.command_ids ? member(command, "id") : absent();
    const std::string command_id = id.is_null() ? std::string() : lib::value_text::str(id);
    // Only an action whose table entry asks for an id is refused without one; for the others an
    // empty id is valid.
    if (entry->second.id && command_id.empty()) BaseStrategy::param_error("orderConfig.command.id");
    SignalOrderConfig config;
    config.price = price.get<std::string>();
    config.amount = amount;
    config.unit_symbol = unit_symbol.get<std::string>();
    config.allow_global_positions = rules.global_positions && is_true(member(command, "allowGlobalPositions"));
    // The key uses the entry's base action, not the text of the command, so two action texts with
    // the same base and id share one slot and the later command replaces the earlier.
    table[signal_key(entry->second.key, command_id)] = std::move(config);
  }
  return table;
}

// An empty list is accepted and gives an empty ladder. The levels keep the order of the list.
Json read_profit_list(const Json& profit_list) {
  if (!profit_list.is_array()) BaseStrategy::param_error("orderConfig.profitList");
  Json levels = Json::array();
  double total_position_ratio = 0;
  for (const Json& element : profit_list) {
    if (!element.is_object()) BaseStrategy::param_error("orderConfig.profitList");
    LadderLevel level;
    // A distance that is absent, unreadable, zero or negative raises nothing: that side of the
    // level just stays unset.
    const double profit = get_number(member(element, "profitNumber"), 0).value_or(0);
    if (profit > 0) level.profit = profit;
    const double loss = get_number(member(element, "lossNumber"), 0).value_or(0);
    if (loss > 0) level.loss = loss;
    level.position_ratio = get_number(member(element, "positionRatio"), 0).value_or(0);
    // Written as a negated range so that a NaN is refused too; 0 and 1 themselves are allowed.
    if (!(level.position_ratio >= 0 && level.position_ratio <= 1)) BaseStrategy::param_error("orderConfig.profitList");
    total_position_ratio += level.position_ratio;
    levels.push_back(level.to_json());
  }
  // The ratios together may reach 1 but not pass it: 0.5, 0.25 and 0.25 are accepted, while 0.5
  // and 0.75 raise the error although each is in range alone.
  if (total_position_ratio > 1) BaseStrategy::param_error("orderConfig.profitList");
  return levels;
}

}  // namespace dao_v2::strategy::customize
