#include "lib/exception_util.h"

#include <cxxabi.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <typeinfo>

namespace lib::exception_util {

namespace {

std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// The formatted trace of the error being handled at the moment of the call.
std::string current_trace() {
  std::exception_ptr current = std::current_exception();
  if (!current) return "None\n";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    std::string line = type_name(typeid(e));
    const char* what = e.what();
    if (what != nullptr && *what != '\0') {
      line += ": ";
      line += what;
    }
    return line + "\n";
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return (type ? type_name(*type) : std::string("unknown error")) + "\n";
  }
}

std::string join(std::optional<std::string> result) {
  const std::string trace = current_trace();
  std::size_t start = 0;
  while (true) {
    const std::size_t end = trace.find('\n', start);
    std::string_view piece = std::string_view(trace).substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    std::string line(piece);
    line.push_back('\n');
    if (!result) {
      result = std::move(line);
    } else {
      *result += line;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return result ? *result : std::string();
}

}  // namespace

std::string get_msg(const std::exception& e) {
  std::optional<std::string> first;
  try {
    const char* what = e.what();
    // The engine's own error types carry their content in fields: no message.
    if (what != nullptr && *what != '\0') first = what;
  } catch (...) {
  }
  return join(std::move(first));
}

std::string get_msg(const std::exception_ptr& e) {
  if (!e) return join(std::nullopt);
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& err) {
    return get_msg(err);
  } catch (...) {
    return join(std::nullopt);
  }
}

std::string get_msg() { return join(std::nullopt); }

bool is_cancellation(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
  } catch (...) {
  }
  return false;
}

}  // namespace lib::exception_util
