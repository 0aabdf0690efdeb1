/*
 * Turns Json values that hold numbers, or texts of numbers, into rounded numbers, integers and
 * plain decimal texts. Operands are narrowed to a Num, which keeps integers exact in 64 bits; the
 * arithmetic family computes on two of them and hands the result to finish, which picks floor,
 * ceiling or half-even rounding. Directed rounding scales by a power of ten, takes the whole part
 * and divides back, while plain rounding of doubles works on their decimal digits. Rounding and
 * arithmetic report bad input by exceptions, the conversions by an absent value or a default. The
 * counter behind get_index is the only state kept between calls.
 */
#include "lib/number_util.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "lib/value_text.h"

namespace lib::number_util {

namespace {

// Limit for every narrowing to int64. The range checks for negative values compare with this plus
// one in 128 bits, because the magnitude of the most negative int64 is one larger.
constexpr std::int64_t INT64_MAX_V = std::numeric_limits<std::int64_t>::max();
// Doubles in [-2^63, 2^63) convert to int64 without overflow.
constexpr double TWO_POW_63 = 9223372036854775808.0;

// A number operand: booleans and integers are exact, doubles stay doubles.
struct Num {
  // Selects the live member: i when true, d when false. A default Num is the integer 0, which
  // operand relies on for an absent value.
  bool is_int = true;
  std::int64_t i = 0;
  double d = 0.0;
  // Integers beyond 2^53 can lose low digits here, so apply and div_not_none handle two integers
  // before they turn to doubles.
  double as_double() const { return is_int ? static_cast<double>(i) : d; }
};

// Supplies the kind for error texts. The switch has no default, so the last return serves only a
// type outside the listed ones.
const char* kind_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "absent";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "double";
    case Json::value_t::string:
      return "text";
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "bytes";
  }
  return "value";
}

// Being noreturn, it lets callers dereference their optional right after the check.
[[noreturn]] void not_a_number(const Json& v) {
  throw std::invalid_argument(std::string("a number is needed, not ") + kind_name(v));
}

// Refuses values above 9223372036854775807, which the cast would turn negative.
std::int64_t unsigned_to_int(std::uint64_t u) {
  if (u > static_cast<std::uint64_t>(INT64_MAX_V)) throw std::overflow_error("integer beyond the 64-bit range");
  return static_cast<std::int64_t>(u);
}

// Numbers only; absent for every other kind.
std::optional<Num> to_num(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      // A boolean takes part in arithmetic as 1 or 0, so true + 2 gives the integer 3.
      return Num{true, v.get<bool>() ? 1 : 0, 0.0};
    case Json::value_t::number_integer:
      return Num{true, v.get<std::int64_t>(), 0.0};
    case Json::value_t::number_unsigned:
      // This case can throw overflow_error, so an absent result is not the only way to_num fails;
      // callers that must not throw need a catch around it.
      return Num{true, unsigned_to_int(v.get<std::uint64_t>()), 0.0};
    case Json::value_t::number_float:
      return Num{false, 0, v.get<double>()};
    default:
      return std::nullopt;
  }
}

Json to_json(const Num& n) { return n.is_int ? Json(n.i) : Json(n.d); }

// An operand of the arithmetic family: absent is the integer 0.
Num operand(const Json& v) {
  // Null has to be answered before to_num, which reports it as absent and would lead to the error
  // below.
  if (v.is_null()) return Num{};
  auto n = to_num(v);
  if (!n) not_a_number(v);
  return *n;
}

// A number of places: integers and booleans; absent stays absent.
std::optional<std::int64_t> places_of(const Json& p) {
  switch (p.type()) {
    case Json::value_t::null:
      return std::nullopt;
    case Json::value_t::boolean:
      return p.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
      return p.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = p.get<std::uint64_t>();
      // Saturates instead of throwing: a count of places this large rounds like any other very
      // large one.
      return u > static_cast<std::uint64_t>(INT64_MAX_V) ? INT64_MAX_V : static_cast<std::int64_t>(u);
    }
    default:
      // Doubles are refused even when whole, so 2.0 places is an error while true means one place.
      throw std::invalid_argument(std::string("places must be an integer, not ") + kind_name(p));
  }
}

// Directed rounding has no meaning for absent places, unlike plain_round, where they ask for an
// integer. The clamp makes the 64-bit count fit an int.
int directed_digit(const Json& digit) {
  auto d = places_of(digit);
  if (!d) throw std::invalid_argument("places must be an integer, not absent");
  return detail::clamp_digit(*d);
}

// The ASCII blanks are spelled out, so the answer does not depend on the locale and a negative
// char never reaches a library classifier.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view strip(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only the first argument is lowered, so the second must be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Exponents beyond this are far outside every representable range; clamping
// keeps the arithmetic on them from overflowing.
constexpr std::int64_t EXPONENT_CAP = 1'000'000'000'000'000LL;

// Before each step e is below 10^15, so e * 10 + 9 stays below 10^16 and cannot overflow however
// long the digits run. Later digits are skipped and the min brings an overshoot back to the cap.
std::int64_t saturating_exponent(std::string_view digits, bool negative) {
  std::int64_t e = 0;
  for (char c : digits) {
    if (e < EXPONENT_CAP) e = e * 10 + (c - '0');
  }
  e = std::min(e, EXPONENT_CAP);
  return negative ? -e : e;
}

// ---- exact powers and quotients ----------------------------------------

