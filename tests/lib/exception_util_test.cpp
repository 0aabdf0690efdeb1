#include "lib/exception_util.h"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

using lib::exception_util::get_msg;

namespace {
// An error that, like the engine's own types, carries no message.
struct SilentError : std::exception {
  const char* what() const noexcept override { return ""; }
};

std::string demangled(const char* name) {
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> full(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 ? full.get() : name;
}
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
    // The trace starts the text: no message comes before the type's name.
    EXPECT_EQ(text.rfind(demangled(typeid(SilentError).name()), 0), 0u);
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
