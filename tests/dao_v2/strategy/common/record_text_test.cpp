// The one-walk reader of a record's fields: each key found where it stands,
// whatever the order, only by its whole name, and nothing for a record that
// is no map.
#include "dao_v2/strategy/common/record_text.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using dao_v2::strategy::common::record_text::fields_of;
using lib::Json;

constexpr std::array<std::string_view, 3> KEYS{"loss_type", "profit_price", "created_at"};

// The text of each found value, "-" for none.
std::vector<std::string> found_texts(const Json& record) {
  std::vector<std::string> out;
  for (const Json* value : fields_of(record, KEYS)) out.push_back(value == nullptr ? "-" : value->dump());
  return out;
}

TEST(RecordFields, EachKeyIsFoundByItsWholeNameWhereverItStands) {
  struct Case {
    const char* name;
    Json record;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"every key, in another order",
       Json{{"created_at", 5}, {"id", "1"}, {"profit_price", "1.5"}, {"loss_type", "lt"}},
       {"\"lt\"", "\"1.5\"", "5"}},
      {"some absent", Json{{"id", "1"}, {"profit_price", nullptr}}, {"-", "null", "-"}},
      {"names that only start or end alike",
       Json{{"loss_typ", 1}, {"loss_type_", 2}, {"xprofit_price", 3}, {"created", 4}},
       {"-", "-", "-"}},
      {"an empty map", Json::object(), {"-", "-", "-"}},
      {"an array", Json::array({"loss_type", "created_at"}), {"-", "-", "-"}},
      {"a text", Json("created_at"), {"-", "-", "-"}},
      {"null", Json(), {"-", "-", "-"}},
  };
  for (const Case& c : cases) EXPECT_EQ(found_texts(c.record), c.expected) << c.name;
}

TEST(RecordFields, TheValuesAreTheRecordsOwnNotCopies) {
  Json record{{"created_at", 7}, {"loss_type", "gt"}};
  const auto found = fields_of(record, KEYS);
  EXPECT_EQ(found[2], &record["created_at"]);
  EXPECT_EQ(found[0], &record["loss_type"]);
}

}  // namespace
