#include "dao_v2/strategy/handled_ids.h"

#include "lib/json_util.h"

namespace dao_v2::strategy::handled_ids {

namespace {

void trim(Json& ids, std::size_t limit) {
  if (ids.size() <= limit) return;
  ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(ids.size() - limit));
}

}  // namespace

bool seen_before(Json& ids, const std::string& id, std::size_t limit) {
  for (const Json& seen : ids) {
    if (seen.is_string() && seen.get_ref<const std::string&>() == id) return true;
  }
  ids.push_back(id);
  trim(ids, limit);
  return false;
}

Json restore(const Json& text, std::size_t limit) {
  Json ids = Json::array();
  if (!text.is_string()) return ids;
  const Json decoded = lib::json_util::decode(text.get_ref<const std::string&>());
  if (!decoded.is_array()) return ids;
  for (const Json& id : decoded) {
    if (id.is_string()) ids.push_back(id);
  }
  trim(ids, limit);
  return ids;
}

}  // namespace dao_v2::strategy::handled_ids
