// Error-code groups built from the relay status codes, and the small
// enumerations of modes, sides, order types, trade types, triggers and
// client-id types that every exchange layer and strategy shares.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "conf/api_code_config.h"
#include "lib/json.h"

namespace conf::constant_config {

// A set of status codes tested for membership. Codes arrive from the host as
// integers or as their decimal texts, so every member answers in both forms:
// 10001, 10001.0 and "10001" are members alike, " 10001" and "10001.0" are not.
class CodeGroup {
 public:
  static constexpr std::size_t CAPACITY = 8;

  constexpr CodeGroup(std::initializer_list<int> codes) {
    for (int code : codes) codes_[size_++] = code;
  }

  bool contains(const lib::Json& code) const;
  bool contains(std::string_view code) const;
  bool contains(const char* code) const { return contains(std::string_view(code)); }
  bool contains(const std::string& code) const { return contains(std::string_view(code)); }
  // Any number, compared by value (a double must equal the code exactly).
  template <class T>
    requires std::is_arithmetic_v<T>
  bool contains(T code) const {
    return contains(lib::Json(code));
  }

  // The member codes as integers, in order.
  constexpr std::span<const int> codes() const { return {codes_.data(), size_}; }
  // The list form the host knows: each member as its text, then as the integer.
  lib::Json to_json() const;

