#include "dao_v2/exchange.h"

#include <utility>

#include "dao_v2/exchange/binance/v1/base.h"
#include "dao_v2/exchange/binance/v1/coin.h"
#include "dao_v2/exchange/binance/v1/margin.h"
#include "dao_v2/exchange/binance/v1/spot.h"
#include "dao_v2/exchange/binance/v1/unified.h"
#include "dao_v2/exchange/binance/v1/usd.h"
#include "dao_v2/exchange/bitget/v1/future.h"
#include "dao_v2/exchange/bitget/v1/spot.h"
#include "dao_v2/exchange/bitget/v2/future.h"
#include "dao_v2/exchange/bitget/v2/spot.h"
#include "dao_v2/exchange/bybit/v1/coin.h"
#include "dao_v2/exchange/bybit/v1/usd.h"
#include "dao_v2/exchange/bybit/v7/coin.h"
#include "dao_v2/exchange/bybit/v7/usd.h"
#include "dao_v2/exchange/future.h"
#include "dao_v2/exchange/gate/v1/future.h"
#include "dao_v2/exchange/gate/v1/spot.h"
#include "dao_v2/exchange/gate/v1/swap.h"
#include "dao_v2/exchange/huobipro/v1/coin_future.h"
#include "dao_v2/exchange/huobipro/v1/coin_swap.h"
#include "dao_v2/exchange/huobipro/v1/spot.h"
#include "dao_v2/exchange/huobipro/v1/usdt_swap.h"
#include "dao_v2/exchange/pionex/v1/spot.h"
#include "dao_v2/exchange/pionex/v1/swap.h"
#include "dao_v2/exchange/init_base.h"
#include "dao_v2/exchange/margin.h"
#include "dao_v2/exchange/okex/v1/future.h"
#include "dao_v2/exchange/okex/v1/margin.h"
#include "dao_v2/exchange/okex/v1/option.h"
#include "dao_v2/exchange/okex/v1/spot.h"
#include "dao_v2/exchange/okex/v1/swap.h"
#include "dao_v2/exchange/spot.h"
#include "dao_v2/exchange/swap.h"

