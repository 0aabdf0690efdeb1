// UTF-8 code points in and out of the engine's texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lib::utf8 {

// Decodes the sequence at text[i] into cp; returns its length, or 0 when the
// bytes there are no valid sequence (overlong forms, surrogates and code
// points beyond U+10FFFF included).
std::size_t decode(std::string_view text, std::size_t i, char32_t& cp);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append(std::string& out, char32_t cp);

}  // namespace lib::utf8
