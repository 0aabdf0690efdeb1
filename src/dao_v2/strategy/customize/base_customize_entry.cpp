// Order-list entries: every order of the strategy is remembered under an id
// of the counter it shares with the TP/SL records, until its order is
// finished and booked. Taking the id and storing the entry never suspend, so
// no two creators take one id.
#include <string>
#include <utility>

#include "dao_v2/strategy/customize/base_customize.h"
#include "dao_v2/strategy/hand_offs.h"

namespace dao_v2::strategy::customize {

std::string BaseCustomize::next_order_index() {
  order_index += 1;
  return std::to_string(order_index);
}

std::string BaseCustomize::register_order_entry(Json entry) {
  std::string id = next_order_index();
  Json stored = Json::object();
  stored["id"] = id;
  for (auto& [key, value] : entry.items()) {
    if (key != "id") stored[key] = std::move(value);
  }
  order_list[id] = std::move(stored);
  return id;
}

void BaseCustomize::post_send_info() { hand_offs::send_info(*this); }

}  // namespace dao_v2::strategy::customize
