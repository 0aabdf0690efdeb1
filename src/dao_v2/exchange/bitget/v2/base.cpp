#include "dao_v2/exchange/bitget/v2/base.h"

#include <stdexcept>
#include <vector>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "dao_v2/exchange/shared_steps.h"
#include "exceptions/common_exception.h"
#include "lib/engine_context.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that return an Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::exchange::bitget::v2::base {

namespace constant = conf::constant_config;
using ::dao_v2::exchange::base::BaseDao;

namespace {

std::string text_of(const std::optional<std::string>& value) { return value.value_or("None"); }

// The account type of a futures product type in any letter case; none for any other.
std::optional<std::string> futures_account(const std::string& api_type) {
  const std::string lower = ::dao_v2::exchange::base::lower_text(api_type);
  if (lower == "usdt-futures") return "usdt_futures";
  if (lower == "coin-futures") return "coin_futures";
  if (lower == "usdc-futures") return "usdc_futures";
  return std::nullopt;
}

std::string joined(const std::string& names) {
  std::string all;
  for (const std::string& name : shared_reply::split_names(names)) {
    if (!all.empty()) all += ',';
    all += name;
  }
  return all;
}

}  // namespace

TransferLeg transfer_leg(const std::optional<std::string>& from_api_type, const std::optional<std::string>& to_api_type) {
  if (from_api_type == to_api_type) return {.supported = true, .needed = false};
  const std::string from = from_api_type.value_or("");
  const std::string to = to_api_type.value_or("");
  if (from == SPOT_ACCOUNT) {
    std::optional<std::string> account = futures_account(to);
    if (account) return {.supported = true, .needed = true, .from = SPOT_ACCOUNT, .to = *account};
    return {.supported = false};
  }
  std::optional<std::string> account = futures_account(from);
  if (account && ::dao_v2::exchange::base::lower_text(to) == SPOT_ACCOUNT) {
    return {.supported = true, .needed = true, .from = *account, .to = SPOT_ACCOUNT};
  }
  return {.supported = false};
}

BitgetShared::BitgetShared()
    : position_mode(BitgetV2Base::position_mode_interval, BitgetV2Base::position_mode_expire,
                    shared_reply::map_whose("info", false)),
      positions({BitgetV2Base::position_expire, BitgetV2Base::position_interval, BitgetV2Base::position_symbol_expire},
                shared_reply::map_whose("positions", true)),
      balances({BitgetV2Base::cache_balance_interval, BitgetV2Base::cache_balance_coin_interval,
                BitgetV2Base::cache_balance_coin_expire},
               shared_reply::map_whose("balance", false)) {}

BitgetShared& BitgetV2Base::shared(const BaseDao& dao) {
  return lib::engine_context::slot<BitgetShared>(dao.engine_context(), "a Bitget account cache");
}

std::string BitgetV2Base::position_mode_key(const BaseDao& dao) { return text_of(dao.api_key_id) + "_" + dao.symbol; }

std::string BitgetV2Base::account_key(const BaseDao& dao) {
  return text_of(dao.api_key_id) + "_" + dao.api_type.value_or("unknown");
}

asio::awaitable<Json> BitgetV2Base::get_position_mode_details(const BaseDao& dao, std::shared_ptr<ProductClient> client) {
  shared_reply::KeyedReply::Fetch fetch = [client]() { return client->get_position_mode(); };
  Json reply = co_await shared(dao).position_mode.get(position_mode_key(dao), std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> BitgetV2Base::get_position_details(const BaseDao& dao, std::shared_ptr<ProductClient> client,
                                                         const std::string& symbol, bool is_update) {
  shared_reply::MergedReply::Fetch fetch = [client](std::string names) {
    return client->get_position(Json{{"forward", {{"symbolFilter", joined(names)}}}});
  };
  Json reply =
      co_await shared(dao).positions.get(account_key(dao), shared_reply::split_names(symbol), is_update, std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> BitgetV2Base::get_balance_info(const BaseDao& dao, std::shared_ptr<ProductClient> client,
                                                     const std::string& coins, bool is_update) {
  shared_reply::MergedReply::Fetch fetch = [client](std::string names) {
    return client->get_balance(Json{{"forward", {{"coin", joined(names)}}}});
  };
  Json reply =
      co_await shared(dao).balances.get(account_key(dao), shared_reply::split_names(coins), is_update, std::move(fetch));
  co_return reply;
}

asio::awaitable<bool> BitgetV2Base::transfer_detail(std::shared_ptr<ProductClient> client, Json currency, Json amount,
                                                    std::shared_ptr<init_base::InitBaseDao> to_dao,
                                                    std::shared_ptr<init_base::InitBaseDao> from_dao,
                                                    TransferRoute route) {
  const auto* from = dynamic_cast<const BaseDao*>(from_dao.get());
  const auto* to = dynamic_cast<const BaseDao*>(to_dao.get());
  if (!from || !to) throw std::invalid_argument("a Bitget transfer needs both of its accounts");
  const TransferLeg leg = route(from->api_type, to->api_type);
  if (!leg.supported) co_return false;
  if (!leg.needed) co_return true;
  co_await client->transfer(std::move(currency), std::move(amount), leg.from, leg.to);
  co_return true;
}

asio::awaitable<std::optional<std::string>> BitgetV2Base::client_id(BaseDao& dao) {
  const shared_steps::ClientIdStamp stamp = shared_steps::client_id_stamp(CLIENT_ID_CLOCK_DIGITS);
  const std::string strategy_type = co_await dao.get_client_id_strategy_type(std::string(constant::CLIENT_ID_TYPE_STR));
  co_return shared_steps::client_order_id(BROKER_TAG, strategy_type, stamp);
}

void BitgetV2Base::no_client(const BaseDao& dao) {
  throw std::logic_error("the Bitget data-access object of " + dao.identifier + " has no request client");
}

asio::awaitable<std::optional<model::order_model::Order>> BitgetV2Base::place(BaseDao& dao,
                                                                              std::shared_ptr<ProductClient> client,
                                                                              BuildOrder build, Json extra) {
  using exceptions::common_exception::CommonException;
  try {
    (void)build(std::nullopt);
  } catch (const std::invalid_argument& e) {
    throw CommonException({.message = e.what(), .code = conf::api_code_config::ERROR});
  }
  shared_steps::SendOrder send = [client, build = std::move(build),
                                  extra = std::move(extra)](std::optional<std::string> client_id) {
    if (!client_id) {
      throw CommonException({.message = "a Bitget order needs a client id", .code = conf::api_code_config::ERROR});
    }
    return client->create_order(build(client_id), extra);
  };
  auto id = client_id(dao);
  auto placing = shared_steps::place_order(dao, std::move(id), std::move(send));
  std::optional<model::order_model::Order> order = co_await std::move(placing);
  co_return order;
}

}  // namespace dao_v2::exchange::bitget::v2::base