constexpr double POW10_POSITIVE[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// Powers of ten up to 10^22 are exact doubles, so a division by an entry of the positive table
// rounds only once. The negative powers are merely the nearest doubles, fit for scaling and
// comparing but not for an exact quotient.
constexpr double POW10_NEGATIVE[] = {1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                     1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                     1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};

// Reads a text we wrote ourselves ("-123e-4"); overflow is an error,
// underflow gives a zero of the text's sign.
double read_double(std::string_view text) {
  double v = 0.0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Our texts put the exponent last: a negative one can only underflow.
    const auto e = text.rfind('e');
    // from_chars gives the same error for overflow and underflow, so the sign of the exponent has
    // to decide.
    const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
    if (!tiny) throw std::overflow_error("rounded value too large to represent");
    // The sign survives in the zero: "-1e-400" gives -0.0 and "1e-400" gives 0.0.
    return text.front() == '-' ? -0.0 : 0.0;
  }
  if (res.ec != std::errc()) throw std::invalid_argument("unreadable number text");
  return v;
}

// The double nearest to 10^digit; 0.0 where it underflows.
double pow10_double(int digit) {
  if (digit >= 0 && digit <= 22) return POW10_POSITIVE[digit];
  if (digit < 0 && digit >= -22) return POW10_NEGATIVE[-digit];
  // 10^308 is the largest power of ten a double holds, so directed rounding of a double to 309
  // places or more ends here.
  if (digit > 308) throw std::overflow_error("int too large to convert to float");
  // From 10^-324 down the nearest double is already zero, so this cut only spares building and
  // reading the text.
  if (digit < -400) return 0.0;
  return read_double("1e" + std::to_string(digit));
}

// The exact decimal digits of an integer-valued double, without sign.
std::string whole_digits(double whole) {
  // The largest double has 309 digits before the point, so the buffer holds any finite value in
  // fixed notation.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof(buf), std::fabs(whole), std::chars_format::fixed, 0);
  return std::string(buf, res.ptr);
}

// k / 10^digit, correctly rounded, for an integer-valued double k.
double quotient_pow10(double k, int digit) {
  // Needs a digit of zero or more, since it indexes the table. Past 22 the divisor itself would be
  // inexact and the quotient rounded twice; the text form, such as "7e-25" for 7 at 25 places, is
  // rounded once when read.
  if (digit <= 22) return k / POW10_POSITIVE[digit];
  std::string text = k < 0 ? "-" : "";
  text += whole_digits(k);
  text += "e-" + std::to_string(digit);
  return read_double(text);
}

// The ceiling or floor of a double as a whole number; an integer has no
// negative zero.
double whole_part(double p, bool up) {
  if (std::isnan(p)) throw std::domain_error("cannot convert float NaN to integer");
  // Also catches a finite number whose scaled product overflowed: 1e300 at 10 places becomes
  // infinity before it gets here.
  if (std::isinf(p)) throw std::overflow_error("cannot convert float infinity to integer");
  // Adding 0.0 turns -0.0 into 0.0; without it the ceiling of -0.3 would carry its minus sign into
  // the result.
  return (up ? std::ceil(p) : std::floor(p)) + 0.0;
}

// The last step of directed rounding: the quotient q of a whole k by
// 10^digit, plainly rounded to digit places. That rounding changes q only
// where its spacing reaches 10^-digit (a quotient with more significant
// places than a double holds: 6.310887241768095e-30 at 45 places is
// ...094e-30), so the common case skips the text round trip. A spacing that
// is a power of two below the nearest double of 10^-digit is below 10^-digit
// itself.
double rounded_quotient(double q, int digit) {
  if (q == 0.0) return q;
  if (digit <= 22) {
    const double magnitude = std::fabs(q);
    // Adding one to the bit pattern gives the next larger double, so the difference is the gap at
    // q. For 0.29 it is about 5.6e-17, far below 0.01, and at two places q is returned untouched.
    const double spacing = std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) + 1) - magnitude;
    if (spacing < POW10_NEGATIVE[digit]) return q;
  }
  // Reached for large quotients as well as tiny ones: near 1e15 the gap is 0.125, which is wider
  // than 0.01, so two places take the text path.
  return detail::plain_round_double(q, digit);
}

// Up means towards positive infinity and down towards negative infinity, not away from and towards
// zero. Rounding 1.234 up at 2 places gives the product 123.4, the whole number 124 and the result
// 1.24, while -1.231 goes up to -1.23.
double directed_double(double num, int digit, bool up) {
  const double scale = pow10_double(digit);
  // Separate multiply: the artefacts of the double product are part of the result.
  const double product = num * scale;
  const double k = whole_part(product, up);
  if (digit >= 0) return rounded_quotient(quotient_pow10(k, digit), digit);
  // At -324 places and below the scale is 0.0, the product is zero too, and 0 / 0 would give NaN
  // instead of an error.
  if (scale == 0.0) throw std::domain_error("float division by zero");
  // A negative power of ten is inexact as a double, so the quotient can miss the round number
  // slightly; plain rounding at the same place brings it back. 1234 up at -2 places goes through
  // 12.34 and 13 to 1300.
  return detail::plain_round_double(k / scale, digit);
}

// The result is a double even for an integer, so beyond 2^53 it is the nearest one:
// 9007199254740993 comes back as 9007199254740992.
double directed_int(std::int64_t num, int digit, bool up) {
  // The exact product of an integer is whole, so only the conversion to a
  // double remains; a negative digit multiplies with the double scale.
  if (digit >= 0) return static_cast<double>(num);
  // 1250 at -2 places gives 1200 down and 1300 up.
  return directed_double(static_cast<double>(num), digit, up);
}

