#include "dao_v2/exchange/huobipro/v1/base.h"

#include <utility>

#include "lib/engine_context.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/time_util.h"

namespace dao_v2::exchange::huobipro::v1::base {

using ::dao_v2::exchange::base::BaseDao;
using exchange_v2::huobipro::v1::huobipro_v1_base::HuobiproBase;
using exchange_v2::huobipro::v1::huobipro_v1_spot::HuobiproSpot;

namespace {

std::string text_of(const std::optional<std::string>& value) { return value.value_or("None"); }

const HuobiproV1Account* account_of(const init_base::InitBaseDao* dao) {
  return dynamic_cast<const HuobiproV1Account*>(dao);
}

bool is_map(const Json& reply) { return reply.is_object(); }
// An account list that names the spot account; one that does not is asked again by the next caller.
bool names_spot_account(const Json& reply) {
  return reply.is_object() && reply.contains("spotid") && !reply["spotid"].is_null();
}

shared_reply::MergedReply::Windows position_windows() {
  return {HuobiproV1BaseDao::position_expire, HuobiproV1BaseDao::position_interval,
          HuobiproV1BaseDao::position_symbol_expire};
}

std::optional<std::string> tag_of(const Json& reply, const char* key) {
  const auto found = reply.find(key);
  if (found == reply.end() || found->is_null()) return std::nullopt;
  return found->is_string() ? found->get<std::string>() : found->dump();
}

}  // namespace

namespace {
TransferPlan unsupported() {
  TransferPlan plan;
  plan.supported = false;
  return plan;
}
}  // namespace

TransferPlan transfer_plan(const init_base::InitBaseDao* from_dao, const init_base::InitBaseDao* to_dao) {
  const auto* from = dynamic_cast<const BaseDao*>(from_dao);
  const auto* to = dynamic_cast<const BaseDao*>(to_dao);
  const HuobiproV1Account* from_account = account_of(from_dao);
  const HuobiproV1Account* to_account = account_of(to_dao);
  if (!from || !to) return unsupported();
  if (from->trade_type == to->trade_type) return {};
  if (!from_account || !to_account) return unsupported();
  const std::string from_kind = from_account->transfer_type();
  const std::string to_kind = to_account->transfer_type();
  const bool from_spot = from_kind == SPOT_ACCOUNT;
  const bool to_spot = to_kind == SPOT_ACCOUNT;
  // Only the spot account joins the others.
  if (from_spot == to_spot) return unsupported();
  const std::string& contract = from_spot ? to_kind : from_kind;
  if (contract != USDT_SWAP_ACCOUNT && contract != COIN_SWAP_ACCOUNT && contract != COIN_FUTURE_ACCOUNT) {
    return unsupported();
  }
  TransferPlan plan;
  plan.needed = true;
  plan.from = from_kind;
  plan.to = to_kind;
  plan.usdt_margin = contract == USDT_SWAP_ACCOUNT;
  plan.through_from = from_spot;
  return plan;
}

bool BrokerTags::claim(std::int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fetching_ || expire_ >= now) return false;
  fetching_ = true;
  return true;
}

bool BrokerTags::finish(const Json& reply, std::int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  fetching_ = false;
  // Until a spot code comes, the codes held go on and the host is asked again after a pause.
  expire_ = now + RETRY_SECONDS;
  if (!reply.is_object()) return false;
  const std::optional<std::string> common = tag_of(reply, "brokerid");
  const std::optional<std::string> spot = tag_of(reply, "spot_brokerid");
  const std::optional<std::string> future = tag_of(reply, "future_brokerid");
  if (future || common) future_ = future ? future : common;
  if (spot || common) {
    spot_ = spot ? spot : common;
    expire_ = now + VALID_SECONDS;
  }
  return true;
}

std::optional<std::string> BrokerTags::spot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return spot_;
}

std::optional<std::string> BrokerTags::future() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return future_;
}

std::int64_t BrokerTags::expire() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return expire_;
}

