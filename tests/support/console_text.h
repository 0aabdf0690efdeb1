// Frames as a person reads them: the engine writes pure ASCII JSON, with every
// other character as a \u escape; the console shows those characters as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace support {

// The JSON text with each \u escape of a character from U+0080 on (surrogate
// pairs joined) written as UTF-8. Escapes of ASCII characters, lone surrogates
// and everything else stay as they are, so the text is still the same JSON.
std::string readable_json(std::string_view text);

}  // namespace support
