// Exact decimal numbers with the General Decimal Arithmetic semantics the
// engine relies on: exact literals, arithmetic rounded to 28 significant
// digits with ties to even, quantize with the 28-digit limit, errors on
// invalid operation, division by zero and overflow (exponents within
// -999999..999999), to-scientific-string text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/multiprecision/cpp_int.hpp>

namespace lib {

class DecimalError : public std::runtime_error {
 public:
  enum class Kind { InvalidOperation, DivisionByZero, Overflow, ConversionSyntax };
  DecimalError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class Decimal {
 public:
  using BigInt = boost::multiprecision::cpp_int;

  enum class Rounding { HalfEven, HalfUp, Up, Down, Ceiling, Floor };

  // The working precision of every arithmetic result.
  static constexpr int PRECISION = 28;
  static constexpr std::int64_t EMAX = 999999;
  static constexpr std::int64_t EMIN = -999999;

  Decimal();                        // 0
  Decimal(std::int64_t value);      // NOLINT: exact integer
  Decimal(int value) : Decimal(static_cast<std::int64_t>(value)) {}  // NOLINT

  // An exact literal: optional blanks around it, a sign, digits with an
  // optional point, an optional exponent, or the words for infinity and
  // not-a-number (case-insensitive). Underscores are ignored and decimal
  // digits of other scripts read as their values. No rounding. Absent on bad
  // syntax and for exponents beyond what a literal may carry.
  static std::optional<Decimal> parse(std::string_view literal);
  // Sign, coefficient and exponent taken as they are: from_parts(false, 5, -2) is 0.05.
  // An invalid operation for an exponent beyond what a literal may carry.
  static Decimal from_parts(bool negative, std::uint64_t coefficient, std::int64_t exponent);
  // The decimal of the double's shortest round-trip text (0.1 is exactly 0.1).
  static Decimal from_double(double value);
  // The exact stored value of the double (0.1 is 0.1000000000000000055...).
  static Decimal from_double_exact(double value);
  static Decimal infinity(bool negative = false);
  static Decimal nan();

  bool is_nan() const;              // quiet or signaling
  bool is_infinite() const;
  bool is_finite() const;
  bool is_zero() const;
  bool is_signed() const;           // sign bit set (negative zero included)
  std::int64_t exponent() const;    // of a finite value
  // Of a finite value; the diagnostic digits of a not-a-number.
  BigInt coefficient() const;

  // Arithmetic at PRECISION digits, ties to even.
  Decimal operator+(const Decimal& other) const;
  Decimal operator-(const Decimal& other) const;
  Decimal operator*(const Decimal& other) const;
  Decimal operator/(const Decimal& other) const;
  // Remainder of truncating division: the sign of the dividend.
  Decimal remainder(const Decimal& other) const;
  // Rounded to PRECISION digits like every result; a zero comes out positive.
  Decimal operator-() const;
  Decimal abs() const;

  // The value brought to the exponent of quantum, dropped digits resolved by
  // mode; more than PRECISION digits in the result is an invalid operation.
  Decimal quantize(const Decimal& quantum, Rounding mode) const;

  // -1, 0, 1; comparing with not-a-number is an invalid operation.
  int compare(const Decimal& other) const;
  bool operator==(const Decimal& other) const;  // false when either is not-a-number
  bool operator!=(const Decimal& other) const { return !(*this == other); }
  bool operator<(const Decimal& other) const { return compare(other) < 0; }
  bool operator<=(const Decimal& other) const { return compare(other) <= 0; }
  bool operator>(const Decimal& other) const { return compare(other) > 0; }
  bool operator>=(const Decimal& other) const { return compare(other) >= 0; }

  // Nearest double (a quiet not-a-number and the infinities map to their
  // doubles); std::domain_error for a signalling not-a-number.
  double to_double() const;
  // Truncated towards zero; absent for non-finite values and values outside int64.
  std::optional<std::int64_t> to_int64() const;
  // The to-scientific-string form: "0.30", "1E-7", "1.0E-7", "1E+16", "-0", "Infinity", "NaN".
  std::string to_sci_string() const;

 private:
  struct Impl;  // the arithmetic, in decimal.cpp
  friend struct Impl;

  // Coefficients below 2^128 (every rounded result) live inline; only long
  // literals and exact doubles need the shared big integer.
  __extension__ typedef unsigned __int128 Small;

  enum class Kind : std::uint8_t { Finite, Infinite, NaN, SignalingNaN };
  Kind kind_ = Kind::Finite;
  bool negative_ = false;
  std::int64_t exponent_ = 0;
  Small small_ = 0;
  std::shared_ptr<const BigInt> big_;  // set only for coefficients of 2^128 and above
};

}  // namespace lib