HuobiproShared::HuobiproShared()
    : spot_account(HuobiproV1BaseDao::spot_account_interval, HuobiproV1BaseDao::spot_account_expire, names_spot_account),
      account_info(HuobiproV1BaseDao::account_info_interval, HuobiproV1BaseDao::account_info_expire, is_map),
      usdt_swap_positions(position_windows(), shared_reply::map_whose("positions", true)),
      coin_swap_positions(position_windows(), shared_reply::map_whose("positions", true)),
      coin_future_positions(position_windows(), shared_reply::map_whose("positions", true)) {}

asio::awaitable<Json> HuobiproV1BaseDao::get_position_details(const BaseDao& dao, shared_reply::MergedReply& store,
                                                              std::string key, bool is_update,
                                                              std::function<asio::awaitable<Json>(Json extra)> fetch) {
  std::vector<std::string> names;
  if (!dao.symbol.empty()) names.push_back(::dao_v2::exchange::base::upper_text(dao.symbol));
  shared_reply::MergedReply::Fetch ask = [fetch](std::string joined) {
    Json extra = nullptr;
    if (!joined.empty()) extra = Json{{"forward", {{"symbolFilter", joined}}}};
    return fetch(std::move(extra));
  };
  Json reply = co_await store.get(std::move(key), std::move(names), is_update, std::move(ask));
  co_return reply;
}

HuobiproShared& HuobiproV1BaseDao::shared(const BaseDao& dao) {
  return lib::engine_context::slot<HuobiproShared>(dao.engine_context(), "a Huobi account cache");
}

asio::awaitable<bool> HuobiproV1BaseDao::update_account_id(const BaseDao& dao, std::shared_ptr<HuobiproSpot> exchange) {
  if (exchange->accid > 0) co_return true;
  shared_reply::KeyedReply::Fetch fetch = [exchange]() { return exchange->get_accounts(); };
  const Json reply = co_await shared(dao).spot_account.get(text_of(dao.api_key_id), std::move(fetch));
  if (!reply.is_object()) co_return false;
  const auto spotid = reply.find("spotid");
  if (spotid != reply.end() && !spotid->is_null()) {
    exchange->accid = lib::number_util::get_int(*spotid).value_or(0);
  }
  co_return true;
}

asio::awaitable<void> HuobiproV1BaseDao::refresh_broker_id(const BaseDao& dao, std::shared_ptr<HuobiproBase> exchange) {
  BrokerTags& tags = shared(dao).broker;
  if (!tags.claim(lib::time_util::local_whole_seconds())) co_return;
  Json reply = nullptr;
  try {
    reply = co_await exchange->get_broker_info();
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
  tags.finish(reply, lib::time_util::local_whole_seconds());
}

asio::awaitable<Json> HuobiproV1BaseDao::get_account_conf_details(const BaseDao& dao,
                                                                  shared_reply::KeyedReply::Fetch fetch) {
  Json reply = co_await shared(dao).account_info.get(text_of(dao.api_key_id), std::move(fetch));
  co_return reply;
}

asio::awaitable<bool> HuobiproV1BaseDao::transfer_detail(std::string currency, Json amount,
                                                         std::shared_ptr<init_base::InitBaseDao> to_dao,
                                                         std::shared_ptr<init_base::InitBaseDao> from_dao) {
  const TransferPlan plan = transfer_plan(from_dao.get(), to_dao.get());
  if (!plan.supported) co_return false;
  if (!plan.needed) co_return true;
  const HuobiproV1Account* spot_side = account_of(plan.through_from ? from_dao.get() : to_dao.get());
  std::shared_ptr<HuobiproBase> client = spot_side->huobi_client();
  if (!client) throw std::logic_error("the Huobi spot side of a transfer has no client");
  Json extra = plan.usdt_margin ? Json{{"margin-account", "USDT"}} : Json(nullptr);
  co_await client->transfer(std::move(currency), std::move(amount), plan.from, plan.to, std::move(extra));
  co_return true;
}

}  // namespace dao_v2::exchange::huobipro::v1::base
