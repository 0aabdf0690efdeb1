#include "lib/dict_util.h"

#include <gtest/gtest.h>

#include <stdexcept>

using lib::Json;
using lib::dict_util::ksort;
using lib::dict_util::merge;
using lib::dict_util::value_of;
using lib::dict_util::value_ref;

TEST(Ksort, OrderAndCuts) {
  Json data = Json::object();
  data["b"] = 2;
  data["a"] = 1;
  data["c"] = 3;
  struct Case {
    bool reverse;
    std::optional<long long> num;
    bool is_end;
    Json expected;
  };
  const Case cases[] = {
      {false, std::nullopt, false, {1, 2, 3}}, {true, std::nullopt, false, {3, 2, 1}},
      {false, 2, false, {1, 2}},                {false, 2, true, {2, 3}},
      {false, 5, true, {1, 2, 3}},              {false, 0, false, Json::array()},
      {false, 0, true, Json::array()},          {true, 2, true, {2, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(ksort(data, c.reverse, c.num, c.is_end), c.expected);
  EXPECT_THROW(ksort(Json::array({1}), false), std::invalid_argument);
}

TEST(Merge, LaterValuesKeepEarlierPlaces) {
  Json a = Json::object();
  a["a"] = 1;
  a["b"] = 2;
  Json b = Json::object();
  b["b"] = 3;
  b["c"] = 4;
  const Json merged = merge(a, b);
  EXPECT_EQ(merged.dump(), R"({"a":1,"b":3,"c":4})");
  EXPECT_EQ(a["b"], 2);
  EXPECT_EQ(merge(Json::array({Json::array({"x", 1})}), Json::object()).dump(), R"({"x":1})");
  EXPECT_THROW(merge(Json(5), Json::object()), std::invalid_argument);
}

TEST(ValueOf, AbsentKeysAndNonMapsGiveNullAndTheReferenceIsTheStoredValue) {
  const Json record{{"status", "0"}, {"loss", 90}, {"none", nullptr}};
  const struct {
    Json value;
    const char* key;
    Json expected;
  } cases[] = {
      {record, "status", "0"}, {record, "loss", 90},           {record, "none", nullptr},
      {record, "side", nullptr}, {Json::array({1}), "status", nullptr}, {Json("status"), "status", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(value_of(c.value, c.key), c.expected);
    EXPECT_EQ(value_ref(c.value, c.key), c.expected);
  }
  EXPECT_EQ(&value_ref(record, "loss"), &record.at("loss"));
}
