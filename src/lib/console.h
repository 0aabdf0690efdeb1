// Writing to the standard streams without ever waiting on them. The host
// reads only the first line of our standard output, so once its pipe is full
// a blocking write would stall whichever thread printed.
#pragma once

#include <cstddef>
#include <string_view>

namespace lib::console {

enum class Stream { Out, Err };

// Writes as much of `text` as the stream takes at once and drops the rest;
// returns the number of bytes written.
std::size_t write_nonblocking(Stream stream, std::string_view text);

}  // namespace lib::console
