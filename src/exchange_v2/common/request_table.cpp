#include "exchange_v2/common/request_table.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "lib/number_util.h"
#include "lib/value_text.h"

namespace exchange_v2::common::request_table {

Field Field::of(std::string name) const {
  Field f = *this;
  f.member = std::move(name);
  return f;
}

Field Field::if_given() const {
  Field f = *this;
  f.when = When::given;
  return f;
}

Field Field::if_unset() const {
  Field f = *this;
  f.when = When::unset;
  return f;
}

Field Field::via(Transform t) const {
  Field f = *this;
  f.transform = t;
  return f;
}

Field Field::in(std::string map) const {
  Field f = *this;
  f.group = std::move(map);
  return f;
}

Field input(std::string key, std::string name) { return {.key = std::move(key), .input = std::move(name)}; }
Field symbol(std::string key) { return {.key = std::move(key), .from = From::symbol}; }
Field symbol_text(std::string key) { return {.key = std::move(key), .from = From::symbol_text}; }
Field identifier(std::string key) { return {.key = std::move(key), .from = From::identifier}; }
Field constant(std::string key, Json value) {
  return {.key = std::move(key), .from = From::constant, .value = std::move(value)};
}
Field merge(std::string name, std::string member) {
  return {.input = std::move(name), .member = std::move(member), .merge = true};
}
Field flag(std::string key, std::string name) {
  return {.key = std::move(key), .input = std::move(name), .when = When::asked};
}

std::vector<Field> caller_hints(std::string name) {
  return {merge(name, "orders").in("orders"), merge(name, "forward").in("forward")};
}

std::vector<Field> join(std::initializer_list<std::vector<Field>> parts) {
  std::vector<Field> all;
  for (const std::vector<Field>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string_view op_name(Op op) {
  switch (op) {
#define EXCHANGE_V2_OPERATION_NAME(name) \
  case Op::name:                         \
    return #name;
    EXCHANGE_V2_OPERATIONS(EXCHANGE_V2_OPERATION_NAME)
#undef EXCHANGE_V2_OPERATION_NAME
  }
  return {};
}

std::optional<Op> op_named(std::string_view name) {
#define EXCHANGE_V2_OPERATION_FIND(op) \
  if (name == #op) return Op::op;
  EXCHANGE_V2_OPERATIONS(EXCHANGE_V2_OPERATION_FIND)
#undef EXCHANGE_V2_OPERATION_FIND
  return std::nullopt;
}

const Row* Table::find(Op operation) const {
  for (const Table* table = this; table != nullptr; table = table->next) {
    for (const Row& row : table->rows) {
      if (row.operation == operation) return &row;
    }
  }
  return nullptr;
}

namespace {

Json source(const Field& field, const Inputs& inputs) {
  switch (field.from) {
    case From::symbol:
      return inputs.symbol;
    case From::symbol_text:
      return lib::value_text::str(inputs.symbol);
    case From::identifier:
      return inputs.identifier;
    case From::constant:
      return field.value;
    case From::input:
      break;
  }
  auto found = inputs.args.find(field.input);
  return found == inputs.args.end() ? Json(nullptr) : *found;
}

// Writes the field into `target` (the map `field.group` of it when named, made on first use).
void write(Json& target, const Field& field, const Inputs& inputs, bool grouped) {
  Json value = source(field, inputs);
  if (!field.member.empty()) {
    auto found = value.is_object() ? value.find(field.member) : value.end();
    value = value.is_object() && found != value.end() ? Json(*found) : Json(nullptr);
  }
  if (field.when == When::given && value.is_null()) return;
  if (field.when == When::asked && !(value.is_boolean() && value.get<bool>())) return;
  if (field.transform != nullptr) value = field.transform(value);
  if (field.merge && (!value.is_object() || value.empty())) return;
  Json& into = grouped && !field.group.empty() ? target[field.group] : target;
  if (field.when == When::unset && into.is_object()) {
    auto held = into.find(field.key);
    if (held != into.end() && !held->is_null()) return;
  }
  if (!field.merge) {
    into[field.key] = std::move(value);
    return;
  }
  for (auto it = value.begin(); it != value.end(); ++it) into[it.key()] = it.value();
}

// The exchange path with each "{name}" part replaced by its input's text.
std::string fill_path(const std::string& path, const Inputs& inputs) {
  std::string filled;
  std::size_t at = 0;
  for (std::size_t open = path.find('{'); open != std::string::npos; open = path.find('{', at)) {
    const std::size_t close = path.find('}', open);
    if (close == std::string::npos) break;
    const std::string name = path.substr(open + 1, close - open - 1);
    Json value = nullptr;
    if (name == "symbol") {
      value = inputs.symbol;
    } else if (auto found = inputs.args.find(name); found != inputs.args.end()) {
      value = *found;
    }
    if (value.is_null()) throw std::invalid_argument("the exchange path " + path + " has no " + name);
    filled.append(path, at, open - at);
    filled += lib::value_text::str(value);
    at = close + 1;
  }
  filled.append(path, at, std::string::npos);
  return filled;
}

}  // namespace

Json build(const Row& row, const Inputs& inputs) {
  Json sign_data = Json::object();
  sign_data["is_sign"] = row.is_sign;
  if (!row.request_method.empty()) sign_data["request_method"] = row.request_method;
  if (!row.request_url.empty()) sign_data["request_url"] = fill_path(row.request_url, inputs);
  if (!row.payload_key.empty()) {
    Json payload = Json::object();
    for (const Field& field : row.payload) write(payload, field, inputs, false);
    if (row.payload_if_empty || !payload.empty()) sign_data[row.payload_key] = std::move(payload);
  }
  Json made = Json::object();
  made["method"] = row.method;
  made["url"] = row.url;
  made["sign_data"] = std::move(sign_data);
  Json send_data = Json::object();
  for (const Field& field : row.send_data) write(send_data, field, inputs, true);
  if (!send_data.empty()) made["send_data"] = std::move(send_data);
  return made;
}

Json text(const Json& value) { return lib::value_text::str(value); }

Json upper(const Json& value) {
  if (!value.is_string()) return value;
  std::string raised = value.get<std::string>();
  for (char& c : raised) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return raised;
}

Json whole_number(const Json& value) {
  const std::optional<std::int64_t> whole = lib::number_util::parse_int(value);
  if (!whole) throw std::invalid_argument("a leverage must hold a whole number: " + lib::value_text::repr(value));
  return *whole;
}

Json one_item_list(const Json& value) { return Json::array({value}); }

Json symbol_query(const Json& value) { return "symbol=" + form_value(lib::value_text::str(value)); }

std::string form_value(std::string_view text) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '.' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
  return out;
}

}  // namespace exchange_v2::common::request_table