namespace dao_v2::exchange {

namespace {

template <class Dao>
std::shared_ptr<base::BaseDao> make(const DaoArgs& args) {
  return std::make_shared<Dao>(args.conn_dao, args.identifier, args.symbol, args.api_key_id);
}

std::shared_ptr<base::BaseDao> make_binance_margin(const DaoArgs& args) {
  const lib::Json isolated = args.extra.is_object() ? args.extra.value("isolated", lib::Json(nullptr)) : lib::Json(nullptr);
  return std::make_shared<binance::v1::margin::BinanceV1MarginDao>(args.conn_dao, args.identifier, args.symbol,
                                                                  args.api_key_id, isolated == true);
}

std::shared_ptr<base::BaseDao> make_binance_unified(const DaoArgs& args) {
  const lib::Json sub_type = args.extra.is_object() ? args.extra.value("api_type", lib::Json(nullptr)) : lib::Json(nullptr);
  return std::make_shared<binance::v1::unified::BinanceV1UnifiedDao>(
      args.conn_dao, args.identifier, args.symbol, args.api_key_id,
      sub_type.is_string() ? sub_type.get<std::string>() : std::string());
}

// The margin mode from the caller's isolated flag, and the margin currency
// when the caller named one.
std::shared_ptr<base::BaseDao> make_okex_margin(const DaoArgs& args) {
  const lib::Json isolated = args.extra.is_object() ? args.extra.value("isolated", lib::Json(nullptr)) : lib::Json(nullptr);
  auto made = std::make_shared<okex::v1::margin::OKExV1MarginDao>(args.conn_dao, args.identifier, args.symbol,
                                                                  args.api_key_id, isolated == true);
  const lib::Json ccy = args.extra.is_object() ? args.extra.value("ccy", lib::Json(nullptr)) : lib::Json(nullptr);
  if (ccy.is_string()) made->ccy = ccy.get<std::string>();
  return made;
}

// The OKX contract classes take the factory's isolated flag.
template <class Dao>
std::shared_ptr<base::BaseDao> make_okex_contract(const DaoArgs& args) {
  const lib::Json isolated = args.extra.is_object() ? args.extra.value("isolated", lib::Json(nullptr)) : lib::Json(nullptr);
  return std::make_shared<Dao>(args.conn_dao, args.identifier, args.symbol, args.api_key_id, isolated);
}

// The Gate classes take the key's account kind as the factory was given it.
// The Huobi contract classes take the factory's isolated flag: true or a non-empty text is isolated.
template <class Dao>
std::shared_ptr<base::BaseDao> make_huobipro_contract(const DaoArgs& args) {
  const lib::Json isolated = args.extra.is_object() ? args.extra.value("isolated", lib::Json(nullptr)) : lib::Json(nullptr);
  const bool is_isolated = isolated == true || (isolated.is_string() && !isolated.get<std::string>().empty()) ||
                           (isolated.is_number() && isolated != 0);
  return std::make_shared<Dao>(args.conn_dao, args.identifier, args.symbol, args.api_key_id, is_isolated);
}

template <class Dao>
std::shared_ptr<base::BaseDao> make_gate(const DaoArgs& args) {
  const lib::Json key_type = args.extra.is_object() ? args.extra.value("key_type", lib::Json(nullptr)) : lib::Json(nullptr);
  std::optional<std::string> kind;
  if (key_type.is_string()) kind = key_type.get<std::string>();
  return std::make_shared<Dao>(args.conn_dao, args.identifier, args.symbol, args.api_key_id, kind);
}

// The Bitget classes take the caller's margin coin and the pair's product type.
template <class Dao>
std::shared_ptr<base::BaseDao> make_bitget(const DaoArgs& args) {
  auto text = [&args](const char* key) -> std::optional<std::string> {
    const lib::Json value = args.extra.is_object() ? args.extra.value(key, lib::Json(nullptr)) : lib::Json(nullptr);
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
  };
  return std::make_shared<Dao>(args.conn_dao, args.identifier, args.symbol, args.api_key_id, text("margin_coin"),
                               text("api_type"));
}

}  // namespace

const std::array<DaoClass, 32> DAO_CLASSES{{
    {"FutureDao", "dao_v2.exchange.future", &make<future::FutureDao>},
    {"SpotDao", "dao_v2.exchange.spot", &make<spot::SpotDao>},
    {"SwapDao", "dao_v2.exchange.swap", &make<swap::SwapDao>},
    {"MarginDao", "dao_v2.exchange.margin", &make<margin::MarginDao>},
    {"BinanceV1BaseDao", "dao_v2.exchange.binance.v1.base", nullptr},
    {"BinanceV1SpotDao", "dao_v2.exchange.binance.v1.spot", &make<binance::v1::spot::BinanceV1SpotDao>},
    {"BinanceV1UsdDao", "dao_v2.exchange.binance.v1.usd", &make<binance::v1::usd::BinanceV1UsdDao>},
    {"BinanceV1CoinDao", "dao_v2.exchange.binance.v1.coin", &make<binance::v1::coin::BinanceV1CoinDao>},
    {"BinanceV1MarginDao", "dao_v2.exchange.binance.v1.margin", &make_binance_margin},
    {"BinanceV1UnifiedDao", "dao_v2.exchange.binance.v1.unified", &make_binance_unified},
    {"OKExV1MarginDao", "dao_v2.exchange.okex.v1.margin", &make_okex_margin},
    {"OKExV1SwapDao", "dao_v2.exchange.okex.v1.swap", &make_okex_contract<okex::v1::swap::OKExV1SwapDao>},
    {"OKExV1FutureDao", "dao_v2.exchange.okex.v1.future", &make_okex_contract<okex::v1::future::OKExV1FutureDao>},
    {"OKExV1SpotDao", "dao_v2.exchange.okex.v1.spot", &make<okex::v1::spot::OKExV1SpotDao>},
    {"OKExV1OptionDao", "dao_v2.exchange.okex.v1.option", &make_okex_contract<okex::v1::option::OKExV1OptionDao>},
    {"BybitV1CoinDao", "dao_v2.exchange.bybit.v1.coin", &make<bybit::v1::coin::BybitV1CoinDao>},
    {"BybitV1UsdDao", "dao_v2.exchange.bybit.v1.usd", &make<bybit::v1::usd::BybitV1UsdDao>},
    {"BybitV7UsdDao", "dao_v2.exchange.bybit.v7.usd", &make<bybit::v7::usd::BybitV7UsdDao>},
    {"BybitV7CoinDao", "dao_v2.exchange.bybit.v7.coin", &make<bybit::v7::coin::BybitV7CoinDao>},
    {"HuobiproV1SpotDao", "dao_v2.exchange.huobipro.v1.spot", &make<huobipro::v1::spot::HuobiproV1SpotDao>},
    {"HuobiproV1UsdSwapDao", "dao_v2.exchange.huobipro.v1.usdt_swap",
     &make_huobipro_contract<huobipro::v1::usdt_swap::HuobiproV1UsdSwapDao>},
    {"HuobiproV1CoinSwapDao", "dao_v2.exchange.huobipro.v1.coin_swap",
     &make_huobipro_contract<huobipro::v1::coin_swap::HuobiproV1CoinSwapDao>},
    {"HuobiproV1CoinFutureDao", "dao_v2.exchange.huobipro.v1.coin_future",
     &make_huobipro_contract<huobipro::v1::coin_future::HuobiproV1CoinFutureDao>},
    {"BitgetV1FutureDao", "dao_v2.exchange.bitget.v1.future", &make_bitget<bitget::v1::future::BitgetV1FutureDao>},
    {"BitgetV1SpotDao", "dao_v2.exchange.bitget.v1.spot", &make_bitget<bitget::v1::spot::BitgetV1SpotDao>},
    {"BitgetV2FutureDao", "dao_v2.exchange.bitget.v2.future", &make_bitget<bitget::v2::future::BitgetV2FutureDao>},
    {"BitgetV2SpotDao", "dao_v2.exchange.bitget.v2.spot", &make_bitget<bitget::v2::spot::BitgetV2SpotDao>},
    {"GateV1SpotDao", "dao_v2.exchange.gate.v1.spot", &make_gate<gate::v1::spot::GateV1SpotDao>},
    {"GateV1SwapDao", "dao_v2.exchange.gate.v1.swap", &make_gate<gate::v1::swap::GateV1SwapDao>},
    {"GateV1FutureDao", "dao_v2.exchange.gate.v1.future", &make_gate<gate::v1::future::GateV1FutureDao>},
    {"PionexV1SpotDao", "dao_v2.exchange.pionex.v1.spot", &make<pionex::v1::spot::PionexV1SpotDao>},
    {"PionexV1SwapDao", "dao_v2.exchange.pionex.v1.swap", &make<pionex::v1::swap::PionexV1SwapDao>},
}};

const DaoClass* find_class(std::string_view class_name) {
  for (const DaoClass& row : DAO_CLASSES) {
    if (row.class_name == class_name) return &row;
  }
  return nullptr;
}

std::shared_ptr<base::BaseDao> construct(std::string_view class_name, const DaoArgs& args) {
  const DaoClass* row = find_class(class_name);
  if (!row || !row->construct) throw init_base::not_support_method();
  return row->construct(args);
}

const std::array<AccountTypeCheck, 1> ACCOUNT_TYPE_CHECKS{{
    {"BinanceV1BaseDao", &binance::v1::base::BinanceV1BaseDao::check_account_type},
}};

asio::awaitable<std::optional<std::string>> check_account_type(std::string_view class_name,
                                                               lib::engine_context::EngineContextPtr context,
                                                               base::Channel conn_dao,
                                                               std::string identifier,
                                                               std::optional<std::string> api_key_id) {
  CheckAccountType check = nullptr;
  for (const AccountTypeCheck& row : ACCOUNT_TYPE_CHECKS) {
    if (row.class_name == class_name) check = row.check;
  }
  if (!check) throw init_base::not_support_method();
  std::optional<std::string> account_type = co_await check(std::move(context), std::move(conn_dao), std::move(identifier),
                                                           std::move(api_key_id));
  co_return account_type;
}

}  // namespace dao_v2::exchange
