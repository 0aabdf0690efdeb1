#include "dao_v2/common/margin_base.h"

#include <utility>

namespace dao_v2::common::margin_base {

MarginBase::MarginBase(std::weak_ptr<void> master_, Channel conn_dao_, std::string identifier_,
       std::optional<std::string> api_key_id_, std::string request_origin_, lib::Json isolated_,
       std::optional<std::string> margin_coin_)
    : OrderBase(std::move(master_), std::move(conn_dao_), std::move(identifier_), std::move(api_key_id_),
                std::move(request_origin_), std::move(isolated_), std::move(margin_coin_)) {
  trade_type = "margin";
}

}  // namespace dao_v2::common::margin_base