double directed_decimal(const Decimal& num, int digit, bool up) {
  if (digit < 0) throw std::invalid_argument("a decimal is rounded only to zero or more places");
  std::int64_t small_scale = 1;
  Decimal scale;
  // 10^18 is the largest power of ten an int64 holds. Larger scales are read from a text that is
  // well formed by construction, so the parsed value is used without a check.
  if (digit <= 18) {
    for (int i = 0; i < digit; ++i) small_scale *= 10;
    scale = Decimal(small_scale);
  } else {
    scale = *Decimal::parse("1E" + std::to_string(digit));
  }
  const Decimal product = num * scale;
  if (product.is_nan()) throw std::domain_error("cannot convert NaN to integer");
  if (product.is_infinite()) throw std::overflow_error("cannot convert Infinity to integer");
  // With an exponent of zero or more the product is already whole; only one with fractional digits
  // is cut to a whole number in the asked direction.
  const Decimal k = product.exponent() >= 0
                        ? product
                        : product.quantize(Decimal(1), up ? Decimal::Rounding::Ceiling : Decimal::Rounding::Floor);
  // Drops the sign of a decimal zero, so -0.3 rounded up at 0 places gives 0.0, as in the double
  // form.
  if (k.is_zero()) return 0.0;
  std::string text = k.is_signed() ? "-" : "";
  text += k.coefficient().str();
  // Moving the exponent replaces the division by the scale. For 1.237 down at 2 places k is 123
  // and the text "123e-2" is read as 1.23.
  text += "e" + std::to_string(k.exponent() - digit);
  return rounded_quotient(read_double(text), digit);
}

double directed_num(const Num& n, const Json& precision, bool up) {
  const int digit = directed_digit(precision);
  return n.is_int ? directed_int(n.i, digit, up) : directed_double(n.d, digit, up);
}

// A numeric text is rounded as a double, even "12", while a Json integer keeps its own path. The
// text "inf" parses but is then refused by whole_part. Null is an error here, whereas the
// arithmetic family counts it as 0.
double directed_json(const Json& num, const Json& digit, bool up) {
  if (num.is_string()) {
    const auto& text = num.get_ref<const std::string&>();
    auto value = detail::parse_float_text(text);
    if (!value) throw std::invalid_argument("could not convert text to a number: " + value_text::repr(num));
    return directed_double(*value, directed_digit(digit), up);
  }
  auto n = to_num(num);
  if (!n) not_a_number(num);
  return directed_num(*n, digit, up);
}

// ---- plain rounding helpers --------------------------------------------

// Adds one to a string of decimal digits.
void increment_digits(std::string& digits) {
  // Trailing nines turn to zero until another digit takes the carry: 199 becomes 200.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  // Only a run of nines gets here, and the text grows by one digit: 999 becomes 1000.
  digits.insert(digits.begin(), '1');
}

// Round half even of a double at a negative number of places (tens,
// hundreds, ...) through the exact digits of its whole part.
double round_double_negative(double x, int places) {
  // signbit is used because x < 0 is false for -0.0, whose sign must be kept.
  const bool negative = std::signbit(x);
  const double ax = std::fabs(x);
  const double whole = std::trunc(ax);
  const bool fraction = ax != whole;
  const std::string digits = whole_digits(whole);
  const std::size_t k = static_cast<std::size_t>(-places);
  const std::size_t n = digits.size();
  // When the number has no more digits than are dropped, nothing is kept and a carry can still
  // create a digit: 70 at -2 places has "0" kept and "70" dropped, which rounds up to 100.
  std::string kept = n > k ? digits.substr(0, n - k) : "0";
  // Dropped digits, left-padded with zeros to k places.
  std::string dropped = n > k ? digits.substr(n - k) : std::string(k - n, '0') + digits;
  bool up = false;
  if (dropped[0] > '5') {
    up = true;
  } else if (dropped[0] == '5') {
    // A tie needs a 5 with nothing but zeros after it and no fraction. At -2 places 250 stays at
    // the even 200, 350 goes to 400, and 250.5 goes to 300 because of its fraction.
    const bool beyond_half = fraction || dropped.find_first_not_of('0', 1) != std::string::npos;
    up = beyond_half || ((kept.back() - '0') % 2 == 1);
  }
  if (up) increment_digits(kept);
  if (kept == "0") return negative ? -0.0 : 0.0;
  std::string text = negative ? "-" : "";
  text += kept;
  text += "e" + std::to_string(k);
  // Rounding up can leave the range of a double: 1.7e308 at -308 places becomes 2e308, which
  // read_double refuses as overflow.
  return read_double(text);
}

// Nearest whole number, ties to even, as an integer.
std::int64_t round_to_int(double x) {
  if (std::isnan(x)) throw std::domain_error("cannot convert float NaN to integer");
  if (std::isinf(x)) throw std::overflow_error("cannot convert float infinity to integer");
  double r = std::floor(x);
  const double diff = x - r;  // exact
  // On a tie the floor is kept when even: 2.5 gives 2, 3.5 gives 4, and -2.5 has the odd floor -3
  // and so gives -2.
  if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  // The check precedes the cast, which is undefined outside the int64 range. 2^63 itself is
  // excluded, and both limits are exact doubles, so the comparison does not round.
  if (!(r >= -TWO_POW_63 && r < TWO_POW_63)) throw std::overflow_error("integer beyond the 64-bit range");
  return static_cast<std::int64_t>(r);
}

