#include "dao_v2/exchange/option.h"

#include <utility>

#include "dao_v2/exchange/swap.h"

namespace dao_v2::exchange::option {

OptionDao::OptionDao(base::Channel conn_dao, std::string identifier, std::string symbol,
                     std::optional<std::string> api_key_id)
    : BaseDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)) {}

asio::awaitable<bool> OptionDao::init() {
  dao::coin::PairConfig fetched = co_await load_pair_conf();
  if (!fetched) co_return false;
  cache_conf = std::move(fetched);
  const Json& conf = *cache_conf;
  name = base::conf_text(conf, "name");
  coin_key = base::lower_text(base::conf_text(conf, "coin"));
  currency_key = base::lower_text(base::conf_text(conf, "currency"));
  price_precision = base::conf_int(conf, "price_precision");
  amount_precision = base::conf_int(conf, "amount_precision");
  const bool has_settlement = conf.contains("settlement_currency") && !conf["settlement_currency"].is_null();
  trade_type = base::conf_optional_text(conf, "type");
  contract_value = swap::contract_value_of(conf.contains("contract_val") ? conf["contract_val"] : Json(nullptr));
  unit = swap::unit_text(conf.contains("unit") ? conf["unit"] : Json(nullptr));
  if (conf.contains("underlying") && !conf["underlying"].is_null()) underlying = conf["underlying"];
  balance_key = has_settlement ? base::lower_text(base::conf_text(conf, "settlement_currency")) : currency_key;
  co_return true;
}

}  // namespace dao_v2::exchange::option
