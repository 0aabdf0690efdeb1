// Every expected descriptor under tests/data/<exchange>/descriptors/ is built
// again through its product's table and must match it exactly, key order
// included: the row's own ("descriptor"), or as send_request completes it
// ("sent"). A new product adds its file and a line to the client makers.

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "exchange_v2/binance/v1/binance_v1_base.h"
#include "exchange_v2/binance/v1/binance_v1_coin.h"
#include "exchange_v2/binance/v1/binance_v1_margin.h"
#include "exchange_v2/binance/v1/binance_v1_spot.h"
#include "exchange_v2/binance/v1/binance_v1_unified.h"
#include "exchange_v2/binance/v1/binance_v1_usd.h"
#include "exchange_v2/bitget/v1/bitget_v1_base.h"
#include "exchange_v2/bitget/v2/bitget_v2_base.h"
#include "exchange_v2/bybit/v1/bybit_v1_base.h"
#include "exchange_v2/bybit/v7/bybit_v7_base.h"
#include "exchange_v2/gate/v1/gate_v1_base.h"
#include "exchange_v2/huobipro/v1/huobipro_v1_coin_contract.h"
#include "exchange_v2/huobipro/v1/huobipro_v1_spot.h"
#include "exchange_v2/huobipro/v1/huobipro_v1_usdt_swap.h"
#include "exchange_v2/okex/v1/okex_v1_base.h"