// Correctly rounded a / b for integers beyond the exact range of doubles.
double int_true_div(std::int64_t a, std::int64_t b) {
  // Up to 2^53 both operands convert exactly and the division rounds once; beyond it the
  // conversions would round first. The divisor must not be zero, which div_not_none checks before
  // calling.
  constexpr std::int64_t EXACT = std::int64_t{1} << 53;
  if (a >= -EXACT && a <= EXACT && b >= -EXACT && b <= EXACT) {
    return static_cast<double>(a) / static_cast<double>(b);
  }
  using U = unsigned __int128;
  const bool negative = (a < 0) != (b < 0);
  // Widening before the negation matters for the most negative int64, whose magnitude has no int64
  // form.
  const U ua = a < 0 ? static_cast<U>(-static_cast<__int128>(a)) : static_cast<U>(a);
  const U ub = b < 0 ? static_cast<U>(-static_cast<__int128>(b)) : static_cast<U>(b);
  auto bit_length = [](U v) {
    int len = 0;
    while (v != 0) {
      ++len;
      v >>= 1;
    }
    return len;
  };
  // Scale the dividend so that the quotient has at least 55 bits: 53 for the
  // double, one to round on and one that carries the remainder's stickiness.
  const int shift = std::max(0, 56 + bit_length(ub) - bit_length(ua));
  // At most 56 + 64 = 120 bits, so nothing is shifted out of the 128, and the quotient fits the
  // 64-bit cast below.
  const U scaled = ua << shift;
  U q = scaled / ub;
  // Records a non-zero remainder in the lowest bit, so a quotient just above a tie is not rounded
  // as if it were one.
  if (scaled % ub != 0) q |= 1;
  // The conversion to double is the single rounding; ldexp then only changes the exponent, and
  // quotients of two int64 values stay far from the subnormal range.
  const double d = std::ldexp(static_cast<double>(static_cast<std::uint64_t>(q)), -shift);
  return negative ? -d : d;
}

enum class Op { Add, Sub, Mul };

// Two integers give an exact integer or an overflow_error, with no fallback to doubles. A single
// double operand turns both into doubles, where overflow gives infinity instead of an error.
Num apply(Op op, const Num& a, const Num& b) {
  if (a.is_int && b.is_int) {
    std::int64_t r = 0;
    bool overflow = false;
    switch (op) {
      case Op::Add:
        overflow = __builtin_add_overflow(a.i, b.i, &r);
        break;
      case Op::Sub:
        overflow = __builtin_sub_overflow(a.i, b.i, &r);
        break;
      case Op::Mul:
        overflow = __builtin_mul_overflow(a.i, b.i, &r);
        break;
    }
    if (overflow) throw std::overflow_error("integer result beyond the 64-bit range");
    return Num{true, r, 0.0};
  }
  const double x = a.as_double();
  const double y = b.as_double();
  switch (op) {
    case Op::Add:
      return Num{false, 0, x + y};
    case Op::Sub:
      return Num{false, 0, x - y};
    case Op::Mul:
      return Num{false, 0, x * y};
  }
  return Num{};
}

// Down wins when both flags are set, the reverse of digits_round. A set flag makes the result a
// double and requires a precision; without one, integers stay integers and an absent precision
// asks for an integer.
Json finish(const Num& r, const Json& precision, const Json& is_down, const Json& is_up) {
  if (detail::is_set(is_down)) return Json(directed_num(r, precision, false));
  if (detail::is_set(is_up)) return Json(directed_num(r, precision, true));
  return plain_round(to_json(r), precision);
}

Json arithmetic(Op op, const Json& left, const Json& right, const Json& precision, const Json& is_down,
                const Json& is_up) {
  return finish(apply(op, operand(left), operand(right)), precision, is_down, is_up);
}

// An absent operand makes the result absent, where arithmetic counts it as 0: null + 5 is null
// here and 5 there.
Json arithmetic_not_none(Op op, const Json& left, const Json& right, const Json& precision, const Json& is_down,
                         const Json& is_up) {
  if (left.is_null() || right.is_null()) return nullptr;
  return arithmetic(op, left, right, precision, is_down, is_up);
}

// Null and the text "0" are not zero here, so callers test for null themselves. -0.0 counts as
// zero, not-a-number does not.
bool numeric_zero(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      return !v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned:
      return v.get<std::uint64_t>() == 0;
    case Json::value_t::number_float:
      return v.get<double>() == 0.0;
    default:
      return false;
  }
}

