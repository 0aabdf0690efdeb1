#include "dao_v2/exchange/bitget/v1/base.h"

#include <utility>

namespace dao_v2::exchange::bitget::v1::base {

namespace {

std::optional<std::string> futures_account(const std::string& api_type) {
  if (api_type == "umcbl") return "mix_usdt";
  if (api_type == "cmcbl") return "mix_usdc";
  if (api_type == "dmcbl") return "mix_usd";
  return std::nullopt;
}

}  // namespace

TransferLeg transfer_leg(const std::optional<std::string>& from_api_type, const std::optional<std::string>& to_api_type) {
  if (from_api_type == to_api_type) return {.supported = true, .needed = false};
  const std::string from = from_api_type.value_or("");
  const std::string to = to_api_type.value_or("");
  const char* spot = v2::base::SPOT_ACCOUNT;
  if (from == spot) {
    const std::optional<std::string> account = futures_account(to);
    if (account) return {.supported = true, .needed = true, .from = spot, .to = *account};
    return {.supported = false};
  }
  const std::optional<std::string> account = futures_account(from);
  if (account && to == spot) return {.supported = true, .needed = true, .from = *account, .to = spot};
  return {.supported = false};
}

boost::asio::awaitable<bool> BitgetV1Base::transfer_detail(std::shared_ptr<v2::base::ProductClient> client,
                                                           lib::Json currency, lib::Json amount,
                                                           std::shared_ptr<init_base::InitBaseDao> to_dao,
                                                           std::shared_ptr<init_base::InitBaseDao> from_dao) {
  const bool done = co_await v2::base::BitgetV2Base::transfer_detail(std::move(client), std::move(currency),
                                                                     std::move(amount), std::move(to_dao),
                                                                     std::move(from_dao), &transfer_leg);
  co_return done;
}

}  // namespace dao_v2::exchange::bitget::v1::base
