// Bodies still to come; each raises until it is written.
#include <stdexcept>

#include "dao_v2/exchange/okex/v1/base.h"
#include "dao_v2/exchange/okex/v1/base_caches.h"

namespace dao_v2::exchange::okex::v1::base {

namespace {
[[noreturn]] void pending() { throw std::logic_error("not built yet"); }
}  // namespace

std::optional<std::string> OkexV1BaseDao::broker_id(const lib::engine_context::EngineContextPtr&, Product) {
  pending();
}
std::int64_t OkexV1BaseDao::broker_id_expire(const lib::engine_context::EngineContextPtr&) { pending(); }
asio::awaitable<bool> OkexV1BaseDao::init_broker_id(lib::engine_context::EngineContextPtr,
                                                    std::shared_ptr<OkexBase>) {
  pending();
  co_return false;
}
OkexV1BaseDao::ClientIdStamp OkexV1BaseDao::client_id_stamp() { pending(); }
std::optional<std::string> OkexV1BaseDao::client_order_id(const std::string&, const std::string&,
                                                          const ClientIdStamp&) {
  pending();
}
asio::awaitable<std::optional<std::string>> OkexV1BaseDao::get_broker_id(Dao&, std::shared_ptr<OkexBase>, Product) {
  pending();
  co_return std::nullopt;
}
asio::awaitable<std::optional<model::order_model::Order>> OkexV1BaseDao::place_order(Dao&, std::shared_ptr<OkexBase>,
                                                                                     Product, SendOrder) {
  pending();
  co_return std::nullopt;
}
asio::awaitable<Json> OkexV1BaseDao::get_account_conf_details(Dao&, OkexObject&) {
  pending();
  co_return nullptr;
}
Json OkexV1BaseDao::first_conf_row(const Json&) { pending(); }
std::optional<std::string> OkexV1BaseDao::level_text(const Json&) { pending(); }
asio::awaitable<bool> OkexV1BaseDao::retry_account_conf(Dao&, std::function<asio::awaitable<Attempt>()>) {
  pending();
  co_return false;
}
asio::awaitable<Json> OkexV1BaseDao::get_balance_info(const Dao&, std::string, bool) {
  pending();
  co_return nullptr;
}
asio::awaitable<Json> OkexV1BaseDao::get_position_details(const Dao&, bool, Json) {
  pending();
  co_return nullptr;
}
asio::awaitable<Json> OkexV1BaseDao::max_size_details(Dao&, OkexObject&, Json, bool) {
  pending();
  co_return nullptr;
}
asio::awaitable<Json> OkexV1BaseDao::max_free_size_details(Dao&, OkexObject&, bool) {
  pending();
  co_return nullptr;
}
void OkexV1BaseDao::report_format(Dao&, bool&, bool, std::string_view, std::string_view, const Json&) { pending(); }

namespace caches {
OkexShared::OkexShared()
    : caches{KeyedReply(OkexV1BaseDao::account_info_interval, OkexV1BaseDao::account_info_expire,
                        shared_reply::is_map),
             MergedReply({OkexV1BaseDao::balance_interval, OkexV1BaseDao::balance_coin_interval,
                          OkexV1BaseDao::balance_coin_expire},
                         shared_reply::is_map),
             MergedReply({OkexV1BaseDao::position_expire, OkexV1BaseDao::position_interval,
                          OkexV1BaseDao::position_symbol_expire},
                         shared_reply::is_map)} {}
OkexShared& shared(const lib::engine_context::EngineContextPtr&) { pending(); }
Caches& caches(const Dao&) { pending(); }
}  // namespace caches

}  // namespace dao_v2::exchange::okex::v1::base
