#include "lib/gzip_rotator.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class GZipRotatorTest : public ::testing::Test {
 protected:
  support::TempDir temp_;
  const fs::path root_ = temp_.path();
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
    EXPECT_EQ(support::gunzip_file(backup), content);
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