// Works on the digits without passing through a double, so "9007199254740993" stays exact.
// Fractional digits are cut towards zero, and an absent result means the value does not fit an
// int64.
std::optional<std::int64_t> literal_to_int(const detail::DecimalLiteral& lit) {
  const std::size_t first = lit.digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  const auto n = static_cast<std::int64_t>(lit.digits.size());
  // For "12.75" the digits are "1275" and the exponent is -2, so two digits stand before the point
  // and the result is 12.
  const std::int64_t int_len = n + lit.exponent;  // digits before the point
  // No non-zero digit stands before the point: "0.05" has the digits "005", one of them whole,
  // while the first non-zero is at index 2.
  if (int_len <= static_cast<std::int64_t>(first)) return 0;
  // An int64 has at most 19 digits. The test also bounds the loop below, which a text such as
  // "1e999999" would otherwise run for each added zero.
  if (int_len - static_cast<std::int64_t>(first) > 19) return std::nullopt;
  unsigned __int128 value = 0;
  for (std::int64_t pos = static_cast<std::int64_t>(first); pos < int_len; ++pos) {
    // Positions past the written digits are the zeros of a positive exponent, as in "12e3" for
    // 12000.
    const char c = pos < n ? lit.digits[static_cast<std::size_t>(pos)] : '0';
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (lit.negative) {
    if (value > static_cast<unsigned __int128>(INT64_MAX_V) + 1) return std::nullopt;
    return static_cast<std::int64_t>(-static_cast<__int128>(value));
  }
  if (value > static_cast<unsigned __int128>(INT64_MAX_V)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// Cuts towards zero, so -2.7 gives -2. The range test must come before the cast, which is
// undefined for a double that does not fit.
std::optional<std::int64_t> double_to_int(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  const double t = std::trunc(d);
  if (!(t >= -TWO_POW_63 && t < TWO_POW_63)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

// Only an optionally signed run of decimal digits (digit separators are not
// accepted).
std::optional<std::int64_t> parse_int_text(std::string_view text) {
  // Stricter than literal_to_int: "12.0" and "1e3" are refused.
  text = strip(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  unsigned __int128 value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps a text of any length from wrapping the 128 bits. The limit
    // still admits 9223372036854775808, valid only with a minus sign, so the positive case is
    // tested again after the loop.
    if (value > static_cast<unsigned __int128>(INT64_MAX_V) + 1) return std::nullopt;
  }
  if (negative) return static_cast<std::int64_t>(-static_cast<__int128>(value));
  if (value > static_cast<unsigned __int128>(INT64_MAX_V)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// Shared by the Json and decimal forms: `text` is the standard text of the
// value, `to_double` its double conversion (raising on failure), `integer`
// set when the value is an integer, whose text is then its exact digits (a
// double would lose those beyond 2^53).
template <class ToDouble>
std::string plain_decimal_text(const std::string& text, ToDouble to_double, bool integer) {
  // Match "\d+(?:\.(\d*))?(?:e([+-]?\d+))?" at the start of the lower-case text.
  std::size_t i = 0;
  while (i < text.size() && is_digit(text[i])) ++i;
  // The pattern has no sign, so a text that starts with '-' or with a letter is returned as it
  // stands, without any conversion.
  if (i == 0) return text;
  std::int64_t fraction_digits = 0;
  if (i < text.size() && text[i] == '.') {
    std::size_t j = i + 1;
    while (j < text.size() && is_digit(text[j])) ++j;
    fraction_digits = static_cast<std::int64_t>(j - i - 1);
    i = j;
  }
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    bool negative = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
      negative = text[j] == '-';
      ++j;
    }
    std::size_t k = j;
    while (k < text.size() && is_digit(text[k])) ++k;
    // An 'e' without digits after it does not count as an exponent, which then stays 0.
    if (k > j) exponent = saturating_exponent(std::string_view(text).substr(j, k - j), negative);
  }
  // The places needed to write the value in full: "1.25e-7" has 2 fraction digits and the exponent
  // -7, so 9 places give 0.000000125.
  const std::int64_t precision = fraction_digits - exponent;
  std::string out;
  if (precision > 0) {
    // Places beyond a double's last digit would only be stripped again.
    out = value_text::fixed_text(to_double(), std::min<std::int64_t>(precision, value_text::DOUBLE_PLACES));
  } else if (integer) {
    out = text;
  } else {
    out = value_text::fixed_text(to_double(), 0);
  }
  // Zeros are stripped only behind a point, so "1500" keeps its own, while "1.500" becomes "1.5"
  // and "2.0" becomes "2".
  if (out.find('.') != std::string::npos) {
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
  }
  return out;
}

// One step of a size table: a magnitude strictly greater than the bound is rounded to these
// places.
struct Bound {
  double above;
  int places;
};

// Rows must run from the largest bound down, because shorten takes the first that matches.
constexpr Bound FORMAT_NUMBER_BOUNDS[] = {{10, 2}, {0.1, 4}, {0.001, 6}};
constexpr Bound FORMAT_NUMBER_V2_BOUNDS[] = {{10, 2},     {1, 3},       {0.1, 4},    {0.01, 5},
                                             {0.001, 6}, {0.0001, 7}, {0.00001, 8}};

// The magnitude chooses the places, so negative numbers are treated like positive ones. A value
// equal to a bound falls to the next row: 10 gets 4 places from the first table and 3 from the
// second.
template <std::size_t N>
Json shorten(const Bound (&bounds)[N], const Json& number, const Json& is_up, const Json& is_down) {
  auto n = to_num(number);
  if (!n) not_a_number(number);
  const double check = std::fabs(n->as_double());
  for (const Bound& b : bounds) {
    if (check > b.above) return digits_round(number, b.places, is_up, is_down);
  }
  // Values at or below the last bound, zero and not-a-number among them, come back unrounded.
  return number;
}

// Hands the price back unchanged when it is not a number or when rounding throws, for example on
// unusable places, so the caller sees no error. An integer price is multiplied as a double.
Json market_price(const Json& price, const Json& price_precision, double factor) {
  try {
    auto n = to_num(price);
    if (!n) return price;
    return plain_round(Json(n->as_double() * factor), price_precision);
  } catch (const std::exception&) {
    return price;
  }
}

// Reads the value's text instead of its binary double, so 0.1 enters the division as the decimal
// 0.1. Operands that do not read as a decimal raise a DecimalError.
Decimal remainder_operand(const Json& v) {
  const std::string text = value_text::str(v);
  auto d = Decimal::parse(text);
  if (!d) throw DecimalError(DecimalError::Kind::ConversionSyntax, "not a decimal number: " + value_text::repr(v));
  return *d;
}

// Holds the last index handed out, not the next one.
std::atomic<std::int64_t> now_random_number{100};

}  // namespace

// ---- detail ----------------------------------------------------------------

namespace detail {

// Makes the narrowing to int lossless for any 64-bit count of places.
int clamp_digit(std::int64_t digit) {
  // Far beyond ±400 places every rounding behaves the same.
  return static_cast<int>(std::clamp<std::int64_t>(digit, -100000, 100000));
}

// Entries for callers that hold a plain number instead of a Json value. The direction follows the
// sign: -1.25 at 1 place gives -1.2 up and -1.3 down.
double digits_up_double(double num, int digit) { return directed_double(num, digit, true); }
double digits_down_double(double num, int digit) { return directed_double(num, digit, false); }
double digits_up_int(std::int64_t num, int digit) { return directed_int(num, digit, true); }
double digits_down_int(std::int64_t num, int digit) { return directed_int(num, digit, false); }
double digits_up_decimal(const Decimal& num, int digit) { return directed_decimal(num, digit, true); }
double digits_down_decimal(const Decimal& num, int digit) { return directed_decimal(num, digit, false); }

double plain_round_double(double x, std::int64_t places) {
  // Infinity and not-a-number pass through here; they become errors only when plain_round is asked
  // for an integer.
  if (!std::isfinite(x)) return x;
  // Beyond these, rounding keeps every digit or none.
  if (places > 323) return x;
  // Even the largest double, about 1.8e308, is below half of 10^309. Multiplying by 0.0 leaves a
  // zero with the sign of x.
  if (places < -308) return 0.0 * x;
  if (places < 0) return round_double_negative(x, static_cast<int>(places));
  // A sign, 309 whole digits, a point and 323 places need at most 634 characters.
  char buf[700];
  // The exact binary value is rounded, not its short text: 2.675 is stored slightly below the tie
  // and gives 2.67 at 2 places, while 0.125 is a true tie and gives the even 0.12.
  auto res = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::fixed, static_cast<int>(places));
  return read_double(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

std::int64_t plain_round_int(std::int64_t x, std::int64_t places) {
  if (places >= 0) return x;
  if (places < -19) return 0;  // 10^20 is beyond twice any int64
  unsigned __int128 scale = 1;
  // At most 10^19, so the scale and the doubled remainder below stay well within 128 bits.
  for (std::int64_t i = 0; i < -places; ++i) scale *= 10;
  const bool negative = x < 0;
  const unsigned __int128 ax =
      negative ? static_cast<unsigned __int128>(-static_cast<__int128>(x)) : static_cast<unsigned __int128>(x);
  unsigned __int128 q = ax / scale;
  const unsigned __int128 r = ax % scale;
  // Ties go to the even quotient: at -1 places 25 has the quotient 2 and stays at 20, while 35
  // goes to 40.
  if (2 * r > scale || (2 * r == scale && (q & 1) != 0)) ++q;
  // Rounding up can leave the int64 range, so the result is tested against the limit for its sign:
  // 9223372036854775807 at -1 places would be 9223372036854775810 and throws.
  const unsigned __int128 result = q * scale;
  if (negative) {
    if (result > static_cast<unsigned __int128>(INT64_MAX_V) + 1) {
      throw std::overflow_error("integer beyond the 64-bit range");
    }
    return static_cast<std::int64_t>(-static_cast<__int128>(result));
  }
  if (result > static_cast<unsigned __int128>(INT64_MAX_V)) throw std::overflow_error("integer beyond the 64-bit range");
  return static_cast<std::int64_t>(result);
}

std::optional<double> get_number_decimal(const Decimal& number, std::optional<double> default_value) {
  try {
    return number.to_double();
  } catch (const std::exception&) {
    return default_value;
  }
}

// The conversion can fail by an absent result or by an exception, and both lead to the default.
std::optional<std::int64_t> get_int_decimal(const Decimal& number, std::optional<std::int64_t> default_value) {
  try {
    auto v = number.to_int64();
    return v ? v : default_value;
  } catch (const std::exception&) {
    return default_value;
  }
}

bool is_empty_or_zero_decimal(const Decimal& number) { return number.is_zero(); }

// The double is computed only when plain_decimal_text asks for it, so a text returned as it stands
// needs no conversion.
std::string scientific_to_decimal_decimal(const Decimal& num) {
  return plain_decimal_text(
      num.to_sci_string(), [&] { return num.to_double(); }, false);
}

// The whole text must match: "5." and ".5" are accepted, "." and "1e" are not, nor are the words
// for infinity. The point is folded into the exponent, so "-12.50e3" gives the digits "1250", the
// exponent 1 and the negative flag.
std::optional<DecimalLiteral> parse_decimal_literal(std::string_view text) {
  text = strip(text);
  DecimalLiteral lit;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    lit.negative = text[i] == '-';
    ++i;
  }
  std::int64_t fraction_digits = 0;
  while (i < text.size() && is_digit(text[i])) lit.digits.push_back(text[i++]);
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) {
      lit.digits.push_back(text[i++]);
      ++fraction_digits;
    }
  }
  if (lit.digits.empty()) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      negative = text[i] == '-';
      ++i;
    }
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == start) return std::nullopt;
    exponent = saturating_exponent(text.substr(start, i - start), negative);
  }
  if (i != text.size()) return std::nullopt;
  lit.exponent = exponent - fraction_digits;
  return lit;
}

