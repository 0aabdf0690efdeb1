// The Binance dated-contract order class: the cases both contract classes share.
#include "dao_v2/common/binance/v1/binance_future_order.h"

#include <gtest/gtest.h>

#include "support/binance_contract_order_cases.h"

namespace {

using dao_v2::common::binance::v1::binance_future_order::BinanceFutureOrder;
namespace cases = support::binance_contract_order_cases;

constexpr char TRADE_TYPE[] = "future";
using Contract = ::testing::Types<cases::ContractCase<BinanceFutureOrder, TRADE_TYPE>>;

}  // namespace

namespace support::binance_contract_order_cases {
INSTANTIATE_TYPED_TEST_SUITE_P(BinanceFutureOrder, BinanceContractOrderTest, Contract);
}  // namespace support::binance_contract_order_cases
