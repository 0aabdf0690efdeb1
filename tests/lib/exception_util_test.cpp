#include "lib/exception_util.h"

#include <gtest/gtest.h>

#include <stdexcept>

using lib::exception_util::get_msg;

namespace {
// An error that, like the engine's own types, carries no message.
struct SilentError : std::exception {
  const char* what() const noexcept override { return ""; }
};
}  // namespace

TEST(GetMsg, MessageJoinedToTheTrace) {
  try {
    throw std::runtime_error("timeout");
  } catch (const std::exception& e) {
    EXPECT_EQ(get_msg(e), "timeoutstd::runtime_error: timeout\n\n");
    EXPECT_EQ(get_msg(std::current_exception()), "timeoutstd::runtime_error: timeout\n\n");
  }
}

TEST(GetMsg, ErrorWithoutMessageGivesTheTraceAlone) {
  try {
    throw SilentError();
  } catch (const std::exception& e) {
    const std::string text = get_msg(e);
    EXPECT_NE(text.find("SilentError"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    EXPECT_EQ(text.front(), '(');  // "(anonymous namespace)::SilentError"
  }
}

TEST(GetMsg, NoErrorOrNonStandardError) {
  EXPECT_EQ(get_msg(), "None\n\n");
  try {
    throw 42;
  } catch (...) {
    EXPECT_EQ(get_msg(std::current_exception()), "int\n\n");
  }
}
