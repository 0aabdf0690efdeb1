// Gate's contract order body from an order's style, direction, close flag,
// price and size.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_v2/gate/v1/gate_v1_order_params.h"
#include "lib/json.h"

namespace {

using exchange_v2::gate::v1::gate_v1_order_params::contract_order_params;
using exchange_v2::gate::v1::gate_v1_order_params::ContractOrder;
using exchange_v2::gate::v1::gate_v1_order_params::Style;
using exchange_v2::gate::v1::gate_v1_order_params::whole_contracts;
using lib::Json;

ContractOrder order_of(Style style, bool buy, bool reduce_only, Json price = 100.5, Json amount = 3,
                       std::optional<std::string> text = "t-s1700000000125101") {
  ContractOrder order;
  order.style = style;
  order.buy = buy;
  order.reduce_only = reduce_only;
  order.price = std::move(price);
  order.amount = std::move(amount);
  order.text = std::move(text);
  return order;
}

TEST(GateV1OrderParams, EachStyleDirectionAndCloseInBodyKeyOrder) {
  struct Row {
    const char* name;
    ContractOrder order;
    const char* body;
  };
  const std::vector<Row> rows = {
      {"maker buy", order_of(Style::maker, true, false),
       R"({"size":"3","price":"100.5","reduce_only":false,"tif":"poc","text":"t-s1700000000125101"})"},
      {"taker buy", order_of(Style::taker, true, false),
       R"({"size":"3","price":"100.5","reduce_only":false,"tif":"gtc","text":"t-s1700000000125101"})"},
      // A market order ignores the caller's price: "0" with "ioc".
      {"market buy", order_of(Style::market, true, false),
       R"({"size":"3","price":"0","reduce_only":false,"tif":"ioc","text":"t-s1700000000125101"})"},
      {"maker sell close", order_of(Style::maker, false, true),
       R"({"size":"-3","price":"100.5","reduce_only":true,"tif":"poc","text":"t-s1700000000125101"})"},
      {"taker sell close", order_of(Style::taker, false, true),
       R"({"size":"-3","price":"100.5","reduce_only":true,"tif":"gtc","text":"t-s1700000000125101"})"},
      {"market sell close", order_of(Style::market, false, true),
       R"({"size":"-3","price":"0","reduce_only":true,"tif":"ioc","text":"t-s1700000000125101"})"},
      {"market buy close", order_of(Style::market, true, true, nullptr),
       R"({"size":"3","price":"0","reduce_only":true,"tif":"ioc","text":"t-s1700000000125101"})"},
      // The caller's sign never counts, and a fraction is cut to whole contracts.
      {"negative amount of a buy", order_of(Style::taker, true, false, 10, -3),
       R"({"size":"3","price":"10","reduce_only":false,"tif":"gtc","text":"t-s1700000000125101"})"},
      {"fraction of a sell", order_of(Style::taker, false, false, "1e-05", "2.99"),
       R"({"size":"-2","price":"0.00001","reduce_only":false,"tif":"gtc","text":"t-s1700000000125101"})"},
      {"no price, no id", order_of(Style::taker, true, false, nullptr, 4.0, std::nullopt),
       R"({"size":"4","reduce_only":false,"tif":"gtc"})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(contract_order_params(row.order).dump(), row.body) << row.name;
  }
}

TEST(GateV1OrderParams, SizesCountWholeContractsAndRefuseLessThanOne) {
  struct Row {
    Json amount;
    std::optional<std::string> contracts;
  };
  const std::vector<Row> rows = {
      {3, "3"},         {-3, "3"},          {4.0, "4"},          {2.7, "2"},        {"2.50", "2"},
      {"-12", "12"},    {"007", "7"},       {1e3, "1000"},       {1e-05, std::nullopt},
      {0, std::nullopt}, {-0.0, std::nullopt}, {0.99, std::nullopt}, {"0.5", std::nullopt},
      {"abc", std::nullopt}, {"", std::nullopt}, {nullptr, std::nullopt}, {Json::array({1}), std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(whole_contracts(row.amount), row.contracts) << row.amount;
  }
  // Nothing below one contract reaches a body.
  for (const Json& amount : {Json(0), Json("0.4"), Json(nullptr)}) {
    EXPECT_THROW(contract_order_params(order_of(Style::market, false, true, 0, amount)), std::invalid_argument)
        << amount;
  }
}

}  // namespace
