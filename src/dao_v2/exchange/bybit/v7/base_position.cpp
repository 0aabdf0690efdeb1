// The positions of a key and symbol, shared, and the refresh of an object's
// position records, position mode and leverage from them.
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/exchange/bybit/v7/base.h"
#include "dao_v2/exchange/shared_steps.h"

namespace dao_v2::exchange::bybit::v7::base {

namespace constant = conf::constant_config;
using order_intent::has_value;

std::string BybitV7BaseDao::position_cache_key(const BybitV7Client& exchange) {
  return exchange.api_key_id.value_or("None") + "_" + exchange.symbol.value_or("None") + "_unknown";
}

asio::awaitable<Json> BybitV7BaseDao::get_position_details(BybitV7Dao& dao, bool is_update) {
  std::shared_ptr<BybitV7Client> client = dao.request_client();
  shared_reply::KeyedReply::Fetch fetch = [client]() { return client->get_position(); };
  Json reply = co_await shared(dao).positions.get(position_cache_key(*client), std::move(fetch), is_update);
  co_return reply;
}

namespace {

Json filler_record() { return Json{{"total", 0}, {"free", nullptr}, {"averagePrice", nullptr}, {"leverage", nullptr}}; }

// One readable entry of the symbol: its side's record, the mode and the leverage it tells.
void take_position(BybitV7Dao& dao, const Json& entry, Json& sides) {
  if (!has_value(entry, "side")) return;
  const double total = shared_steps::figure(entry, "total");
  const double leverage = shared_steps::figure(entry, "leverage", 1);
  Json record{{"total", std::fabs(total)},
              {"free", std::fabs(shared_steps::figure(entry, "free"))},
              {"averagePrice", shared_steps::figure(entry, "averagePrice")},
              {"leverage", leverage}};
  const Json& side = entry["side"];
  if (side == constant::POSITION_MODE_BOTH) {
    dao.position_mode = std::string(constant::POSITION_MODE_BOTH);
    dao.long_leverage = leverage;
    dao.short_leverage = leverage;
    sides[total < 0 ? "short" : "long"] = std::move(record);
    return;
  }
  dao.position_mode = std::string(constant::POSITION_MODE_DUAL);
  if (side == constant::POSITION_SIDE_LONG) {
    dao.long_leverage = leverage;
    sides["long"] = std::move(record);
  } else if (side == constant::POSITION_SIDE_SHORT) {
    dao.short_leverage = leverage;
    sides["short"] = std::move(record);
  }
}

}  // namespace

asio::awaitable<bool> BybitV7BaseDao::update_position(BybitV7Dao& dao, bool is_update) {
  Json reply = co_await get_position_details(dao, is_update);
  bool well_formed = reply.is_object() && has_value(reply, "positions") && reply["positions"].is_array();
  shared_steps::EntryWalk walk;
  Json sides = Json::object();
  if (well_formed) {
    auto own = [&dao](const std::string&, const Json& entry) {
      return entry.is_object() && has_value(entry, "symbol") && entry["symbol"] == dao.symbol;
    };
    auto take = [&dao, &sides](const std::string&, const Json& entry) { take_position(dao, entry, sides); };
    walk = shared_steps::walk_entries(reply["positions"], own, take);
    well_formed = walk.own_readable;
  }
  shared_steps::report_format(dao, dao.position_format_reported, !well_formed, conf::log_key::POSITION_FORMAT,
                              shared_steps::POSITION_FORMAT_TEXT, reply);
  if (!well_formed) co_return false;
  shared_steps::report_format(dao, dao.other_position_reported, walk.others_malformed, conf::log_key::POSITION_FORMAT,
                              shared_steps::POSITION_FORMAT_TEXT, reply, false);
  dao.cache_position_data = shared_steps::position_record(std::move(sides), filler_record());
  co_return true;
}

}  // namespace dao_v2::exchange::bybit::v7::base