// Checks the grammar by hand, then lets from_chars convert. An absent result means the text is no
// number; one too large gives infinity and one too small gives zero, both with the sign of the
// text.
std::optional<double> parse_float_text(std::string_view text) {
  text = strip(text);
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    // from_chars accepts no leading '+', so the sign is taken off here and applied again at the
    // end.
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Validate the strict grammar ourselves; from_chars alone accepts prefixes.
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  // Decimal order of the first non-zero digit, to tell overflow from underflow.
  std::int64_t first_order = 0;
  bool seen_nonzero = false;
  while (i < body.size() && is_digit(body[i])) {
    if (!seen_nonzero && body[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++first_order;
    ++int_digits;
    ++i;
  }
  // The power of ten of the first non-zero digit is one less than the digits counted from it: 123
  // gives 2. For 0.05 the loop below sets -2.
  if (seen_nonzero) --first_order;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) {
      ++frac_digits;
      if (!seen_nonzero && body[i] != '0') {
        seen_nonzero = true;
        first_order = -static_cast<std::int64_t>(frac_digits);
      }
      ++i;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      exp_negative = body[i] == '-';
      ++i;
    }
    const std::size_t start = i;
    while (i < body.size() && is_digit(body[i])) ++i;
    if (i == start) return std::nullopt;
    exponent = saturating_exponent(body.substr(start, i - start), exp_negative);
  }
  if (i != body.size()) return std::nullopt;
  double value = 0.0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    // The error code is the same in both directions, so the order of the leading digit decides:
    // "1e400" has 400 and gives infinity, "0.001e-400" has -403 and gives zero.
    value = first_order + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Anything non-zero or non-empty counts as set, so the texts "0" and "false" are set while a list
// without entries is not.
bool is_set(const Json& flag) {
  switch (flag.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return flag.get<bool>();
    case Json::value_t::number_integer:
      return flag.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return flag.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return flag.get<double>() != 0.0;  // not-a-number is set, as any non-zero
    case Json::value_t::string:
      return !flag.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !flag.empty();
    case Json::value_t::binary:
      return !flag.get_binary().empty();
  }
  return false;
}

}  // namespace detail