namespace {

using exchange_v2::common::table_client::TableClient;
using lib::Json;
using exchange_v2::okex::v1::okex_v1_base::OkexBase;
namespace bn = exchange_v2::binance::v1;
namespace okx = exchange_v2::okex::v1;
namespace bybit = exchange_v2::bybit;
namespace fs = std::filesystem;
namespace gate = exchange_v2::gate::v1::gate_v1_base;
namespace bg1 = exchange_v2::bitget::v1::bitget_v1_base;
namespace bg2 = exchange_v2::bitget::v2::bitget_v2_base;

std::optional<std::string> symbol_of(const Json& in) {
  return in.contains("symbol") && !in["symbol"].is_null() ? std::optional<std::string>(in["symbol"].get<std::string>())
                                                          : std::nullopt;
}

// The client of a case: its product (the file), its symbol, identifier and own state.
using Maker = std::function<std::shared_ptr<TableClient>(const Json& inputs)>;

template <class Client>
Maker maker() {
  return [](const Json& in) {
    return std::make_shared<Client>(nullptr, in["identifier"], symbol_of(in), "key-7");
  };
}
// The client of an exchange whose products are rows.
template <class Client>
Maker maker(const exchange_v2::common::product::Product& product) {
  return [&product](const Json& in) {
    return std::make_shared<Client>(product, nullptr, in["identifier"], symbol_of(in), "key-7");
  };
}

// One file for every OKX product: the case names its product, and the
// underlying its owner set, if any.
std::shared_ptr<TableClient> okex_client(const Json& in) {
  static const std::map<std::string, Maker> products = {
      {"spot", maker<OkexBase>(okx::okex_v1_base::OKEX_SPOT)},     {"margin", maker<OkexBase>(okx::okex_v1_base::OKEX_MARGIN)},
      {"swap", maker<OkexBase>(okx::okex_v1_base::OKEX_SWAP)},     {"future", maker<OkexBase>(okx::okex_v1_base::OKEX_FUTURE)},
      {"option", maker<OkexBase>(okx::okex_v1_base::OKEX_OPTION)},
  };
  std::shared_ptr<TableClient> made = products.at(in["product"].get<std::string>())(in);
  if (in.contains("underlying")) {
    std::static_pointer_cast<OkexBase>(made)->underlying = in["underlying"].get<std::string>();
  }
  return made;
}

// The case names its product: the v5 base and its linear and inverse
// clients in one file, the classic base, coin-margined and USDT-margined
// clients in another.
Maker by_product(std::map<std::string, Maker> products) {
  return [products = std::move(products)](const Json& in) {
    return products.at(in["product"].get<std::string>())(in);
  };
}

// A Gate product's client; a case may give the key type (null included) and the settlement.
Maker gate_maker(const gate::Product& product) {
  return [&product](const Json& in) {
    return std::make_shared<gate::GateBase>(product, nullptr, in["identifier"], symbol_of(in), "key-7",
                                            in.contains("key_type") ? in["key_type"] : Json(gate::DEFAULT_KEY_TYPE),
                                            in.value("settle", std::string(gate::DEFAULT_SETTLE)));
  };
}

namespace huobi = exchange_v2::huobipro::v1;

// A Huobi client; a case may give the spot account id, the coin of a coin
// contract and the USDT swap's modes.
std::shared_ptr<TableClient> huobi_spot(const Json& in) {
  auto made = std::make_shared<huobi::huobipro_v1_spot::HuobiproSpot>(nullptr, in["identifier"], symbol_of(in), "key-7");
  made->accid = in.value("accid", 0);
  return made;
}
template <class Client>
std::shared_ptr<TableClient> huobi_coin(const Json& in) {
  return std::make_shared<Client>(nullptr, in["identifier"], symbol_of(in), "key-7", in.value("coin", std::string()));
}
std::shared_ptr<TableClient> huobi_usdt_swap(const Json& in) {
  auto made =
      std::make_shared<huobi::huobipro_v1_usdt_swap::HuoBiProUsdSwap>(nullptr, in["identifier"], symbol_of(in), "key-7");
  if (in.contains("key_type")) made->key_type = in["key_type"];
  if (in.contains("margin_mode")) made->margin_mode = in["margin_mode"];
  if (in.contains("asset_mode")) made->asset_mode = in["asset_mode"];
  return made;
}

// A Bitget product's client (v1 or v2) with the case's margin coin and product type.
template <class Client>
Maker bitget_maker(const exchange_v2::common::product::Product& product) {
  return [&product](const Json& in) {
    return std::make_shared<Client>(product, nullptr, in["identifier"], symbol_of(in), "key-7",
                                    in.value("margin_coin", Json(nullptr)), in.value("api_type", Json(nullptr)));
  };
}

const std::map<std::string, Maker>& makers() {
  using V7 = bybit::v7::bybit_v7_base::BybitV7Base;
  using V1 = bybit::v1::bybit_v1_base::BybitBase;
  static const std::map<std::string, Maker> all = {
      {"binance/base", maker<bn::binance_v1_base::BinanceBase>()},
      {"binance/spot", maker<bn::binance_v1_spot::BinanceSpot>()},
      {"binance/usd", maker<bn::binance_v1_usd::BinanceUsd>()},
      {"binance/coin", maker<bn::binance_v1_coin::BinanceCoin>()},
      {"binance/margin",
       [](const Json& in) {
         auto made = std::make_shared<bn::binance_v1_margin::BinanceMargin>(nullptr, in["identifier"], symbol_of(in),
                                                                           "key-7");
         made->margin_type = in["margin_type"].get<std::string>();
         return made;
       }},
      {"binance/unified",
       [](const Json& in) {
         return std::make_shared<bn::binance_v1_unified::BinanceUnified>(nullptr, in["identifier"], symbol_of(in),
                                                                         "key-7", in["sub_api_type"].get<std::string>());
       }},
      {"okex/products", okex_client},
      {"bybit/v7", by_product({{"base", maker<V7>(bybit::v7::bybit_v7_base::BYBIT_V7_BASE)},
                               {"linear", maker<V7>(bybit::v7::bybit_v7_base::BYBIT_V7_USD)},
                               {"inverse", maker<V7>(bybit::v7::bybit_v7_base::BYBIT_V7_COIN)}})},
      {"bybit/v1", by_product({{"base", maker<V1>(bybit::v1::bybit_v1_base::BYBIT_BASE)},
                               {"coin", maker<V1>(bybit::v1::bybit_v1_base::BYBIT_COIN)},
                               {"usd", maker<V1>(bybit::v1::bybit_v1_base::BYBIT_USD)}})},
      {"bitget/v2", by_product({{"future", bitget_maker<bg2::BitgetBase>(bg2::BitgetV2Future)},
                                {"spot", bitget_maker<bg2::BitgetBase>(bg2::BitgetV2Spot)}})},
      {"bitget/v1", by_product({{"future", bitget_maker<bg1::BitgetBase>(bg1::BitgetV1Future)},
                                {"spot", bitget_maker<bg1::BitgetBase>(bg1::BitgetV1Spot)}})},
      {"gate/spot", gate_maker(gate::GateV1Spot)},
      {"gate/swap", gate_maker(gate::GateV1Swap)},
      {"gate/future", gate_maker(gate::GateV1Future)},
      {"huobipro/spot", huobi_spot},
      {"huobipro/coin_future", huobi_coin<huobi::huobipro_v1_coin_contract::HuobiProCoinFuture>},
      {"huobipro/coin_swap", huobi_coin<huobi::huobipro_v1_coin_contract::HuobiProCoinSwap>},
      {"huobipro/usdt_swap", huobi_usdt_swap},
  };
  return all;
}

Json load(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

TEST(DescriptorTable, EveryProductBuildsEachOfItsFilesDescriptorsExactly) {
  int files = 0;
  for (const fs::directory_entry& exchange : fs::directory_iterator(ENGINE_TEST_DATA_DIR)) {
    const fs::path folder = exchange.path() / "descriptors";
    if (!fs::is_directory(folder)) continue;
    for (const fs::directory_entry& file : fs::directory_iterator(folder)) {
      const std::string product = exchange.path().filename().string() + "/" + file.path().stem().string();
      auto found = makers().find(product);
      if (found == makers().end()) {
        ADD_FAILURE() << "no client makes " << product;
        continue;
      }
      ++files;
      const Json cases = load(file.path());
      ASSERT_FALSE(cases.empty()) << product;
      for (std::size_t i = 0; i < cases.size(); ++i) {
        const Json& k = cases[i];
        std::shared_ptr<TableClient> client = found->second(k["inputs"]);
        const auto operation = exchange_v2::common::request_table::op_named(k["operation"].get<std::string>());
        ASSERT_TRUE(operation) << product << " case " << i << " names no operation: " << k["operation"];
        Json built = client->describe(*operation, k["inputs"]["args"]);
        // A case may give the descriptor as it leaves send_request instead.
        const bool sent = k.contains("sent");
        if (sent) client->complete_request(built);
        EXPECT_EQ(built.dump(), k[sent ? "sent" : "descriptor"].dump())
            << product << " case " << i << ": " << k["operation"] << " " << k["inputs"].dump();
      }
    }
  }
  EXPECT_EQ(files, static_cast<int>(makers().size()));
}

}  // namespace
