// The printable text of a caught error, for the process log and for error
// messages to the host.
#pragma once

#include <exception>
#include <string>

namespace lib::exception_util {

// Call inside the handler of the error it describes. The text is the error's
// own message (the engine's error types carry none) joined directly to the
// trace of the error being handled: one line naming its type and message,
// each line without leading blanks, the whole ending with an empty line.
std::string get_msg(const std::exception& e);
std::string get_msg(const std::exception_ptr& e);
// For a value that is no error: the trace alone.
std::string get_msg();

// Whether the error is the cancellation of the awaiting coroutine (an
// aborted asynchronous operation): such an error is passed on untouched,
// never taken for a failure of the operation.
bool is_cancellation(const std::exception_ptr& error);

}  // namespace lib::exception_util