 private:
  std::array<int, CAPACITY> codes_{};
  std::size_t size_ = 0;
};

// The exchange and product every configuration query names: the host answers
// those queries only under this address, whatever the pair's own exchange.
inline constexpr const char* CONF_QUERY_MARKET = "okex";
inline constexpr const char* CONF_QUERY_TRADE_TYPE = "spot";

inline constexpr int COMMON_ERROR_CODE = 304;
// A request to the host failed to go out or timed out in the engine.
inline constexpr int LOCAL_NET_ERROR_CODE = 3001;
inline constexpr int PC_NET_ERROR_CODE = api_code_config::PC_REQUEST_TIMEOUT;
inline constexpr int SERVER_NET_ERROR_CODE = api_code_config::RETRY;

inline constexpr CodeGroup PC_NET_ERROR_CODE_ARRAY{PC_NET_ERROR_CODE};
inline constexpr CodeGroup SEVER_NET_ERROR_CODE_ARRAY{SERVER_NET_ERROR_CODE};
inline constexpr CodeGroup LOCAL_NET_ERROR_CODE_ARRAY{LOCAL_NET_ERROR_CODE};
inline constexpr CodeGroup NET_ERROR_CODE_ARRAY{LOCAL_NET_ERROR_CODE, PC_NET_ERROR_CODE,
                                                SERVER_NET_ERROR_CODE};
inline constexpr CodeGroup LOCAL_API_KEY_ERROR{api_code_config::PC_API_KEY_BANNED};
inline constexpr CodeGroup SERVER_API_KEY_ERROR{api_code_config::API_KEY_BANNED,
                                                api_code_config::API_KEY_NO_POWER};
inline constexpr CodeGroup API_KEY_ERROR{api_code_config::API_KEY_BANNED,
                                         api_code_config::API_KEY_NO_POWER,
                                         api_code_config::PC_API_KEY_BANNED};
inline constexpr CodeGroup RETRY_CODE{api_code_config::RETRY, api_code_config::PC_REQUEST_TIMEOUT};

// Position and margin modes, position sides, futures-grid directions.
inline constexpr std::string_view POSITION_MODE_BOTH = "both";
inline constexpr std::string_view POSITION_MODE_DUAL = "dual";
inline constexpr std::string_view MARGIN_MODE_CROSS = "cross";
inline constexpr std::string_view MARGIN_MODE_ISOLATED = "isolated";
inline constexpr std::string_view POSITION_SIDE_LONG = "long";
inline constexpr std::string_view POSITION_SIDE_SHORT = "short";
inline constexpr std::string_view ORDER_LONG = "long";
inline constexpr std::string_view ORDER_SHORT = "short";
inline constexpr std::string_view ORDER_NEUTRAL = "neutral";

// API key types, asset modes, the parts of a Binance unified account.
inline constexpr std::string_view API_KEY_TYPE_NORMAL = "normal";
inline constexpr std::string_view API_KEY_TYPE_UNIFIED = "unified";
inline constexpr std::string_view ASSET_MODE_SINGLE = "single";
inline constexpr std::string_view ASSET_MODE_UNION = "union";
inline constexpr std::string_view BINANCE_UNIFIED_USDT_TYPE = "usdt";
inline constexpr std::string_view BINANCE_UNIFIED_COIN_TYPE = "coin";
inline constexpr std::string_view BINANCE_UNIFIED_MARGIN_TYPE = "margin";

// Host commands.
inline constexpr std::string_view COMMAND_INIT_AND_STOP = "init_and_stop";
// The commands that end a strategy.
inline constexpr std::array<std::string_view, 2> EXIT_METHOD{"stop", COMMAND_INIT_AND_STOP};

// Price types and trade types.
inline constexpr std::string_view ORDER_TYPE_MARKET = "market";
inline constexpr std::string_view ORDER_TYPE_OVER = "over";
inline constexpr std::string_view ORDER_TYPE_QUEUE = "queue";
inline constexpr std::string_view ORDER_TYPE_MAKER = "maker";
inline constexpr std::string_view ORDER_TYPE_LIMIT = "limit";
inline constexpr std::string_view ORDER_TYPE_RIVAL = "rival";
// The price types the spot spread strategy accepts.
inline constexpr std::array<std::string_view, 4> SUPPORT_ORDER_TYPE{
    ORDER_TYPE_MARKET, ORDER_TYPE_OVER, ORDER_TYPE_QUEUE, ORDER_TYPE_MAKER};
inline constexpr std::string_view TRADE_TYPE_SPOT = "spot";
inline constexpr std::string_view TRADE_TYPE_MARGIN = "margin";
inline constexpr std::string_view TRADE_TYPE_USD = "usd";
inline constexpr std::string_view TRADE_TYPE_COIN = "coin";
inline constexpr std::string_view TRADE_TYPE_SWAP_USD = "swap_usd";
inline constexpr std::string_view TRADE_TYPE_SWAP_COIN = "swap_coin";
inline constexpr std::string_view TRADE_TYPE_FUTURE_USD = "future_usd";
inline constexpr std::string_view TRADE_TYPE_FUTURE_COIN = "future_coin";

// Triggers, sides and operations.
inline constexpr std::string_view TRIGGER_TYPE_NONE = "";
inline constexpr std::string_view TRIGGER_TYPE_LT = "lt";
inline constexpr std::string_view TRIGGER_TYPE_GT = "gt";
inline constexpr std::array<std::string_view, 3> TRIGGER_TYPE_LIST{TRIGGER_TYPE_NONE, TRIGGER_TYPE_LT,
                                                                   TRIGGER_TYPE_GT};
inline constexpr std::string_view TRIGGER_STATUS_NONE = "0";
inline constexpr std::string_view TRIGGER_STATUS_TRIGGERED = "1";
inline constexpr std::array<std::string_view, 2> TRIGGER_STATUS_LIST{TRIGGER_STATUS_NONE,
                                                                     TRIGGER_STATUS_TRIGGERED};
inline constexpr std::string_view SIDE_BID = "bid";
inline constexpr std::string_view SIDE_ASK = "ask";
inline constexpr std::array<std::string_view, 2> SIDE_LIST{SIDE_BID, SIDE_ASK};
inline constexpr std::string_view OP_OPEN = "open";
inline constexpr std::string_view OP_CLOSE = "close";
inline constexpr std::array<std::string_view, 2> OP_LIST{OP_OPEN, OP_CLOSE};

// Client-id types: which column of the strategy-type prefix table gives the
// code at the head of a client order id.
inline constexpr std::string_view CLIENT_ID_TYPE_STR = "str";
// Client order ids of digits only.
inline constexpr std::string_view CLIENT_ID_TYPE_NUMBER = "number";

}  // namespace conf::constant_config
