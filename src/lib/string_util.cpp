#include "lib/string_util.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "conf/process_config.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace lib::string_util {

namespace {

constexpr std::string_view URI_WITHOUT_PORT = "%s://%s%s";
constexpr std::string_view URI_WITH_PORT = "%s://%s:%s%s";
constexpr std::string_view LOG_FILE_NAME = "%s/Korvalin_%s.log";
constexpr const char* LOG_DATE_FORMAT = "%Y%m%d";
constexpr const char* TIME_FORMAT = "%Y-%m-%d %H:%M:%S";
constexpr std::string_view LOG_LINE = "%s %s\n";

void check_encoding(std::string_view encoding) {
  std::string name;
  for (char c : encoding) {
    if (c == '-' || c == '_' || c == ' ') continue;
    name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (name == "utf8" || name == "u8" || name == "utf" || name == "cp65001") return;
  throw std::invalid_argument("unsupported encoding: " + std::string(encoding));
}

[[noreturn]] void decode_error(unsigned char byte, std::size_t position, const char* reason) {
  char buf[120];
  std::snprintf(buf, sizeof(buf), "'utf-8' codec can't decode byte 0x%02x in position %zu: %s",
                static_cast<unsigned>(byte), position, reason);
  throw std::invalid_argument(buf);
}

void validate_utf8(std::string_view data) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b0 = p[i];
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    // Bounds of the second byte exclude overlong forms, surrogates and
    // code points beyond U+10FFFF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      decode_error(b0, i, "invalid start byte");
    }
    for (std::size_t k = 1; k < len; ++k) {
      if (i + k >= n) decode_error(b0, i, "unexpected end of data");
      const unsigned char b = p[i + k];
      const unsigned char min = k == 1 ? lo : 0x80;
      const unsigned char max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) decode_error(b0, i, "invalid continuation byte");
    }
    i += len;
  }
}

// The double a positive precision prints: text is read as a floating-point literal.
double amount_double(const Json& amount) {
  if (amount.is_string()) {
    auto v = number_util::detail::parse_float_text(amount.get_ref<const std::string&>());
    if (!v) throw std::invalid_argument("could not convert text to a number: " + value_text::repr(amount));
    return *v;
  }
  if (amount.is_number() || amount.is_boolean()) return *number_util::get_number(amount);
  throw std::invalid_argument("an amount must be a number or numeric text, not " + value_text::repr(amount));
}

// The digits of sign * digits * 10^exponent cut towards zero to an integer.
std::string truncated_digits(bool negative, std::string digits, std::int64_t exponent) {
  if (exponent > 0) {
    if (exponent > Decimal::EMAX) throw std::overflow_error("amount too large to print");
    digits.append(static_cast<std::size_t>(exponent), '0');
  } else if (exponent < 0) {
    const auto drop = static_cast<std::uint64_t>(-exponent);
    if (drop >= digits.size()) {
      digits = "0";
    } else {
      digits.erase(digits.size() - static_cast<std::size_t>(drop));
    }
  }
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  digits.erase(0, first);
  return negative ? "-" + digits : digits;
}

std::string whole_text(const Json& amount) {
  switch (amount.type()) {
    case Json::value_t::boolean:
      return amount.get<bool>() ? "1" : "0";
    case Json::value_t::number_integer:
      return std::to_string(amount.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(amount.get<std::uint64_t>());
    case Json::value_t::number_float: {
      const double d = amount.get<double>();
      if (std::isnan(d)) throw std::domain_error("cannot convert NaN to integer");
      if (std::isinf(d)) throw std::overflow_error("cannot convert Infinity to integer");
      const double t = std::trunc(d);
      if (t == 0.0) return "0";
      return value_text::fixed_text(t, 0);
    }
    case Json::value_t::string: {
      auto lit = number_util::detail::parse_decimal_literal(amount.get_ref<const std::string&>());
      if (!lit) throw std::invalid_argument("not a decimal number: " + value_text::repr(amount));
      return truncated_digits(lit->negative, std::move(lit->digits), lit->exponent);
    }
    default:
      throw std::invalid_argument("an amount must be a number or numeric text, not " + value_text::repr(amount));
  }
}

void check_precision(int precision) {
  if (precision < 0) throw std::invalid_argument("precision must be 0 or more");
}

#ifdef _WIN32
using SocketHandle = SOCKET;
constexpr SocketHandle NO_SOCKET = INVALID_SOCKET;
using AddressLength = int;
std::system_error socket_error(const char* what) {
  return std::system_error(::WSAGetLastError(), std::system_category(), what);
}
#else
using SocketHandle = int;
constexpr SocketHandle NO_SOCKET = -1;
using AddressLength = socklen_t;
std::system_error socket_error(const char* what) { return std::system_error(errno, std::generic_category(), what); }
#endif

// Closes the socket on every path out of the probe.
struct SocketGuard {
  SocketHandle fd;
  ~SocketGuard() {
    if (fd == NO_SOCKET) return;
#ifdef _WIN32
    ::closesocket(fd);
#else
    ::close(fd);
#endif
  }
};

}  // namespace

// ---- text and bytes ----------------------------------------------------

std::string str_to_bytes(std::string_view data, std::string_view encoding) {
  check_encoding(encoding);
  return std::string(data);
}

std::string bytes_to_str(std::string_view data, std::string_view encoding) {
  check_encoding(encoding);
  validate_utf8(data);
  return std::string(data);
}

std::string bytes_to_str(std::span<const unsigned char> data, std::string_view encoding) {
  return bytes_to_str(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), encoding);
}

