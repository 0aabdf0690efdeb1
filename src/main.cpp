// Entry of the engine: the host launches it with pipes and proves itself on
// standard input with its current Unix time followed by the launch word.
#include <openssl/crypto.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "conf/process_config.h"
#include "lib/number_util.h"

namespace {

// The proof is a few dozen bytes; anything longer is no proof.
constexpr std::size_t PROOF_LIMIT = 256;
constexpr long long PROOF_TOLERANCE_SECONDS = 30;

// Standard input up to its end, within the time limit and the size cap.
std::string read_proof(std::chrono::seconds limit) {
  std::string input;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[PROOF_LIMIT + 1];
  while (input.size() <= PROOF_LIMIT) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{0, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = read(0, buf, sizeof(buf));
    if (n <= 0) break;
    input.append(buf, static_cast<std::size_t>(n));
  }
  return input;
}

bool proof_accepted(const std::string& input, long long now_time) {
  const std::string now_text = std::to_string(now_time);
  const auto data_time = lib::number_util::parse_int(lib::Json(input.substr(0, now_text.size())));
  if (!data_time) return false;
  if (*data_time - now_time > PROOF_TOLERANCE_SECONDS || now_time - *data_time > PROOF_TOLERANCE_SECONDS) return false;
  const std::string expected = std::to_string(*data_time) + ENGINE_CHECK_KEY;
  return input.size() == expected.size() && CRYPTO_memcmp(input.data(), expected.data(), expected.size()) == 0;
}

}  // namespace

int main() {
  auto& config = conf::process_config::get();
  const long long now_time = static_cast<long long>(std::time(nullptr));
  const std::string input = read_proof(std::chrono::seconds(config.check_timeout));
  if (!proof_accepted(input, now_time)) {
    config.run_state = false;
    std::fputs("launch proof refused\n", stderr);
    return 1;
  }
  config.check_state = true;
  return 0;
}
