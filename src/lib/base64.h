// Base64 of RFC 4648, standard alphabet, with padding. Decoding is strict so
// that a damaged frame is refused rather than read as other bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lib::base64 {

std::string encode(std::string_view bytes);

// Absent for a length that is not a multiple of 4, a character outside the
// alphabet (white space included), '=' anywhere but the last one or two
// places, or unused bits of the last group that are not zero.
std::optional<std::string> decode(std::string_view text);

}  // namespace lib::base64
