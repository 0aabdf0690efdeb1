#include "support/engine_test_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "lib/json.h"
#include "lib/number_util.h"

namespace support::engine_test_clock {

ScaledClock::ScaledClock(double scale, std::optional<std::chrono::milliseconds> cap)
    : scale_(std::max(scale, 1.0)), cap_(cap), origin_(lib::clock::real().steady()) {}

double ScaledClock::wall() const { return lib::clock::real().wall(); }

double ScaledClock::steady() const { return origin_ + (lib::clock::real().steady() - origin_) * scale_; }

std::chrono::milliseconds ScaledClock::real_wait(std::chrono::milliseconds duration) const {
  if (duration.count() <= 0) return std::chrono::milliseconds(0);
  const std::chrono::milliseconds capped = cap_ ? std::min(duration, *cap_) : duration;
  return std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(std::ceil(static_cast<double>(capped.count()) / scale_)));
}

boost::asio::awaitable<void> ScaledClock::wait(std::chrono::milliseconds duration,
                                               boost::asio::cancellation_slot slot) {
  const std::chrono::milliseconds real = real_wait(duration);
  co_await lib::clock::real().wait(real, slot);
}

namespace {

std::optional<double> read_number(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return std::nullopt;
  return lib::number_util::get_number(lib::Json(std::string(text)));
}

}  // namespace

std::optional<Settings> from_environment() {
  Settings settings;
  bool set = false;
  if (const auto cap = read_number(WAIT_CAP_VARIABLE);
      cap && *cap >= 1 && *cap <= LONGEST_WAIT_CAP_MS && std::floor(*cap) == *cap) {
    settings.cap = std::chrono::milliseconds(static_cast<long>(*cap));
    set = true;
  }
  if (const auto scale = read_number(TIME_SCALE_VARIABLE); scale && *scale >= 1 && *scale <= LARGEST_TIME_SCALE) {
    settings.scale = *scale;
    set = true;
  }
  if (!set) return std::nullopt;
  return settings;
}

}  // namespace support::engine_test_clock