std::string clip_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  // Back up over continuation bytes to the start of the sequence cut through.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  out += "...(" + std::to_string(text.size()) + " bytes)";
  return out;
}

// ---- amounts -----------------------------------------------------------

namespace detail {

std::string strip_fraction_zeros(std::string text) {
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (text.find('.') != std::string::npos && !text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string format_data_decimal(const Decimal& amount, int precision) {
  check_precision(precision);
  if (precision > 0) return value_text::fixed_text(amount.to_double(), precision);
  if (amount.is_nan()) throw std::domain_error("cannot convert NaN to integer");
  if (amount.is_infinite()) throw std::overflow_error("cannot convert Infinity to integer");
  return truncated_digits(amount.is_signed(), amount.coefficient().str(), amount.exponent());
}

}  // namespace detail

std::string format_data(const Json& amount, int precision) {
  check_precision(precision);
  if (precision == 0) return whole_text(amount);
  return value_text::fixed_text(amount_double(amount), precision);
}

std::string format_data_v2(const Json& amount, int precision) {
  std::string text = format_data(amount, precision);
  return precision > 0 ? detail::strip_fraction_zeros(std::move(text)) : text;
}

// ---- ports and addresses -----------------------------------------------

namespace detail {

int find_free_port_on(const char* ipv4_address) {
#ifdef _WIN32
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) throw socket_error("WSAStartup");
  struct WinsockCleanup {
    ~WinsockCleanup() { ::WSACleanup(); }
  } winsock_cleanup;
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  if (::inet_pton(AF_INET, ipv4_address, &addr.sin_addr) != 1) {
    throw std::invalid_argument(std::string("not an IPv4 address: ") + ipv4_address);
  }
  SocketGuard probe{::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
  if (probe.fd == NO_SOCKET) throw socket_error("socket");
  if (::bind(probe.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) throw socket_error("bind");
  sockaddr_in bound{};
  AddressLength length = sizeof(bound);
  if (::getsockname(probe.fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) throw socket_error("getsockname");
  return ntohs(bound.sin_port);
}

}  // namespace detail

int find_free_port() { return detail::find_free_port_on("0.0.0.0"); }

ParsedUri parse_uri(std::string_view protocol, const std::optional<std::string>& host, const Json& port,
                    const std::optional<std::string>& ip, const std::optional<std::string>& end_uri) {
  ParsedUri out;
  if (!host) return out;
  const std::string& target = ip ? *ip : *host;
  const std::string path = end_uri.value_or("");
  out.uri = port.is_null() ? pyformat(URI_WITHOUT_PORT, protocol, target, path)
                           : pyformat(URI_WITH_PORT, protocol, target, port, path);
  if (ip) {
    out.headers = Json::object({{"Host", *host}});
    out.server_hostname = *host;
  }
  return out;
}

void parse_http_host(Json& result, const Json& host_list, const Json& ip_list) {
  if (result.is_null()) result = Json::array();
  if (!result.is_array()) throw std::invalid_argument("the candidate list must be a list");
  if (!host_list.is_array()) throw std::invalid_argument("the host list must be a list");
  bool first = true;
  for (const Json& item : host_list) {
    if (!item.is_object()) throw std::invalid_argument("a host entry must be a map, not " + value_text::repr(item));
    const Json host = item.value("host", Json());
    const Json port = item.value("port", Json());
    if (number_util::detail::is_set(item.value("direct", Json()))) {
      result.insert(result.begin(), Json::object({{"host", host}, {"port", port}}));
      continue;
    }
    if (!ip_list.is_object()) throw std::invalid_argument("the IP table must be a map, not " + value_text::repr(ip_list));
    if (host.is_string()) {
      auto it = ip_list.find(host.get_ref<const std::string&>());
      if (it != ip_list.end() && number_util::detail::is_set(*it)) {
        if (!it->is_array()) {
          throw std::invalid_argument("the addresses of a host must be a list, not " + value_text::repr(*it));
        }
        result.push_back(Json::object({{"host", host}, {"port", port}, {"ip", it->front()}}));
      }
    }
    if (first) {
      first = false;
      result.push_back(Json::object({{"host", host}, {"port", port}}));
    }
  }
}

// ---- time and the daily log --------------------------------------------

namespace detail {

std::string local_time_str(std::chrono::system_clock::time_point at, const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
#ifdef _WIN32
  ::localtime_s(&tm, &t);
#else
  ::localtime_r(&t, &tm);
#endif
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof(buf), format, &tm);
  return std::string(buf, n);
}

void log_at(const Json& data, std::chrono::system_clock::time_point at) {
  try {
    // Read at each call: the host may set the path at any time.
    const auto log_path = conf::process_config::get().log_path.get();
    if (!log_path) return;
    const std::string file_name = pyformat(LOG_FILE_NAME, *log_path, local_time_str(at, LOG_DATE_FORMAT));
    const std::string line = pyformat(LOG_LINE, local_time_str(at, TIME_FORMAT), data);
    // Text mode: the platform's own line end.
    std::FILE* file = std::fopen(file_name.c_str(), "a");
    if (file == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  } catch (...) {
    // The daily log is best effort: a line that cannot be written is lost.
  }
}

}  // namespace detail

std::string now_time_str() { return detail::local_time_str(std::chrono::system_clock::now(), TIME_FORMAT); }

void log(const Json& data) { detail::log_at(data, std::chrono::system_clock::now()); }

// ---- local mode --------------------------------------------------------

bool is_local() { return false; }

void save_data(int /*port*/, std::int64_t /*pid*/, std::string_view /*public_key*/) {}

}  // namespace lib::string_util
