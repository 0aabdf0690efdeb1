// Where the bundle of trusted certificate authorities lies: "cacert.pem" in
// the folder "certifi" beside the executable.
#pragma once

#include <optional>
#include <string>

namespace lib::certifi_fix {

// The bundle's path; whether the file exists is not checked. Absent only
// when the executable's own location cannot be read.
std::optional<std::string> where();

// The bundle's text with "\n" line ends; the empty text when there is no
// path or nothing exists there. Throws std::runtime_error for a byte above
// 127, and std::runtime_error / std::filesystem::filesystem_error when the
// path names a directory or cannot be read.
std::string contents();

// contents() of a given path.
std::string read_bundle(const std::optional<std::string>& path);

// Tests point where() at a bundle of their own; nullopt restores the real one.
void set_path_for_tests(std::optional<std::string> path);

}  // namespace lib::certifi_fix
