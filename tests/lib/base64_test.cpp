/*
 * Checks the base64 encoder and decoder against fixed texts and against each other. The first
 * table is run in both directions, the byte sweep feeds the output of encode back into decode, and
 * the last list holds texts for which decode must return an empty optional instead of a partial
 * result.
 */
#include "lib/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace b64 = lib::base64;

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"下单", "5LiL5Y2V"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(b64::encode(bytes), text);
    EXPECT_EQ(b64::decode(text), bytes) << text;
  }
}

TEST(Base64, EveryByteRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // Dropping 0 to 3 leading bytes gives lengths 256, 255, 254 and 253, which leave 1, 0, 2 and 1
  // bytes in the last group, so both padding forms and the unpadded one occur.
  for (std::size_t cut = 0; cut < 4; ++cut) {
    const std::string part = bytes.substr(cut);
    const std::string text = b64::encode(part);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(b64::decode(text), part);
  }
}

TEST(Base64, StrictDecodingRefuses) {
  for (const char* text : {
           "Zg",         // no padding
           "Zg=",        // short padding
           "Zm9vY",      // length not a multiple of 4
           "Zm9v\n",     // white space
           " Zm9v",      //
           "Zm9v Yg==",  //
           "Zm-v",       // URL-safe alphabet
           "Zm_v",       //
           "Zm9v!A==",   // foreign character
           "====",       // nothing but padding
           "A===",       // three pad characters
           "Zg=a",       // data after padding
           "Zg==Zm9v",   // padding in the middle
           "Z===",       //
           "Zh==",       // unused bits set
           "Zm9=",       //
       }) {
    EXPECT_EQ(b64::decode(text), std::nullopt) << text;
  }
  // The explicit length keeps the NUL in the string; without it the text would be a valid Zm9v.
  EXPECT_EQ(b64::decode(std::string("Zm9v\0", 5)), std::nullopt);
  EXPECT_EQ(b64::decode(std::string("Zm\xc3\xa9", 4)), std::nullopt);
}