// ---- conversions -------------------------------------------------------

std::optional<std::int64_t> parse_int(const Json& number) {
  // The catch turns the range error of unsigned_to_int into an absent result. A double is cut
  // towards zero, so 3.9 gives 3, but a text must be a plain integer.
  try {
    switch (number.type()) {
      case Json::value_t::boolean:
        return number.get<bool>() ? 1 : 0;
      case Json::value_t::number_integer:
        return number.get<std::int64_t>();
      case Json::value_t::number_unsigned:
        return unsigned_to_int(number.get<std::uint64_t>());
      case Json::value_t::number_float:
        return double_to_int(number.get<double>());
      case Json::value_t::string:
        return parse_int_text(number.get_ref<const std::string&>());
      default:
        return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Texts such as "1e3" and "inf" are accepted. The default covers unreadable texts and kinds
// without a number, null included; integers beyond 2^53 are rounded to the nearest double.
std::optional<double> get_number(const Json& number, std::optional<double> default_value) {
  switch (number.type()) {
    case Json::value_t::boolean:
      return number.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_integer:
      return static_cast<double>(number.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return static_cast<double>(number.get<std::uint64_t>());
    case Json::value_t::number_float:
      return number.get<double>();
    case Json::value_t::string: {
      auto v = detail::parse_float_text(number.get_ref<const std::string&>());
      return v ? v : default_value;
    }
    default:
      return default_value;
  }
}

// More lenient with texts than parse_int: "12.9" gives 12 here and nothing there. Whatever leaves
// v unset, an integer out of range included, ends in the default.
std::optional<std::int64_t> get_int(const Json& number, std::optional<std::int64_t> default_value) {
  std::optional<std::int64_t> v;
  switch (number.type()) {
    case Json::value_t::boolean:
      v = number.get<bool>() ? 1 : 0;
      break;
    case Json::value_t::number_integer:
      v = number.get<std::int64_t>();
      break;
    case Json::value_t::number_unsigned: {
      const auto u = number.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX_V)) v = static_cast<std::int64_t>(u);
      break;
    }
    case Json::value_t::number_float:
      v = double_to_int(number.get<double>());
      break;
    case Json::value_t::string: {
      auto lit = detail::parse_decimal_literal(number.get_ref<const std::string&>());
      if (lit) v = literal_to_int(*lit);
      break;
    }
    default:
      break;
  }
  return v ? v : default_value;
}

// Only null, false and a numeric zero count as empty, so the text "0" is not empty.
bool is_empty_or_zero(const Json& number) { return number.is_null() || numeric_zero(number); }

bool is_not_empty(const Json& number) { return !is_empty_or_zero(number); }

// ---- rounding ----------------------------------------------------------

Json plain_round(const Json& x, const Json& places) {
  auto n = to_num(x);
  if (!n) throw std::invalid_argument(std::string("cannot round ") + kind_name(x));
  const auto p = places_of(places);
  // Absent places change the kind of the result: 2.5 gives the integer 2, whereas 0 places give
  // the double 2.0.
  if (!p) return n->is_int ? Json(n->i) : Json(round_to_int(n->d));
  if (n->is_int) return Json(detail::plain_round_int(n->i, *p));
  return Json(detail::plain_round_double(n->d, *p));
}

// Both return a double, even for an integer, and throw when the number or the places are absent.
double digits_up(const Json& num, const Json& digit) { return directed_json(num, digit, true); }
double digits_down(const Json& num, const Json& digit) { return directed_json(num, digit, false); }

// Up wins when both flags are set. A numeric text works only with a flag set, because plain_round
// refuses texts.
Json digits_round(const Json& num, const Json& digit, const Json& is_up, const Json& is_down) {
  if (detail::is_set(is_up)) return Json(digits_up(num, digit));
  if (detail::is_set(is_down)) return Json(digits_down(num, digit));
  return plain_round(num, digit);
}

// ---- arithmetic family -------------------------------------------------

Json add(const Json& left_number, const Json& right_number, const Json& precision, const Json& is_down,
         const Json& is_up) {
  // Rounding sees the raw double sum: 0.1 + 0.2 is 0.30000000000000004, which at 2 places gives
  // 0.3 plainly but 0.31 with is_up set.
  return arithmetic(Op::Add, left_number, right_number, precision, is_down, is_up);
}
Json sub(const Json& left_number, const Json& right_number, const Json& precision, const Json& is_down,
         const Json& is_up) {
  return arithmetic(Op::Sub, left_number, right_number, precision, is_down, is_up);
}
Json mul(const Json& left_number, const Json& right_number, const Json& precision, const Json& is_down,
         const Json& is_up) {
  return arithmetic(Op::Mul, left_number, right_number, precision, is_down, is_up);
}
Json add_not_none(const Json& left_number, const Json& right_number, const Json& precision, const Json& is_down,
                  const Json& is_up) {
  return arithmetic_not_none(Op::Add, left_number, right_number, precision, is_down, is_up);
}
Json sub_not_none(const Json& left_number, const Json& right_number, const Json& precision, const Json& is_down,
                  const Json& is_up) {
  return arithmetic_not_none(Op::Sub, left_number, right_number, precision, is_down, is_up);
}
Json mul_not_none(const Json& left_number, const Json& right_number, const Json& precision, const Json& is_down,
                  const Json& is_up) {
  return arithmetic_not_none(Op::Mul, left_number, right_number, precision, is_down, is_up);
}

Json div_not_none(const Json& left_number, const Json& right_number, const Json& precision, const Json& is_down,
                  const Json& is_up) {
  // A zero divisor gives null instead of an error or infinity. The test has to come first, since
  // int_true_div cannot take a zero.
  if (left_number.is_null() || right_number.is_null() || numeric_zero(right_number)) return nullptr;
  const Num a = operand(left_number);
  const Num b = operand(right_number);
  const double q = (a.is_int && b.is_int) ? int_true_div(a.i, b.i) : a.as_double() / b.as_double();
  // The quotient is a double even when it is whole: 6 / 3 gives 2.0 with places, and the integer 2
  // when the precision is absent.
  return finish(Num{false, 0, q}, precision, is_down, is_up);
}

// Decimal arithmetic leaves 0 for 0.3 and 0.1, where doubles would leave 0.09999999999999998. An
// absent operand gives an absent result, while errors from the decimals reach the caller.
std::optional<double> remainder(const Json& left_number, const Json& right_number) {
  if (left_number.is_null() || right_number.is_null()) return std::nullopt;
  const Decimal a = remainder_operand(left_number);
  const Decimal b = remainder_operand(right_number);
  return a.remainder(b).to_double();
}

// ---- texts and figures -------------------------------------------------

std::optional<std::string> scientific_to_decimal(const Json& num) {
  if (num.is_null()) return std::nullopt;
  // Deferred, because plain_decimal_text may return the text before a double is needed; only then
  // can an unreadable value raise.
  auto to_double = [&]() -> double {
    if (num.is_string()) {
      auto v = detail::parse_float_text(num.get_ref<const std::string&>());
      if (!v) throw std::invalid_argument("could not convert text to a number: " + value_text::repr(num));
      return *v;
    }
    auto v = get_number(num);
    if (!v) not_a_number(num);
    return *v;
  };
  return plain_decimal_text(value_text::str(num), to_double, num.is_number_integer());
}

Json format_number(const Json& number, const Json& is_up, const Json& is_down) {
  return shorten(FORMAT_NUMBER_BOUNDS, number, is_up, is_down);
}

// Uses the finer table: 5.12345 gets 3 places here and 4 in format_number.
Json format_number_v2(const Json& number, const Json& is_up, const Json& is_down) {
  return shorten(FORMAT_NUMBER_V2_BOUNDS, number, is_up, is_down);
}

// A positive ratio raises the price here and lowers it in get_market_ask_price: 100 with a ratio
// of 0.01 becomes about 101 and 99 before rounding.
Json get_market_bid_price(const Json& price, const Json& price_precision, double ratio) {
  return market_price(price, price_precision, 1 + ratio);
}

Json get_market_ask_price(const Json& price, const Json& price_precision, double ratio) {
  return market_price(price, price_precision, 1 - ratio);
}

// ---- client-order index ------------------------------------------------

std::int64_t get_index() {
  // Relaxed order is enough, because the counter protects no other data.
  std::int64_t current = now_random_number.load(std::memory_order_relaxed);
  std::int64_t next = 0;
  do {
    next = current + 1;
    // The value after max_random_number is 100, so the indexes repeat once the range is used up.
    // On a failed exchange current holds the fresh value and next is computed again, so threads do
    // not share an index within one round.
    if (next > max_random_number) next = 100;
  } while (!now_random_number.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

// Puts back the starting value, so a test sees the same sequence as a fresh process.
void reset_index_for_tests() { now_random_number.store(100); }

}  // namespace lib::number_util
