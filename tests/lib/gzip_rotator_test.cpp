#include "lib/gzip_rotator.h"

#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

std::string gunzip(const fs::path& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (!in) return "<not gzip>";
  std::string out;
  char buf[8192];
  int n;
  while ((n = gzread(in, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  gzclose(in);
  return out;
}

class GZipRotatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/gzip_rotator_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

TEST_F(GZipRotatorTest, CompressesIntoDestinationAndDeletesSource) {
  std::mt19937 random(7);
  for (std::size_t size : {std::size_t{0}, std::size_t{10}, std::size_t{300000}}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (auto& c : content) c = static_cast<char>("ab\n中"[random() % 5]);
    const fs::path source = root_ / "f.log";
    const fs::path backup = root_ / "f.log.1";
    std::ofstream(source, std::ios::binary) << content;
    std::ofstream(backup, std::ios::binary) << "older backup";
    lib::gzip_rotator::GZipRotator()(source, backup);
    EXPECT_FALSE(fs::exists(source));
    std::ifstream raw(backup, std::ios::binary);
    ASSERT_EQ(raw.get(), 0x1f);
    ASSERT_EQ(raw.get(), 0x8b);
    EXPECT_EQ(gunzip(backup), content);
  }
}

TEST_F(GZipRotatorTest, FailureKeepsSource) {
  const fs::path source = root_ / "f.log";
  std::ofstream(source) << "keep me";
  EXPECT_ANY_THROW(lib::gzip_rotator::GZipRotator()(source, root_ / "missing" / "f.log.1"));
  EXPECT_TRUE(fs::exists(source));
  EXPECT_ANY_THROW(lib::gzip_rotator::GZipRotator()(root_ / "absent.log", root_ / "x.1"));
  EXPECT_FALSE(fs::exists(root_ / "x.1"));
}

}  // namespace
