/*
 * Checks how the certificate bundle is located, read and brought to plain newlines. The fixture
 * writes small files into a temporary directory and the tests pass their paths to read_bundle,
 * while where and contents are judged by the folder of the running executable, taken from
 * /proc/self/exe. An absent path, an empty path and a missing file read as empty text, whereas a
 * non-ASCII byte or a directory raises.
 */
#include "lib/certifi_fix.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace certifi_fix = lib::certifi_fix;

namespace {

class CertifiFixTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path path = root_ / name;
    // Binary mode keeps each CR and LF as given. The unnamed stream is destroyed at the end of
    // this statement, so the file is flushed and closed before its path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  support::TempDir temp_;
  // Must stay below temp_: members are initialised in declaration order and this one reads
  // temp_.path().
  const fs::path root_ = temp_.path();
};

TEST_F(CertifiFixTest, WhereIsBesideTheExecutable) {
  const auto path = certifi_fix::where();
  ASSERT_TRUE(path.has_value());
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(fs::path(*path), exe.parent_path() / "certifi" / "cacert.pem");
}

TEST_F(CertifiFixTest, MissingBundleReadsAsEmptyText) {
  // Test executables have no certifi folder beside them.
  ASSERT_FALSE(fs::exists(*certifi_fix::where()));
  EXPECT_EQ(certifi_fix::contents(), "");
  EXPECT_EQ(certifi_fix::read_bundle(std::nullopt), "");
  EXPECT_EQ(certifi_fix::read_bundle(""), "");
  EXPECT_EQ(certifi_fix::read_bundle((root_ / "absent.pem").string()), "");
}

TEST_F(CertifiFixTest, LineEndsBecomeNewlines) {
  const std::string pem_unix =
      "-----BEGIN CERTIFICATE-----\nMIIB\nAAAA\n-----END CERTIFICATE-----\n\n-----BEGIN CERTIFICATE-----\nMIIC\n"
      "-----END CERTIFICATE-----\n";
  std::string pem_windows;
  for (char c : pem_unix) pem_windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string pem_mac;
  for (char c : pem_unix) pem_mac += c == '\n' ? '\r' : c;
  EXPECT_EQ(certifi_fix::read_bundle(write("unix.pem", pem_unix)), pem_unix);
  EXPECT_EQ(certifi_fix::read_bundle(write("windows.pem", pem_windows)), pem_unix);
  EXPECT_EQ(certifi_fix::read_bundle(write("mac.pem", pem_mac)), pem_unix);
  // A CR directly before an LF merges with it, and any other CR is a newline of its own: "\r\r\n"
  // gives two newlines, and so does "\n\r".
  EXPECT_EQ(certifi_fix::read_bundle(write("mixed.pem", "a\r\r\nb\n\rc\r")), "a\n\nb\n\nc\n");
}

TEST_F(CertifiFixTest, NonAsciiByteOrDirectoryRaises) {
  EXPECT_THROW(certifi_fix::read_bundle(write("latin.pem", "ok\n\xe9\n")), std::runtime_error);
  EXPECT_THROW(certifi_fix::read_bundle(write("utf8.pem", "中")), std::runtime_error);
  // 0x7f and NUL are both below 0x80, so they count as ASCII and pass through unchanged.
  EXPECT_EQ(certifi_fix::read_bundle(write("del.pem", std::string("\x7f\x00", 2))), std::string("\x7f\x00", 2));
  fs::create_directories(root_ / "dir.pem");
  EXPECT_ANY_THROW(certifi_fix::read_bundle((root_ / "dir.pem").string()));
}

TEST_F(CertifiFixTest, BuildPlacesTheSystemBundleBesideTheEngine) {
  // The engine binary lies in bin/ beside the tests' folder.
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const fs::path bundle = exe.parent_path().parent_path() / "bin" / "certifi" / "cacert.pem";
  if (!fs::exists("/etc/ssl/certs/ca-certificates.crt")) GTEST_SKIP() << "no system CA bundle";
  ASSERT_TRUE(fs::exists(bundle));
  const std::string text = certifi_fix::read_bundle(bundle.string());
  EXPECT_NE(text.find("-----BEGIN CERTIFICATE-----\n"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

}  // namespace
