// How the status codes returned by trade forwarding are read: the relay's
// unified status codes, the same for every exchange.
#pragma once

namespace conf::api_code_config {

inline constexpr int SUCCESS = 200;
// Failure without a more precise code.
inline constexpr int ERROR = 304;
inline constexpr int NOT_FOUND = 404;
// Shares 200 with SUCCESS: a reply with 200 is a success whatever name reads it.
inline constexpr int NOT_ALLOW = 200;
inline constexpr int TOO_MANY_REQUEST = 429;
inline constexpr int SERVER_ERROR = 500;
// The host's request to the exchange timed out.
inline constexpr int PC_REQUEST_TIMEOUT = 5001;
inline constexpr int NEED_LOGIN = 10000;
// Temporary failure: the request may be repeated.
inline constexpr int RETRY = 10001;
inline constexpr int ORDER_NOT_EXIST = 10002;
inline constexpr int POSITION_INCORRECT = 10003;
inline constexpr int API_KEY_BANNED = 10004;
inline constexpr int HAVE_NOT_ENOUGH_ASSET = 10005;
inline constexpr int HAVE_NOT_ENOUGH_BALANCE = 10006;
inline constexpr int MIN_AMOUNT_FILTER = 10010;
inline constexpr int MIN_TRADE_FILTER = 10011;
inline constexpr int PRICE_PRECISION_FILTER = 10012;
inline constexpr int AMOUNT_PRECISION_FILTER = 10013;
inline constexpr int MAX_AMOUNT_FILTER = 10014;
inline constexpr int MAX_TRADE_FILTER = 10015;
inline constexpr int MIN_PRICE_FILTER = 10016;
inline constexpr int MAX_PRICE_FILTER = 10017;
inline constexpr int SYMBOL_NOT_EXIST = 10018;
inline constexpr int API_KEY_NO_POWER = 10020;
// A post-only order that would have traded at once: logged, not an error.
inline constexpr int POST_ONLY_FAIL_IMMEDIATE_TRADE = 10024;
inline constexpr int REDUCE_LEVERAGE = 10025;
inline constexpr int OUT_OF_LIMIT_PRICE = 11001;
inline constexpr int ADJUST_ACCOUNT_MODE = 11002;
// The host holds the API key as unusable.
inline constexpr int PC_API_KEY_BANNED = 20004;
// The host failed to reach the exchange.
inline constexpr int PC_REQUEST_NETWORK_ERROR = 20504;
inline constexpr int TRADING_CONFIG_NOT_FOUND = 30001;
inline constexpr int TRADING_CONFIG_KEY_ERROR = 30002;

}  // namespace conf::api_code_config
