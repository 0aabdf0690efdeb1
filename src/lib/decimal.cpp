#include "lib/decimal.h"

#include <charconv>
#include <cmath>

#include "lib/value_text.h"

namespace lib {

// Interim implementation: exact integers and text form only; full arithmetic follows.
namespace {
[[noreturn]] void unsupported() {
  throw DecimalError(DecimalError::Kind::InvalidOperation, "decimal operation not available yet");
}
}  // namespace

Decimal::Decimal() = default;
Decimal::Decimal(std::int64_t value) : negative_(value < 0) {
  coefficient_ = value < 0 ? BigInt(-static_cast<__int128>(value)) : BigInt(value);
}
std::optional<Decimal> Decimal::parse(std::string_view) { return std::nullopt; }
Decimal Decimal::from_double(double) { unsupported(); }
Decimal Decimal::from_double_exact(double) { unsupported(); }
Decimal Decimal::infinity(bool negative) {
  Decimal d;
  d.kind_ = Kind::Infinite;
  d.negative_ = negative;
  return d;
}
Decimal Decimal::nan() {
  Decimal d;
  d.kind_ = Kind::NaN;
  return d;
}
bool Decimal::is_nan() const { return kind_ == Kind::NaN; }
bool Decimal::is_infinite() const { return kind_ == Kind::Infinite; }
bool Decimal::is_finite() const { return kind_ == Kind::Finite; }
bool Decimal::is_zero() const { return is_finite() && coefficient_ == 0; }
bool Decimal::is_signed() const { return negative_; }
std::int64_t Decimal::exponent() const { return exponent_; }
const Decimal::BigInt& Decimal::coefficient() const { return coefficient_; }
Decimal Decimal::operator+(const Decimal&) const { unsupported(); }
Decimal Decimal::operator-(const Decimal&) const { unsupported(); }
Decimal Decimal::operator*(const Decimal&) const { unsupported(); }
Decimal Decimal::operator/(const Decimal&) const { unsupported(); }
Decimal Decimal::remainder(const Decimal&) const { unsupported(); }
Decimal Decimal::operator-() const { unsupported(); }
Decimal Decimal::abs() const { unsupported(); }
Decimal Decimal::quantize(const Decimal&, Rounding) const { unsupported(); }
int Decimal::compare(const Decimal&) const { unsupported(); }
bool Decimal::operator==(const Decimal&) const { unsupported(); }
double Decimal::to_double() const { unsupported(); }
std::optional<std::int64_t> Decimal::to_int64() const { unsupported(); }
std::string Decimal::to_sci_string() const { unsupported(); }

}  // namespace lib
