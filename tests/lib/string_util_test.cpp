#include "lib/string_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <regex>
#include <stdexcept>
#include <vector>

#include "conf/process_config.h"
#include "support/temp_dir.h"

namespace su = lib::string_util;
using lib::Decimal;
using lib::Json;

namespace {

Decimal dec(const char* literal) { return *Decimal::parse(literal); }

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(TextAndBytes, PassThroughAndStrictDecoding) {
  const std::string binary("\xff\x00\x80", 3);
  EXPECT_EQ(su::str_to_bytes(binary), binary);  // bytes come back unchanged
  EXPECT_EQ(su::str_to_bytes("中文", "UTF-8"), "中文");
  EXPECT_EQ(su::bytes_to_str("中文 \xf0\x9f\x98\x80"), "中文 \xf0\x9f\x98\x80");
  const std::vector<unsigned char> buffer{'o', 'k', 0xc3, 0xa9};
  EXPECT_EQ(su::bytes_to_str(std::span<const unsigned char>(buffer)), "ok\xc3\xa9");

  const struct {
    std::string bytes;
    const char* message_part;
  } bad[] = {
      {"\xff", "byte 0xff in position 0: invalid start byte"},
      {"a\x80", "byte 0x80 in position 1: invalid start byte"},
      {"\xc0\x80", "invalid start byte"},               // overlong NUL
      {"\xe0\x80\x80", "invalid continuation byte"},    // overlong
      {"\xed\xa0\x80", "invalid continuation byte"},    // surrogate
      {"\xf4\x90\x80\x80", "invalid continuation byte"},  // beyond U+10FFFF
      {"ab\xe4\xb8", "position 2: unexpected end of data"},
      {"\xe4" "a" "\xb8", "invalid continuation byte"},
  };
  for (const auto& c : bad) {
    try {
      su::bytes_to_str(c.bytes);
      ADD_FAILURE() << "accepted " << c.message_part;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(su::str_to_bytes("abc", "latin-1"), std::invalid_argument);
  EXPECT_THROW(su::bytes_to_str("abc", "gbk"), std::invalid_argument);
}

TEST(TextAndBytes, ClipTextCutsLongTextAtACharacterAndMarksTheCut) {
  const std::string han = "\xe7\xad\x96";  // one character of three bytes
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd...(5 bytes)"},
      // The cut falls inside the second character: it backs up to its start.
      {"a" + han + han, 5, "a" + han + "...(7 bytes)"},
      {"a" + han + han, 4, "a" + han + "...(7 bytes)"},
      {han + han, 2, "...(6 bytes)"},
      {han + han, 3, han + "...(6 bytes)"},
      {"xyz", 0, "...(3 bytes)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lib::string_util::clip_text(c.text, c.limit), c.expected) << c.text << " " << c.limit;
    // What is kept is still valid UTF-8.
    EXPECT_NO_THROW(lib::string_util::bytes_to_str(lib::string_util::clip_text(c.text, c.limit)));
  }
  const std::string huge(1 << 20, 'x');
  const std::string clipped = lib::string_util::clip_text(huge);
  EXPECT_EQ(clipped, std::string(lib::string_util::LOG_TEXT_LIMIT, 'x') + "...(1048576 bytes)");
}

TEST(FormatData, FixedDecimalsAndCutAtZero) {
  const struct {
    Json amount;
    int precision;
    const char* expected;
  } cases[] = {
      {2.675, 2, "2.67"},  // the stored value lies below the tie
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {99.995, 2, "100.00"},
      {"0.1", 3, "0.100"},
      {" 1e-3 ", 4, "0.0010"},
      {1e20, 2, "100000000000000000000.00"},
      {-0.001, 2, "-0.00"},
      {7, 2, "7.00"},
      {true, 1, "1.0"},
      {NaN, 2, "nan"},
      {INF, 2, "inf"},
      {-INF, 2, "-inf"},
      // Precision 0 cuts the exact value towards zero.
      {2.9999999, 0, "2"},
      {0.5, 0, "0"},
      {1.5, 0, "1"},
      {-1.5, 0, "-1"},
      {-0.5, 0, "0"},
      {1e20, 0, "100000000000000000000"},
      {"1e3", 0, "1000"},
      {"12.7", 0, "12"},
      {"-0.9", 0, "0"},
      {"-123.456e1", 0, "-1234"},
      {"1e25", 0, "10000000000000000000000000"},
      {10, 0, "10"},
      {-10, 0, "-10"},
      {false, 0, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(su::format_data(c.amount, c.precision), c.expected) << c.amount.dump() << " at " << c.precision;
  }
  EXPECT_EQ(su::format_data(dec("12.7"), 0), "12");
  EXPECT_EQ(su::format_data(dec("-1E+3"), 0), "-1000");
  EXPECT_EQ(su::format_data(dec("-0.5"), 0), "0");
  EXPECT_EQ(su::format_data(dec("2.675"), 2), "2.67");  // printed through its double

  EXPECT_THROW(su::format_data(nullptr, 2), std::invalid_argument);
  EXPECT_THROW(su::format_data("abc", 2), std::invalid_argument);
  EXPECT_THROW(su::format_data("abc", 0), std::invalid_argument);
  EXPECT_THROW(su::format_data(Json::array(), 0), std::invalid_argument);
  EXPECT_THROW(su::format_data(1.5, -1), std::invalid_argument);
  EXPECT_THROW(su::format_data(NaN, 0), std::domain_error);
  EXPECT_THROW(su::format_data(INF, 0), std::overflow_error);
  EXPECT_THROW(su::format_data(Decimal::nan(), 0), std::domain_error);
}

TEST(FormatData, V2DropsTrailingZerosAtPositivePrecision) {
  const struct {
    Json amount;
    int precision;
    const char* expected;
  } cases[] = {
      {100.0, 2, "100"},
      {1e-9, 8, "0"},
      {1234.56789, 4, "1234.5679"},
      {10, 0, "10"},
      {1000, 0, "1000"},  // zeros before the point stay
      {-0.001, 2, "-0"},  // the sign of a negative value that rounds to zero stays
      {"0.10000000", 8, "0.1"},
      {"0.00001000", 8, "0.00001"},
      {0.0, 8, "0"},
      {1.5, 2, "1.5"},
      {INF, 2, "inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(su::format_data_v2(c.amount, c.precision), c.expected) << c.amount.dump() << " at " << c.precision;
  }
  EXPECT_EQ(su::format_data_v2(dec("1.50"), 2), "1.5");
  EXPECT_EQ(su::format_data_v2(dec("100"), 0), "100");
}

TEST(FindFreePort, ReturnsAPortThatCanBeBound) {
  const int port = su::detail::find_free_port_on("127.0.0.1");
  ASSERT_GT(port, 0);
  ASSERT_LE(port, 65535);
  // The probe's socket is closed, so the port is free for the caller.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);
  EXPECT_THROW(su::detail::find_free_port_on("not-an-address"), std::invalid_argument);
}

TEST(ParseUri, AddressesHeadersAndServerName) {
  auto by_name = su::parse_uri("wss", "A", 443, std::nullopt, "/ws");
  EXPECT_EQ(by_name.uri, "wss://A:443/ws");
  EXPECT_TRUE(by_name.headers.is_null());
  EXPECT_EQ(by_name.server_hostname, std::nullopt);

  auto pinned = su::parse_uri("wss", "A", nullptr, "X", "/ws");
  EXPECT_EQ(pinned.uri, "wss://X/ws");
  EXPECT_EQ(pinned.headers, Json({{"Host", "A"}}));
  EXPECT_EQ(pinned.server_hostname, "A");

  // Values are pasted as they stand; an absent path adds nothing.
  EXPECT_EQ(su::parse_uri("https", "a.b", "8443", "10.0.0.1", "/p?q=1 2").uri, "https://10.0.0.1:8443/p?q=1 2");
  EXPECT_EQ(su::parse_uri("wss", "A").uri, "wss://A");

  for (const auto& none : {su::parse_uri(), su::parse_uri("wss", std::nullopt, 443, "X", "/ws")}) {
    EXPECT_EQ(none.uri, std::nullopt);
    EXPECT_TRUE(none.headers.is_null());
    EXPECT_EQ(none.server_hostname, std::nullopt);
  }
}

TEST(ParseHttpHost, CandidateOrder) {
  const Json ips = {{"B", {"1.1.1.1", "1.1.1.2"}}, {"C", {"2.2.2.2"}}, {"D", Json::array()}};
  {
    Json result = Json::array();
    su::parse_http_host(result,
                        {{{"host", "A"}, {"port", 1}, {"direct", true}},
                         {{"host", "B"}, {"port", 2}},
                         {{"host", "C"}, {"port", 3}}},
                        ips);
    const Json expected = {{{"host", "A"}, {"port", 1}},
                           {{"host", "B"}, {"port", 2}, {"ip", "1.1.1.1"}},
                           {{"host", "B"}, {"port", 2}},
                           {{"host", "C"}, {"port", 3}, {"ip", "2.2.2.2"}}};
    EXPECT_EQ(result, expected);
  }
  {
    // Direct entries go ahead of what the list held, the last one first.
    Json result = {{{"host", "old"}}};
    su::parse_http_host(result,
                        {{{"host", "A"}, {"port", 1}, {"direct", 1}}, {{"host", "B"}, {"port", "443"}, {"direct", "y"}}},
                        ips);
    const Json expected = {{{"host", "B"}, {"port", "443"}}, {{"host", "A"}, {"port", 1}}, {{"host", "old"}}};
    EXPECT_EQ(result, expected);
  }
  {
    // Only the first entry without addresses is added by name; a falsy
    // "direct" and an empty address list count as absent.
    Json result = Json::array();
    su::parse_http_host(result,
                        {{{"host", "D"}, {"port", 4}, {"direct", ""}}, {{"host", "E"}, {"port", 5}}, {{"port", 6}}},
                        ips);
    const Json expected = {{{"host", "D"}, {"port", 4}}};
    EXPECT_EQ(result, expected);
  }
}

TEST(ParseHttpHost, MalformedInputRaisesAndKeepsEarlierCandidates) {
  Json result = Json::array();
  EXPECT_THROW(su::parse_http_host(result, {{{"host", "A"}, {"port", 1}, {"direct", true}}, "B"}, Json::object()),
               std::invalid_argument);
  EXPECT_EQ(result, Json({{{"host", "A"}, {"port", 1}}}));

  Json other = Json::array();
  EXPECT_THROW(su::parse_http_host(other, {{{"host", "A"}}}, Json::array()), std::invalid_argument);
  EXPECT_THROW(su::parse_http_host(other, {{{"host", "A"}}}, {{"A", "1.1.1.1"}}), std::invalid_argument);
  EXPECT_THROW(su::parse_http_host(other, Json::object(), Json::object()), std::invalid_argument);
  // A table that is no map does not matter while every entry is direct.
  EXPECT_NO_THROW(su::parse_http_host(other, {{{"host", "A"}, {"direct", true}}}, nullptr));
}

class DailyLog : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_tz_ = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    conf::process_config::reset_for_tests();
  }
  void TearDown() override {
    conf::process_config::reset_for_tests();
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  static std::chrono::system_clock::time_point at(std::time_t seconds) {
    return std::chrono::system_clock::from_time_t(seconds);
  }
  static std::string read(const std::filesystem::path& path) { return support::read_file(path); }

  support::TempDir temp_;
  const std::filesystem::path dir_ = temp_.path();
  std::optional<std::string> saved_tz_;
};

TEST_F(DailyLog, OneFilePerLocalDateAppendedLineByLine) {
  su::detail::log_at("before the path", at(1704164645));
  EXPECT_TRUE(std::filesystem::is_empty(dir_));

  conf::process_config::get().log_path.set(dir_.string());
  su::detail::log_at("中文 line", at(1704164645));                 // 2024-01-02 03:04:05 UTC
  su::detail::log_at(Json({{"a", 1.0}, {"b", nullptr}}), at(1704239999));  // 2024-01-02 23:59:59
  su::detail::log_at(3, at(1704240000));                            // 2024-01-03 00:00:00

  EXPECT_EQ(read(dir_ / "Korvalin_20240102.log"),
            "2024-01-02 03:04:05 中文 line\n2024-01-02 23:59:59 {'a': 1.0, 'b': None}\n");
  EXPECT_EQ(read(dir_ / "Korvalin_20240103.log"), "2024-01-03 00:00:00 3\n");
}

TEST_F(DailyLog, FailuresAreSwallowed) {
  conf::process_config::get().log_path.set((dir_ / "missing" / "dir").string());
  EXPECT_NO_THROW(su::log("lost"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(DailyLog, NowTimeText) {
  EXPECT_TRUE(std::regex_match(su::now_time_str(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
  EXPECT_EQ(su::detail::local_time_str(at(1704164645), "%Y-%m-%d %H:%M:%S"), "2024-01-02 03:04:05");
}
