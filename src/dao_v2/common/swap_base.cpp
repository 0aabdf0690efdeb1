#include "dao_v2/common/swap_base.h"

#include <utility>

namespace dao_v2::common::swap_base {

SwapBase::SwapBase(std::weak_ptr<void> master_, Channel conn_dao_, std::string identifier_,
                   std::optional<std::string> api_key_id_, std::string request_origin_, lib::Json isolated_,
                   std::optional<std::string> margin_coin_)
    : FutureBase(std::move(master_), std::move(conn_dao_), std::move(identifier_), std::move(api_key_id_),
                 std::move(request_origin_), std::move(isolated_), std::move(margin_coin_)) {
  // Written after the futures constructor, so a new swap object never reads "future".
  trade_type = "swap";
  contract_value = std::nullopt;
  unit = std::nullopt;
  op_state = true;
}

}  // namespace dao_v2::common::swap_base
