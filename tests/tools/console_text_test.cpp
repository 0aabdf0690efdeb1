#include "support/console_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ConsoleText, EscapedCharactersBeyondAsciiReadAsUtf8AndTheRestStays) {
  struct Case {
    const char* input;
    const char* shown;
  };
  const Case cases[] = {
      {R"({"msg": "\u64cd\u4f5c\u6210\u529f"})", "{\"msg\": \"操作成功\"}"},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},           // a surrogate pair
      {R"("\u00e9\u0041\n\"")", "\"\xC3\xA9\\u0041\\n\\\"\""},  // ASCII escapes stay
      {R"("\\u4f5c")", R"("\\u4f5c")"},                         // an escaped backslash
      {R"("\ud83d" "\ude00")", R"("\ud83d" "\ude00")"},         // lone surrogates stay
      {R"("\ud83d\u0041")", R"("\ud83d\u0041")"},
      {R"("\u4f")", R"("\u4f")"},                               // cut short
      {R"("\u4g5c")", R"("\u4g5c")"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(support::readable_json(c.input), c.shown) << c.input;
}

}  // namespace
