// Bodies still to come; each refuses until it is written.
#include <stdexcept>

#include "dao_v2/strategy/follow/follow_dao.h"

namespace dao_v2::strategy::follow::follow_dao {

FollowerPtr package_follower(FollowDao&, const std::string&) { throw std::logic_error("not built yet"); }

}  // namespace dao_v2::strategy::follow::follow_dao
