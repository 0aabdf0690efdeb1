#include "dao_v2/strategy/runtime/rows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "lib/json.h"

namespace {

namespace rows = dao_v2::strategy::runtime::rows;
using lib::Json;

// A small owner of three settings of different types.
struct Owner {
  std::string side = "bid";
  double size = 1;
  std::optional<double> price = 10;
  std::optional<std::string> note;
};

bool read_side(const Json& r, const Owner&, std::string& v) {
  if (!r.contains("side")) return true;
  if (r["side"] != "bid" && r["side"] != "ask") return false;
  v = r["side"].get<std::string>();
  return true;
}
bool read_size(const Json& r, const Owner&, double& v) {
  if (!r.contains("size")) return true;
  if (!r["size"].is_number() || r["size"].get<double>() <= 0) return false;
  v = r["size"].get<double>();
  return true;
}
// Reads the side the request leaves, as a row checking a later field
// against an earlier one does.
bool read_price(const Json& r, const Owner& now, std::optional<double>& v) {
  const std::string side = r.contains("side") ? r["side"].get<std::string>() : now.side;
  if (!r.contains("price")) return true;
  const double p = r["price"].get<double>();
  if (side == "ask" && p < 5) return false;
  v = p;
  return true;
}

const auto TABLE = std::make_tuple(rows::Setting<Owner, std::string>{"side", &Owner::side, read_side},
                                   rows::Setting<Owner, double>{"size", &Owner::size, read_size},
                                   rows::Setting<Owner, std::optional<double>>{"price", &Owner::price, read_price});

TEST(ResetRows, ChecksEveryRowBeforeWritingAny) {
  struct Case {
    const char* request;
    std::optional<std::string_view> refused;
    std::string side;
    double size;
    std::optional<double> price;
  };
  const Case cases[] = {
      {R"({})", std::nullopt, "bid", 1, 10},
      {R"({"side": "ask", "size": 2, "price": 7})", std::nullopt, "ask", 2, 7},
      {R"({"size": 3})", std::nullopt, "bid", 3, 10},
      // A bad value in a later row leaves the earlier, good ones unwritten.
      {R"({"side": "ask", "size": 2, "price": 1})", "price", "bid", 1, 10},
      {R"({"side": "ask", "size": -1, "price": 7})", "size", "bid", 1, 10},
      {R"({"side": "sell", "size": 2})", "side", "bid", 1, 10},
      // The later row judges by the value the request gives the earlier one.
      {R"({"price": 1})", std::nullopt, "bid", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Owner owner;
    const std::optional<std::string_view> refused = rows::reset(owner, Json::parse(c.request), TABLE);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(owner.side, c.side);
    EXPECT_EQ(owner.size, c.size);
    EXPECT_EQ(owner.price, c.price);
  }
}

TEST(StatusRows, WriteTheirEntriesInTableOrderAndSkipThoseNotCarried) {
  using Row = rows::Row<Owner>;
  constexpr Row HEAD[] = {{"side", rows::value<Owner, &Owner::side>}};
  constexpr Row TAIL[] = {
      {"note", rows::value<Owner, &Owner::note>, rows::is_set<Owner, &Owner::note>},
      {"price", rows::text<Owner, &Owner::price>},
      {"size", rows::text<Owner, &Owner::size>},
  };
  constexpr auto TABLE_ROWS = rows::join<Owner>(HEAD, TAIL);
  Owner owner;
  owner.price.reset();
  // Entries already held keep their place; the table's follow them.
  Json record = Json{{"first", 1}, {"size", "old"}};
  rows::put(record, owner, TABLE_ROWS);
  EXPECT_EQ(record.dump(), R"({"first":1,"size":"1.0","side":"bid","price":"None"})");
  owner.note = "kept";
  EXPECT_EQ(rows::record_of(owner, TABLE_ROWS).dump(), R"({"side":"bid","note":"kept","price":"None","size":"1.0"})");
}

}  // namespace
