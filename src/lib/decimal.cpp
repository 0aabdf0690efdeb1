/*
 * Implements decimal numbers as a sign, an integer coefficient and a power-of-ten exponent, plus
 * infinities and not-a-numbers. Coefficients of up to 38 digits sit inline in small_; longer ones
 * may live in the shared big_. The public operators hand over to Impl, which settles special
 * values first, computes on 128-bit integers where the operands allow it and on wider ones
 * otherwise, and passes results through fix for rounding and the exponent range. Parsed and
 * converted values are not rounded, so an operand can be longer than a result.
 */
#include "lib/decimal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "lib/utf8.h"


namespace lib {

namespace {

__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;
using BigInt = Decimal::BigInt;
using Rounding = Decimal::Rounding;
using ErrorKind = DecimalError::Kind;

#include "lib/decimal_unicode.inc"

constexpr int PREC = Decimal::PRECISION;
constexpr std::int64_t EMAX = Decimal::EMAX;
constexpr std::int64_t EMIN = Decimal::EMIN;
// The exponent of the last digit when a number of PREC digits has its leading digit at EMIN.
// Results are rounded at this place rather than carry lower digits.
constexpr std::int64_t ETINY = EMIN - (PREC - 1);
// The highest exponent a coefficient of full PREC length can have while its leading digit stays at
// or below EMAX.
constexpr std::int64_t ETOP = EMAX - (PREC - 1);
// The widest exponents a literal may carry (the platform decimal's own
// limits); they keep every exponent sum and difference inside int64.
constexpr std::int64_t LITERAL_EMAX = 999999999999999999;
constexpr std::int64_t LITERAL_ETINY = -1999999999999999997;
constexpr int SMALL_DIGITS = 38;  // 10^38 < 2^128

// Ends at 10^38, the largest power of ten in 128 bits; an index has to be checked against
// SMALL_DIGITS first.
constexpr std::array<u128, 39> make_pow10() {
  std::array<u128, 39> table{};
  table[0] = 1;
  for (std::size_t i = 1; i < table.size(); ++i) table[i] = table[i - 1] * 10;
  return table;
}
constexpr std::array<u128, 39> POW10 = make_pow10();

// The text has the form "[<class 'decimal.Overflow'>]". The condition may be narrower than the
// kind: DivisionUndefined is raised as InvalidOperation.
[[noreturn]] void raise(ErrorKind kind, const char* condition) {
  throw DecimalError(kind, std::string("[<class 'decimal.") + condition + "'>]");
}
[[noreturn]] void invalid_operation(const char* condition = "InvalidOperation") {
  raise(ErrorKind::InvalidOperation, condition);
}

// v must not be zero, for which the builtin is undefined; digit_count answers small values before
// it gets here.
int clz128(u128 v) {
  const auto hi = static_cast<std::uint64_t>(v >> 64);
  if (hi != 0) return __builtin_clzll(hi);
  return 64 + __builtin_clzll(static_cast<std::uint64_t>(v));
}

// Number of decimal digits; 0 has one.
int digit_count(u128 v) {
  if (v < 10) return 1;
  const int bits = 128 - clz128(v);
  // 1233/4096 approximates log10(2), so t is the digit count or one less, and the comparison
  // settles which. Both 999 and 1000 have 10 bits and give t = 3; 999 is below 10^3 and has 3
  // digits, 1000 is not and has 4.
  const int t = (bits * 1233) >> 12;
  return t + (v >= POW10[static_cast<std::size_t>(t)] ? 1 : 0);
}

BigInt to_big(u128 v) {
  BigInt out = static_cast<std::uint64_t>(v >> 64);
  out <<= 64;
  out |= static_cast<std::uint64_t>(v);
  return out;
}

// msb has no answer for zero, hence the test before it.
bool fits_small(const BigInt& v) { return v.is_zero() || boost::multiprecision::msb(v) < 128; }

template <class T>  // BigInt or U256
u128 to_small(const T& v) {
  // Keeps the low 128 bits and drops the rest, so the caller must know that the value fits.
  const auto lo = static_cast<std::uint64_t>(v & std::numeric_limits<std::uint64_t>::max());
  const auto hi = static_cast<std::uint64_t>(v >> 64);
  return (static_cast<u128>(hi) << 64) | lo;
}

// Products and quotients of two inline coefficients fit 256 bits: a fixed
// width without heap allocation.
using U256 = boost::multiprecision::uint256_t;
constexpr int U256_MAX_POWER = 77;  // 10^77 < 2^256 < 10^78

U256 to_u256(u128 v) {
  U256 out = static_cast<std::uint64_t>(v >> 64);
  out <<= 64;
  out |= static_cast<std::uint64_t>(v);
  return out;
}

bool fits_small(const U256& v) { return (v >> 128) == 0; }

const std::array<U256, U256_MAX_POWER + 1>& u256_powers() {
  static const std::array<U256, U256_MAX_POWER + 1> table = [] {
    std::array<U256, U256_MAX_POWER + 1> t;
    t[0] = 1;
    for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
  }();
  return table;
}

std::int64_t digit_count(const U256& v) {
  if (fits_small(v)) return digit_count(to_small(v));
  const auto& powers = u256_powers();
  // The index of the first power above v is its digit count: for 10^40 that is 10^41 at index 41.
  // From 10^77 on no entry is above v, and the end of the table gives 78.
  return std::upper_bound(powers.begin(), powers.end(), v) - powers.begin();
}

// Powers of ten for the long coefficients of products and quotients of
// 28-digit operands and of long literals.
constexpr std::int64_t CACHED_POWERS = 160;

const std::vector<BigInt>& big_powers() {
  static const std::vector<BigInt> table = [] {
    std::vector<BigInt> t(CACHED_POWERS + 1);
    t[0] = 1;
    for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
  }();
  return table;
}

BigInt pow10_big(std::int64_t k) {
  // k must not be negative: it serves as an index here and is cast to unsigned below. Powers
  // beyond the table are computed anew on every call.
  if (k <= CACHED_POWERS) return big_powers()[static_cast<std::size_t>(k)];
  return boost::multiprecision::pow(BigInt(10), static_cast<unsigned>(k));
}

std::int64_t digit_count(const BigInt& v) {
  if (fits_small(v)) return digit_count(to_small(v));
  const auto bits = static_cast<std::int64_t>(boost::multiprecision::msb(v)) + 1;
  // 10^t <= 2^(bits-1) <= v for this t, short of the digit count by at most one.
  auto t = static_cast<std::int64_t>(static_cast<double>(bits - 1) * 0.30102999566398120);
  // The estimate comes from floating point, so it is corrected in both directions against exact
  // powers, here without a multiplication.
  if (t + 1 <= CACHED_POWERS) {
    const auto& powers = big_powers();
    while (t > 0 && powers[static_cast<std::size_t>(t)] > v) --t;
    while (t + 1 <= CACHED_POWERS && powers[static_cast<std::size_t>(t + 1)] <= v) ++t;
    // The next power is known to be above v, which settles the count. At the table's end that
    // power was not checked, and the loops below continue from t.
    if (t + 1 <= CACHED_POWERS) return t + 1;
  }
  BigInt p = pow10_big(t);
  while (p > v) {
    p /= 10;
    --t;
  }
  while (p * 10 <= v) {
    p *= 10;
    ++t;
  }
  return t + 1;
}

// Where the dropped digits of a rounding stand against half a unit of the
// last kept digit.
enum class Rest { Zero, Below, Half, Above };

// Tells whether the kept magnitude grows by one. It has no sign of its own, so Ceiling and Floor
// need `negative`: -1.2 cut to a whole number gives -1 under Ceiling and -2 under Floor.
bool rounds_away(Rounding mode, Rest rest, bool kept_odd, bool negative) {
  switch (mode) {
    case Rounding::Down:
      return false;
    case Rounding::Up:
      return rest != Rest::Zero;
    case Rounding::HalfUp:
      return rest == Rest::Half || rest == Rest::Above;
    case Rounding::HalfEven:
      return rest == Rest::Above || (rest == Rest::Half && kept_odd);
    case Rounding::Ceiling:
      return !negative && rest != Rest::Zero;
    case Rounding::Floor:
      return negative && rest != Rest::Zero;
  }
  return false;
}

template <class T>
Rest rest_of(const T& r, const T& half) {
  if (r == 0) return Rest::Zero;
  if (r < half) return Rest::Below;
  return r == half ? Rest::Half : Rest::Above;
}

// The coefficient with its last k (>= 1) digits dropped and rounded by mode.
// The result may gain a digit (999 -> 1000).
u128 drop_digits(u128 c, std::int64_t k, Rounding mode, bool negative) {
  // An inline coefficient is below 3.5 * 10^38, less than half of 10^39, so with 39 or more digits
  // dropped the rest is below half and the kept part is 0. This also keeps k inside POW10.
  if (k > SMALL_DIGITS) return rounds_away(mode, c == 0 ? Rest::Zero : Rest::Below, false, negative) ? 1 : 0;
  u128 q;
  Rest rest;
  // 10^19 still fits 64 bits, which spares the slow 128-bit division. For 1250 and k = 2 the
  // quotient is 12 and the rest 50, exactly half; HalfEven keeps 12, HalfUp gives 13.
  if (c <= std::numeric_limits<std::uint64_t>::max() && k <= 19) {
    const auto c64 = static_cast<std::uint64_t>(c);
    const auto p = static_cast<std::uint64_t>(POW10[static_cast<std::size_t>(k)]);
    const std::uint64_t q64 = c64 / p;
    rest = rest_of<std::uint64_t>(c64 - q64 * p, p / 2);
    q = q64;
  } else {
    const u128 p = POW10[static_cast<std::size_t>(k)];
    q = c / p;
    // Halving is exact, as k is at least 1 and the power therefore even.
    rest = rest_of<u128>(c - q * p, p / 2);
  }
  return rounds_away(mode, rest, (q & 1) != 0, negative) ? q + 1 : q;
}

// As above for a long coefficient; the kept digits must fit in 128 bits.
u128 drop_digits(const BigInt& c, std::int64_t k, Rounding mode, bool negative) {
  if (fits_small(c)) return drop_digits(to_small(c), k, mode, negative);
  // With more places dropped than there are digits, the value is below a tenth of the unit. An
  // equal count still needs the division: 7 with one digit dropped is above half.
  if (k > digit_count(c)) return rounds_away(mode, Rest::Below, false, negative) ? 1 : 0;
  const BigInt p = pow10_big(k);
  BigInt q, r;
  boost::multiprecision::divide_qr(c, p, q, r);
  // Comparing the doubled rest with p gives the same order as comparing the rest with half of p.
  r *= 2;
  const Rest rest = rest_of<BigInt>(r, p);
  u128 kept = to_small(q);
  return rounds_away(mode, rest, (kept & 1) != 0, negative) ? kept + 1 : kept;
}

u128 drop_digits(const U256& c, std::int64_t k, Rounding mode, bool negative) {
  if (fits_small(c)) return drop_digits(to_small(c), k, mode, negative);
  // The largest 256-bit value is about 1.16 * 10^77, below half of 10^78, so Below is right even
  // for k = 78 with a 78-digit coefficient.
  if (k > U256_MAX_POWER || k > digit_count(c)) return rounds_away(mode, Rest::Below, false, negative) ? 1 : 0;
  const U256& p = u256_powers()[static_cast<std::size_t>(k)];
  U256 q, r;
  boost::multiprecision::divide_qr(c, p, q, r);
  const Rest rest = rest_of<U256>(r, p >> 1);
  u128 kept = to_small(q);
  return rounds_away(mode, rest, (kept & 1) != 0, negative) ? kept + 1 : kept;
}

// Digits of a coefficient, most significant first, into at least 40 chars;
// returns the end.
char* write_digits(char* out, u128 v) {
  // With `pad` the chunk is filled to 19 places. 2 * 10^19 + 5 splits into 2 and 5, and the second
  // must come out as eighteen zeros and a 5.
  auto put = [&](std::uint64_t x, bool pad) {
    char tmp[24];
    auto res = std::to_chars(tmp, tmp + sizeof(tmp), x);
    const auto len = static_cast<std::size_t>(res.ptr - tmp);
    if (pad) {
      std::memset(out, '0', 19 - len);
      out += 19 - len;
    }
    std::memcpy(out, tmp, len);
    out += len;
  };
  constexpr std::uint64_t CHUNK = 10000000000000000000ULL;  // 10^19
  if (v <= std::numeric_limits<std::uint64_t>::max()) {
    put(static_cast<std::uint64_t>(v), false);
    return out;
  }
  const u128 q1 = v / CHUNK;
  const auto r1 = static_cast<std::uint64_t>(v - q1 * CHUNK);
  // A 128-bit value has up to 39 digits, so the quotient can itself exceed 64 bits; a third chunk
  // then carries the leading digit.
  if (q1 <= std::numeric_limits<std::uint64_t>::max()) {
    put(static_cast<std::uint64_t>(q1), false);
  } else {
    put(static_cast<std::uint64_t>(q1 / CHUNK), false);
    put(static_cast<std::uint64_t>(q1 % CHUNK), true);
  }
  put(r1, true);
  return out;
}

void append_digits(std::string& out, u128 v) {
  // Room for the 39 digits of the largest 128-bit value; no terminator is written.
  char buf[48];
  out.append(buf, write_digits(buf, v));
}

int trailing_zeros(std::uint64_t v, int cap) {
  int z = 0;
  // The cap also ends the loop for v = 0, which would otherwise divide by ten without end.
  while (z < cap && v % 10 == 0) {
    v /= 10;
    ++z;
  }
  return z;
}

// Drops trailing zeros of a nonzero q while the exponent stays at or below
// limit; 128-bit divisions are slow, so at most two of them.
void strip_zeros(u128& q, std::int64_t& exp, std::int64_t limit) {
  // Besides the exponent limit, the cap of 38 keeps z a valid index into POW10.
  const std::int64_t room = std::min<std::int64_t>(limit - exp, SMALL_DIGITS);
  if (room <= 0) return;
  constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
  int z;
  if (q <= U64_MAX) {
    z = trailing_zeros(static_cast<std::uint64_t>(q), static_cast<int>(room));
  } else {
    // Splits q at its lowest 19 digits, so that the zeros can be counted with 64-bit divisions.
    const u128 hi = q / POW10[19];
    const auto lo = static_cast<std::uint64_t>(q - hi * POW10[19]);
    if (lo != 0) {
      // A nonzero part below 10^19 ends in at most 18 zeros, and the upper part need not be looked
      // at.
      z = trailing_zeros(lo, 18);
    } else if (hi <= U64_MAX) {
      z = 19 + trailing_zeros(static_cast<std::uint64_t>(hi), 19);
    } else {
      z = 19;
      for (u128 h = hi; h % 10 == 0; h /= 10) ++z;
    }
    // The count may exceed what the exponent limit allows: 5000 with room for 2 becomes 50 and the
    // exponent rises by 2.
    z = std::min(z, static_cast<int>(room));
  }
  if (z == 0) return;
  q /= POW10[static_cast<std::size_t>(z)];
  exp += z;
}

// q mod 5 in 64-bit steps: 2^64 is 1 mod 5.
unsigned mod5(u128 q) {
  const auto hi = static_cast<std::uint64_t>(q >> 64), lo = static_cast<std::uint64_t>(q);
  return static_cast<unsigned>((hi % 5 + lo % 5) % 5);
}

// The control characters 0x1C to 0x1F count as blanks, next to the space and the range from tab to
// carriage return.
bool is_ascii_space(unsigned char ch) { return (ch >= 0x09 && ch <= 0x0D) || (ch >= 0x1C && ch <= 0x20); }

bool is_space(char32_t cp) {
  if (cp < 0x80) return is_ascii_space(static_cast<unsigned char>(cp));
  return std::find(std::begin(UNICODE_SPACES), std::end(UNICODE_SPACES), cp) != std::end(UNICODE_SPACES);
}

// The value 0-9 of a decimal digit beyond ASCII, or -1.
int unicode_digit(char32_t cp) {
  const char32_t* end = std::end(UNICODE_DIGIT_ZEROS);
  // Needs the zeros in ascending order: the entry before the found one is the last zero not above
  // cp. If 0x660 is listed, 0x663 lies 3 above it and reads as 3; a distance over 9 is no digit.
  const char32_t* it = std::upper_bound(std::begin(UNICODE_DIGIT_ZEROS), end, cp);
  if (it == std::begin(UNICODE_DIGIT_ZEROS)) return -1;
  const char32_t zero = *(it - 1);
  return cp - zero <= 9 ? static_cast<int>(cp - zero) : -1;
}

// The literal as the ASCII grammar sees it: blanks around it stripped,
// underscores dropped, blanks inside kept as ' ', digits of other scripts
// as ASCII digits. False when a code point can be none of these.
bool normalize_literal(std::string_view text, std::string& out) {
  std::vector<char32_t> cps;
  cps.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const std::size_t len = utf8::decode(text, i, cp);
    // Malformed UTF-8 refuses the whole literal.
    if (len == 0) return false;
    cps.push_back(cp);
    i += len;
  }
  std::size_t first = 0, last = cps.size();
  while (first < last && is_space(cps[first])) ++first;
  while (last > first && is_space(cps[last - 1])) --last;
  out.clear();
  for (std::size_t i = first; i < last; ++i) {
    const char32_t cp = cps[i];
    // Underscores go wherever they stand, so "1_000" reads as 1000. Blanks were trimmed before
    // this, so the one in "_ 1" stays inside and makes the grammar refuse the literal.
    if (cp == '_') continue;
    // A NUL is kept out of this branch; it is neither a blank nor a digit and so refuses the
    // literal.
    if (cp > 0 && cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (is_space(cp)) {
      out.push_back(' ');
    } else {
      const int d = unicode_digit(cp);
      if (d < 0) return false;
      out.push_back(static_cast<char>('0' + d));
    }
  }
  return true;
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

bool iequals(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    // Folds `text` alone, so `word` has to be given in lower case.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != word[i]) return false;
  }
  return true;
}

// The number written by the ASCII digit runs a then b; false beyond 38
// significant digits.
bool accumulate_small(std::string_view a, std::string_view b, u128& out) {
  u128 v = 0;
  std::uint64_t chunk = 0;
  int chunk_len = 0;
  int significant = 0;
  for (const std::string_view run : {a, b}) {
    for (const char ch : run) {
      // Leading zeros do not count towards the limit, across both runs: "0" and "0012" give 12
      // with two significant digits. Zeros alone give 0.
      if (significant == 0 && ch == '0') continue;
      if (++significant > SMALL_DIGITS) return false;
      chunk = chunk * 10 + static_cast<std::uint64_t>(ch - '0');
      if (++chunk_len == 19) {
        v = v * POW10[19] + chunk;
        chunk = 0;
        chunk_len = 0;
      }
    }
  }
  // The last chunk may be short, so it is shifted in by its own length; with an empty one this
  // multiplies by 1 and adds 0.
  out = v * POW10[static_cast<std::size_t>(chunk_len)] + chunk;
  return true;
}

}  // namespace

struct Decimal::Impl {
  // Stores the parts as they are, with no rounding and no range check; the callers have done both
  // or want neither.
  static Decimal finite(bool negative, u128 coefficient, std::int64_t exponent) {
    Decimal d;
    d.negative_ = negative;
    d.exponent_ = exponent;
    d.small_ = coefficient;
    return d;
  }

  static Decimal finite(bool negative, const BigInt& coefficient, std::int64_t exponent) {
    // Moves a value that fits back inline, so results of long arithmetic can take the fast paths
    // again.
    if (fits_small(coefficient)) return finite(negative, to_small(coefficient), exponent);
    Decimal d;
    d.negative_ = negative;
    d.exponent_ = exponent;
    d.big_ = std::make_shared<const BigInt>(coefficient);
    return d;
  }

  // The payload of a not-a-number goes where a finite value has its coefficient; an infinity
  // leaves it 0.
  static Decimal special(Kind kind, bool negative, u128 payload = 0) {
    Decimal d;
    d.kind_ = kind;
    d.negative_ = negative;
    d.small_ = payload;
    return d;
  }

  static bool small(const Decimal& d) { return !d.big_; }
  // Does not look at the kind, and an infinity holds 0 here too, so test for Finite first or call
  // is_zero. A set big_ implies a nonzero coefficient.
  static bool zero(const Decimal& d) { return !d.big_ && d.small_ == 0; }
  static BigInt big(const Decimal& d) { return d.big_ ? *d.big_ : to_big(d.small_); }
  static std::int64_t digits(const Decimal& d) { return d.big_ ? digit_count(*d.big_) : digit_count(d.small_); }
  // The exponent of the leading digit: 1234 with exponent -2 is 12.34, and -2 + 4 - 1 gives 1.
  static std::int64_t adjusted(const Decimal& d) { return d.exponent_ + digits(d) - 1; }

  [[noreturn]] static void overflow() { raise(ErrorKind::Overflow, "Overflow"); }

  // The result of an operation brought into the working precision (ties to
  // even) and the exponent range.
  static Decimal fix(bool negative, u128 c, std::int64_t e) {
    // A zero has no digits to lose, so its exponent is moved into range instead of raising
    // Overflow.
    if (c == 0) return finite(negative, u128{0}, std::clamp(e, ETINY, EMAX));
    const int n = digit_count(c);
    // The lowest exponent that leaves at most PREC digits. It passes ETOP exactly when the leading
    // digit stands above EMAX.
    std::int64_t exp_min = n + e - PREC;
    if (exp_min > ETOP) overflow();
    // Near the bottom of the range the exponent cannot fall below ETINY, so fewer than PREC digits
    // remain and the value may round to 0.
    exp_min = std::max(exp_min, ETINY);
    if (e >= exp_min) return finite(negative, c, e);
    u128 q = drop_digits(c, exp_min - e, Rounding::HalfEven, negative);
    // Rounding up a row of nines adds a digit. With three digits, 9996 would become 1000, which is
    // kept as 100 with the exponent one higher; that step can itself leave the range.
    if (q == POW10[PREC]) {
      q = POW10[PREC - 1];
      ++exp_min;
      if (exp_min > ETOP) overflow();
    }
    return finite(negative, q, exp_min);
  }

  template <class T>  // BigInt or U256
  static Decimal fix(bool negative, const T& c, std::int64_t e) {
    if (fits_small(c)) return fix(negative, to_small(c), e);
    // A coefficient that gets here has at least 39 digits, more than PREC, so at least one is
    // dropped, as drop_digits requires.
    const std::int64_t n = digit_count(c);
    std::int64_t exp_min = n + e - PREC;
    if (exp_min > ETOP) overflow();
    exp_min = std::max(exp_min, ETINY);
    u128 q = drop_digits(c, exp_min - e, Rounding::HalfEven, negative);
    if (q == POW10[PREC]) {
      q = POW10[PREC - 1];
      ++exp_min;
      if (exp_min > ETOP) overflow();
    }
    return finite(negative, q, exp_min);
  }

  // The coefficient of d brought down to exponent e (<= d's) by appending zeros, then fixed.
  static Decimal fix_padded(bool negative, const Decimal& d, std::int64_t e) {
    const std::int64_t shift = d.exponent_ - e;
    // The digits plus the appended zeros stay within 38, so the product cannot overflow 128 bits.
    if (small(d) && shift <= SMALL_DIGITS && digit_count(d.small_) + shift <= SMALL_DIGITS) {
      return fix(negative, d.small_ * POW10[static_cast<std::size_t>(shift)], e);
    }
    return fix(negative, big(d) * pow10_big(shift), e);
  }

  // A not-a-number result: its diagnostic keeps at most PRECISION digits.
  static Decimal fix_nan(const Decimal& d) {
    Decimal out = special(Kind::NaN, d.negative_, 0);
    if (small(d) && d.small_ < POW10[PREC]) {
      out.small_ = d.small_;
    } else {
      // The low PREC digits of a longer diagnostic are kept, the leading ones cut.
      out.small_ = small(d) ? d.small_ % POW10[PREC] : to_small(*d.big_ % to_big(POW10[PREC]));
    }
    return out;
  }

  static bool any_nan(const Decimal& a, const Decimal& b) { return a.is_nan() || b.is_nan(); }

  // The result when an operand is not-a-number; a signaling one is an invalid operation.
  static Decimal nan_result(const Decimal& a, const Decimal& b) {
    if (a.kind_ == Kind::SignalingNaN || b.kind_ == Kind::SignalingNaN) invalid_operation();
    // With two quiet operands the left one supplies the sign and the diagnostic.
    return fix_nan(a.is_nan() ? a : b);
  }

  static Decimal nan_result(const Decimal& a) {
    if (a.kind_ == Kind::SignalingNaN) invalid_operation();
    return fix_nan(a);
  }

  static Decimal add(const Decimal& a, const Decimal& b, bool negate_b) {
    // Subtraction is addition with the sign of b turned; b itself is not changed.
    const bool b_negative = b.negative_ != negate_b;
    if (a.kind_ != Kind::Finite || b.kind_ != Kind::Finite) {
      if (any_nan(a, b)) return nan_result(a, b);  // a subtracted not-a-number keeps its sign
      if (a.kind_ == Kind::Infinite) {
        // Infinities of opposite effective sign have no sum, as in infinity minus infinity.
        if (b.kind_ == Kind::Infinite && a.negative_ != b_negative) invalid_operation();
        return infinity(a.negative_);
      }
      return infinity(b_negative);
    }
    // The exponent of the exact sum, which keeps written places: 1.20 + 3 gives 4.20.
    const std::int64_t exp = std::min(a.exponent_, b.exponent_);
    const bool a_zero = zero(a), b_zero = zero(b);
    // A sum of two zeros is negative when both count as negative; -0 + 0 gives 0.
    if (a_zero && b_zero) return fix(a.negative_ && b_negative, u128{0}, exp);
    // The other operand takes on the zero's lower exponent, but by at most PREC + 1 appended
    // zeros. More would be cut by the rounding anyway, and a zero with a very low exponent would
    // make the coefficient huge.
    if (a_zero) return fix_padded(b_negative, b, std::max(exp, b.exponent_ - PREC - 1));
    if (b_zero) return fix_padded(a.negative_, a, std::max(exp, a.exponent_ - PREC - 1));

    // Both coefficients inline and the aligned sum inside 128 bits: exact,
    // then rounded once, which is what the general path gives too.
    if (small(a) && small(b)) {
      const bool a_high = a.exponent_ >= b.exponent_;
      const Decimal& hi = a_high ? a : b;
      const Decimal& lo = a_high ? b : a;
      const bool hi_negative = a_high ? a.negative_ : b_negative;
      const bool lo_negative = a_high ? b_negative : a.negative_;
      const std::int64_t shift = hi.exponent_ - lo.exponent_;
      // A shift of 0 needs no room check, as nothing is multiplied, so even a 39-digit inline
      // coefficient may pass.
      if (shift == 0 || (shift <= SMALL_DIGITS && digit_count(hi.small_) + shift <= SMALL_DIGITS)) {
        const u128 h = hi.small_ * POW10[static_cast<std::size_t>(shift)];
        const u128 l = lo.small_;
        if (hi_negative == lo_negative) {
          u128 sum;
          // If the sum overflows 128 bits, control falls through to the long path below.
          if (!__builtin_add_overflow(h, l, &sum)) return fix(hi_negative, sum, lo.exponent_);
        } else {
          // Equal magnitudes of opposite sign give a positive zero, and it keeps the lower
          // exponent.
          if (h == l) return fix(false, u128{0}, exp);
          if (h > l) return fix(hi_negative, h - l, lo.exponent_);
          return fix(lo_negative, l - h, lo.exponent_);
        }
      }
    }

    struct Operand {
      bool negative;
      BigInt c;
      std::int64_t e;
    };
    Operand op1{a.negative_, big(a), a.exponent_};
    Operand op2{b_negative, big(b), b.exponent_};
    // tmp is the operand with the higher exponent, whose coefficient will be scaled up; both are
    // references, so the changes below reach op1 and op2.
    Operand& tmp = op1.e < op2.e ? op2 : op1;
    Operand& other = op1.e < op2.e ? op1 : op2;
    // Anything below 10^exp moves the rounded sum as 10^exp does, so a far
    // smaller operand is replaced by it to keep the alignment short.
    const std::int64_t tmp_len = digit_count(tmp.c);
    const std::int64_t other_len = digit_count(other.c);
    // For 1 + 1E-100 and PREC 28, tmp_len is 1 and near_exp is -29. The small operand becomes
    // 1E-29, and the aligned sum has 30 digits instead of 101, with the same rounded result.
    const std::int64_t near_exp = tmp.e + std::min<std::int64_t>(-1, tmp_len - PREC - 2);
    if (other_len + other.e - 1 < near_exp) {
      other.c = 1;
      other.e = near_exp;
    }
    // Both operands now share other's exponent, so op1.e is right for each of the results below.
    tmp.c *= pow10_big(tmp.e - other.e);
    tmp.e = other.e;
    if (op1.negative == op2.negative) return fix(op1.negative, BigInt(op1.c + op2.c), op1.e);
    const int order = op1.c.compare(op2.c);
    if (order == 0) return fix(false, u128{0}, exp);
    if (order > 0) return fix(op1.negative, BigInt(op1.c - op2.c), op1.e);
    return fix(op2.negative, BigInt(op2.c - op1.c), op1.e);
  }

  static Decimal multiply(const Decimal& a, const Decimal& b) {
    const bool negative = a.negative_ != b.negative_;
    if (a.kind_ != Kind::Finite || b.kind_ != Kind::Finite) {
      if (any_nan(a, b)) return nan_result(a, b);
      if (a.kind_ == Kind::Infinite) {
        // Infinity times zero is undefined; the sign of the zero makes no difference.
        if (b.is_zero()) invalid_operation();
        return infinity(negative);
      }
      if (a.is_zero()) invalid_operation();
      return infinity(negative);
    }
    const std::int64_t e = a.exponent_ + b.exponent_;
    if (zero(a) || zero(b)) return fix(negative, u128{0}, e);
    if (small(a) && small(b)) {
      u128 product;
      // The product of two inline coefficients may need up to 256 bits, so an overflow repeats the
      // multiplication in U256.
      if (!__builtin_mul_overflow(a.small_, b.small_, &product)) return fix(negative, product, e);
      return fix(negative, U256(to_u256(a.small_) * to_u256(b.small_)), e);
    }
    return fix(negative, BigInt(big(a) * big(b)), e);
  }

  static Decimal divide(const Decimal& a, const Decimal& b) {
    const bool negative = a.negative_ != b.negative_;
    if (a.kind_ != Kind::Finite || b.kind_ != Kind::Finite) {
      if (any_nan(a, b)) return nan_result(a, b);
      if (a.kind_ == Kind::Infinite) {
        if (b.kind_ == Kind::Infinite) invalid_operation();
        return infinity(negative);
      }
      // A finite number over infinity is a zero with the lowest exponent.
      return finite(negative, u128{0}, ETINY);
    }
    if (zero(b)) {
      // Zero over zero is an invalid operation, while another finite dividend raises
      // DivisionByZero.
      if (zero(a)) invalid_operation("DivisionUndefined");
      raise(ErrorKind::DivisionByZero, "DivisionByZero");
    }
    if (zero(a)) return fix(negative, u128{0}, a.exponent_ - b.exponent_);
    const std::int64_t la = digits(a), lb = digits(b);
    // One or two digits beyond the precision, so the quotient rounds once.
    const std::int64_t shift = lb - la + PREC + 1;
    // Compensates for the scaling. For 1 / 3 with PREC 28 the shift is 29: 10^29 / 3 gives 29
    // threes with exponent -29, and fix then drops one digit.
    std::int64_t exp = a.exponent_ - b.exponent_ - shift;
    u128 q;
    bool inexact;
    // The scaled dividend stays within 38 digits. The branches that follow do the same division
    // for a negative shift, for 256 bits and for coefficients of unbounded length.
    if (small(a) && small(b) && shift >= 0 && la + shift <= SMALL_DIGITS) {
      const u128 n = a.small_ * POW10[static_cast<std::size_t>(shift)];
      q = n / b.small_;
      inexact = n - q * b.small_ != 0;
    } else if (small(a) && small(b) && shift < 0 && lb - shift <= SMALL_DIGITS) {
      const u128 d = b.small_ * POW10[static_cast<std::size_t>(-shift)];
      q = a.small_ / d;
      inexact = a.small_ - q * d != 0;
    } else if (small(a) && small(b) && (shift >= 0 ? la + shift : lb - shift) <= U256_MAX_POWER) {
      U256 n = to_u256(a.small_), d = to_u256(b.small_), uq, ur;
      if (shift >= 0) {
        n *= u256_powers()[static_cast<std::size_t>(shift)];
      } else {
        d *= u256_powers()[static_cast<std::size_t>(-shift)];
      }
      boost::multiprecision::divide_qr(n, d, uq, ur);
      // The shift limits the quotient to PREC + 2 digits, so it fits 128 bits although the
      // operands did not.
      q = to_small(uq);
      inexact = !ur.is_zero();
    } else {
      BigInt n = big(a), d = big(b), bq, br;
      if (shift >= 0) {
        n *= pow10_big(shift);
      } else {
        d *= pow10_big(-shift);
      }
      boost::multiprecision::divide_qr(n, d, bq, br);
      q = to_small(bq);
      inexact = !br.is_zero();
    }
    if (inexact) {
      // A last digit of 0 or 5 would read as an exact tie or cut; nudge it.
      if (mod5(q) == 0) ++q;
    } else {
      // An exact quotient gives back the zeros that the scaling added, up to the difference of the
      // exponents. 6 / 2 gives 3 * 10^29 with exponent -29 and ends as 3; 1 / 4 ends as 0.25.
      strip_zeros(q, exp, a.exponent_ - b.exponent_);
    }
    return fix(negative, q, exp);
  }

  static Decimal remainder(const Decimal& a, const Decimal& b) {
    if (a.kind_ != Kind::Finite || b.kind_ != Kind::Finite) {
      if (any_nan(a, b)) return nan_result(a, b);
      if (a.kind_ == Kind::Infinite) invalid_operation();
    }
    // This test stands before the one for an infinite divisor; an infinite dividend has already
    // raised.
    if (b.is_zero()) invalid_operation(a.is_zero() ? "DivisionUndefined" : "InvalidOperation");
    // A finite number is its own remainder by infinity, merely rounded to the precision.
    if (b.kind_ == Kind::Infinite) return fix_padded(a.negative_, a, a.exponent_);
    const std::int64_t ideal = std::min(a.exponent_, b.exponent_);
    if (zero(a)) return fix(a.negative_, u128{0}, ideal);
    const std::int64_t expdiff = adjusted(a) - adjusted(b);
    // Here a is less than a tenth of b, so the quotient is 0 and the remainder is a itself; no
    // long alignment is needed.
    if (expdiff <= -2) return fix_padded(a.negative_, a, ideal);
    // With a larger difference the whole quotient would have more than PREC digits, so the
    // operation fails without computing it.
    if (expdiff <= PREC) {
      const std::int64_t shift_a = a.exponent_ >= b.exponent_ ? a.exponent_ - b.exponent_ : 0;
      const std::int64_t shift_b = b.exponent_ > a.exponent_ ? b.exponent_ - a.exponent_ : 0;
      if (small(a) && small(b) && digit_count(a.small_) + shift_a <= SMALL_DIGITS &&
          digit_count(b.small_) + shift_b <= SMALL_DIGITS) {
        const u128 x = a.small_ * POW10[static_cast<std::size_t>(shift_a)];
        const u128 y = b.small_ * POW10[static_cast<std::size_t>(shift_b)];
        const u128 q = x / y;
        // For 7.5 by 2 the coefficients align to 75 and 20: quotient 3, rest 15 with exponent -1,
        // which is 1.5. The quotient is cut towards zero, so the sign is that of a: -7 by 3 leaves
        // -1.
        if (q < POW10[PREC]) return fix(a.negative_, x - q * y, ideal);
      } else {
        BigInt x = big(a) * pow10_big(shift_a), y = big(b) * pow10_big(shift_b), q, r;
        boost::multiprecision::divide_qr(x, y, q, r);
        if (q < to_big(POW10[PREC])) return fix(a.negative_, r, ideal);
      }
    }
    // Reached when the exponent gap is too wide or the computed quotient needs more than PREC
    // digits.
    invalid_operation("DivisionImpossible");
  }

  static Decimal quantize(const Decimal& a, const Decimal& quantum, Rounding mode) {
    if (a.kind_ != Kind::Finite || quantum.kind_ != Kind::Finite) {
      if (any_nan(a, quantum)) return nan_result(a, quantum);
      // Infinity quantized to infinity is returned as it is; a mix of finite and infinite is
      // invalid.
      if (a.kind_ == Kind::Infinite && quantum.kind_ == Kind::Infinite) return a;
      invalid_operation();
    }
    // The quantum's coefficient plays no part: 5E-2 and 1E-2 both ask for two decimals.
    const std::int64_t e = quantum.exponent_;
    if (e < ETINY || e > EMAX) invalid_operation();
    if (zero(a)) return fix(a.negative_, u128{0}, e);
    const std::int64_t adj = adjusted(a);
    // Counts the places from the leading digit down to e. Checking this before the scaling also
    // keeps the index into POW10 and the product below in bounds.
    if (adj > EMAX || adj - e + 1 > PREC) invalid_operation();
    u128 c;
    if (a.exponent_ >= e) {
      // At most PRECISION digits after padding, so the coefficient is inline.
      c = a.small_ * POW10[static_cast<std::size_t>(a.exponent_ - e)];
    } else {
      c = small(a) ? drop_digits(a.small_, e - a.exponent_, mode, a.negative_)
                   : drop_digits(*a.big_, e - a.exponent_, mode, a.negative_);
      // Rounding can add a digit, as when 99.96 becomes 100.0 at one decimal, so length and range
      // are checked again.
      if (c >= POW10[PREC] || e + digit_count(c) - 1 > EMAX) invalid_operation();
    }
    // The coefficient and the exponent are already in range, so nothing is rounded a second time.
    return fix(a.negative_, c, e);
  }

  // Ordering of two values of which neither is not-a-number.
  static int compare(const Decimal& a, const Decimal& b) {
    if (a.kind_ == Kind::Infinite || b.kind_ == Kind::Infinite) {
      // Each operand maps to -1, 0 or 1, with 0 for a finite one, which places it between the
      // infinities.
      const int ia = a.kind_ == Kind::Infinite ? (a.negative_ ? -1 : 1) : 0;
      const int ib = b.kind_ == Kind::Infinite ? (b.negative_ ? -1 : 1) : 0;
      return ia == ib ? 0 : (ia < ib ? -1 : 1);
    }
    const bool a_zero = zero(a), b_zero = zero(b);
    // Zeros are equal whatever their signs and exponents.
    if (a_zero) return b_zero ? 0 : (b.negative_ ? 1 : -1);
    if (b_zero) return a.negative_ ? -1 : 1;
    if (a.negative_ != b.negative_) return a.negative_ ? -1 : 1;
    const int sign = a.negative_ ? -1 : 1;
    const std::int64_t adj_a = adjusted(a), adj_b = adjusted(b);
    // The leading digit's place decides without aligning. For negative numbers the larger
    // magnitude is the smaller value, hence `sign`.
    if (adj_a != adj_b) return adj_a > adj_b ? sign : -sign;
    // Same leading position: compare the coefficients padded to one length.
    const std::int64_t shift_a = a.exponent_ > b.exponent_ ? a.exponent_ - b.exponent_ : 0;
    const std::int64_t shift_b = b.exponent_ > a.exponent_ ? b.exponent_ - a.exponent_ : 0;
    int order;
    u128 x, y;
    // If padding would overflow 128 bits, the comparison is done on long integers instead.
    if (small(a) && small(b) && shift_a <= SMALL_DIGITS && shift_b <= SMALL_DIGITS &&
        !__builtin_mul_overflow(a.small_, POW10[static_cast<std::size_t>(shift_a)], &x) &&
        !__builtin_mul_overflow(b.small_, POW10[static_cast<std::size_t>(shift_b)], &y)) {
      order = x == y ? 0 : (x < y ? -1 : 1);
    } else {
      const BigInt bx = big(a) * pow10_big(shift_a), by = big(b) * pow10_big(shift_b);
      order = bx.compare(by);
      order = order == 0 ? 0 : (order < 0 ? -1 : 1);
    }
    return sign * order;
  }

  // Reads the whole text or refuses it: an optional sign, then inf, infinity, nan or snan with
  // optional digits, or a number with an optional exponent. The coefficient is kept in full,
  // without rounding to PREC.
  static std::optional<Decimal> parse_ascii(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      negative = s[i] == '-';
      ++i;
    }
    const std::string_view rest = s.substr(i);
    if (rest.empty()) return std::nullopt;
    if (!is_digit(rest[0]) && rest[0] != '.') {
      if (iequals(rest, "inf") || iequals(rest, "infinity")) return infinity(negative);
      Kind kind = Kind::NaN;
      std::string_view payload;
      if (rest.size() >= 3 && iequals(rest.substr(0, 3), "nan")) {
        payload = rest.substr(3);
      } else if (rest.size() >= 4 && iequals(rest.substr(0, 4), "snan")) {
        kind = Kind::SignalingNaN;
        payload = rest.substr(4);
      } else {
        return std::nullopt;
      }
      if (!std::all_of(payload.begin(), payload.end(), is_digit)) return std::nullopt;
      Decimal d = special(kind, negative);
      if (!accumulate_small(payload, {}, d.small_)) {
        // Failure of accumulate_small means that a nonzero digit exists, so the search succeeds.
        // The leading zeros must go, because the BigInt constructor would take a leading 0 as the
        // mark of an octal number.
        const std::string digits(payload.substr(payload.find_first_not_of('0')));
        d.big_ = std::make_shared<const BigInt>(digits.c_str());
        d.small_ = 0;
      }
      return d;
    }
    std::size_t int_begin = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    const std::size_t int_end = i;
    std::size_t frac_begin = i, frac_end = i;
    if (i < s.size() && s[i] == '.') {
      frac_begin = ++i;
      while (i < s.size() && is_digit(s[i])) ++i;
      frac_end = i;
    }
    // One side of the point may be empty: "5." and ".5" are numbers, "." is not.
    if (int_end == int_begin && frac_end == frac_begin) return std::nullopt;
    // 128 bits, since the up to 19 significant exponent digits read below can exceed int64 before
    // the range check.
    i128 exp = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      bool exp_negative = false;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        exp_negative = s[i] == '-';
        ++i;
      }
      // Leading zeros are skipped before the length limit, so "1e00000000000000000000005" is still
      // 1e5. The start is kept to refuse an "e" without digits.
      const std::size_t exp_begin = i;
      while (i < s.size() && s[i] == '0') ++i;
      const std::size_t significant = i;
      while (i < s.size() && is_digit(s[i])) ++i;
      if (i == exp_begin) return std::nullopt;
      if (i - significant > 19) return std::nullopt;  // far beyond any exponent a literal may carry
      for (std::size_t k = significant; k < i; ++k) exp = exp * 10 + (s[k] - '0');
      if (exp_negative) exp = -exp;
    }
    if (i != s.size()) return std::nullopt;
    // Each digit after the point lowers the exponent by one: "12.34e5" becomes 1234 with exponent
    // 3.
    exp -= static_cast<i128>(frac_end - frac_begin);

    u128 coefficient = 0;
    std::shared_ptr<const BigInt> big_coefficient;
    const std::string_view int_digits = s.substr(int_begin, int_end - int_begin);
    const std::string_view frac_digits = s.substr(frac_begin, frac_end - frac_begin);
    std::int64_t ndigits;
    if (accumulate_small(int_digits, frac_digits, coefficient)) {
      ndigits = digit_count(coefficient);
    } else {
      std::string all;
      all.reserve(int_digits.size() + frac_digits.size());
      all.append(int_digits);
      all.append(frac_digits);
      // Cuts the leading zeros for the same octal reason as in the diagnostic above, and keeps
      // them out of the digit count.
      const std::size_t lead = all.find_first_not_of('0');
      BigInt value(all.c_str() + lead);
      ndigits = static_cast<std::int64_t>(all.size() - lead);
      big_coefficient = std::make_shared<const BigInt>(std::move(value));
    }
    // Checked while still in 128 bits; past this line the exponent can be narrowed to int64
    // without loss.
    if (exp + ndigits - 1 > LITERAL_EMAX || exp < LITERAL_ETINY) return std::nullopt;
    Decimal d = finite(negative, coefficient, static_cast<std::int64_t>(exp));
    // For a long literal `coefficient` is still 0, and the value lives in big_ alone.
    d.big_ = std::move(big_coefficient);
    return d;
  }
};

Decimal::Decimal() = default;

Decimal::Decimal(std::int64_t value) : negative_(value < 0) {
  // Negating the lowest int64 directly would overflow. Adding 1 first gives 2^63 - 1 after the
  // negation, and the last 1 is added in the unsigned type.
  small_ = value < 0 ? static_cast<Small>(-(value + 1)) + 1 : static_cast<Small>(value);
}

std::optional<Decimal> Decimal::parse(std::string_view literal) {
  // Literals without blanks, underscores, NUL or non-ASCII bytes go to the parser as they are and
  // spare the copy.
  const bool plain = std::none_of(literal.begin(), literal.end(), [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return b >= 0x80 || b == '_' || b == 0 || is_ascii_space(b);
  });
  if (plain) return Impl::parse_ascii(literal);
  std::string normalized;
  if (!normalize_literal(literal, normalized)) return std::nullopt;
  return Impl::parse_ascii(normalized);
}

Decimal Decimal::from_parts(bool negative, std::uint64_t coefficient, std::int64_t exponent) {
  const std::int64_t n = digit_count(static_cast<u128>(coefficient));
  // Holds the same limits as a parsed literal: the leading digit stands at most at LITERAL_EMAX.
  if (exponent < LITERAL_ETINY || exponent > LITERAL_EMAX - (n - 1)) invalid_operation();
  return Impl::finite(negative, static_cast<u128>(coefficient), exponent);
}

Decimal Decimal::from_double(double value) {
  if (std::isnan(value)) return nan();
  if (std::isinf(value)) return infinity(value < 0);
  // The digits of the shortest text as it is written: positional from 1e-4
  // up to below 1e16, where a whole number keeps its ".0".
  if (value == 0.0) return Impl::finite(std::signbit(value), u128{0}, -1);
  // The shortest round-trip digits (those of value_text::double_repr): "d.ddde[+-]xx".
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
  const char* p = buf;
  const bool negative = *p == '-';
  if (negative) ++p;
  // The shortest form of a double has at most 17 digits, so they fit 64 bits.
  std::uint64_t c = 0;
  int n = 0;
  for (; *p != 'e'; ++p) {
    if (*p == '.') continue;
    c = c * 10 + static_cast<std::uint64_t>(*p - '0');
    ++n;
  }
  ++p;
  int lead = 0;
  // from_chars takes a minus sign but no plus, so a plus is stepped over.
  std::from_chars(p + (*p == '+' ? 1 : 0), res.ptr, lead);
  const int point = lead + 1;
  // For 1500.0 the text is "1.5e+03": c = 15, n = 2, point = 4. The coefficient becomes 15 * 10^3
  // with exponent -1, which prints as 1500.0. 0.25 has point 0 and goes below as 25 with exponent
  // -2.
  if (lead >= -4 && lead < 16 && point >= n) {
    return Impl::finite(negative, static_cast<u128>(c) * POW10[static_cast<std::size_t>(point - n + 1)], -1);
  }
  return Impl::finite(negative, static_cast<u128>(c), point - n);
}

Decimal Decimal::from_double_exact(double value) {
  if (std::isnan(value)) return nan();
  if (std::isinf(value)) return infinity(value < 0);
  const bool negative = std::signbit(value);
  int e2 = 0;
  const double m = std::frexp(std::fabs(value), &e2);
  // frexp gives a fraction from 0.5 up to below 1, so multiplying by 2^53 yields a whole number
  // with no bit lost.
  auto mantissa = static_cast<std::uint64_t>(std::ldexp(m, 53));
  e2 -= 53;
  // Zero leaves here because counting the trailing zero bits of 0 is undefined.
  if (mantissa == 0) return Impl::finite(negative, u128{0}, 0);
  const int tz = __builtin_ctzll(mantissa);
  // Removing factors of two keeps the power of five below as small as possible.
  mantissa >>= tz;
  e2 += tz;
  if (e2 >= 0) return Impl::finite(negative, BigInt(BigInt(mantissa) << e2), 0);
  // 2^-k equals 5^k / 10^k. 0.375 is 3 * 2^-3, so the coefficient is 3 * 125 = 375 with exponent
  // -3. Nothing is rounded: 0.1 yields all 55 digits of its binary value.
  const BigInt five_power = boost::multiprecision::pow(BigInt(5), static_cast<unsigned>(-e2));
  return Impl::finite(negative, BigInt(mantissa * five_power), e2);
}

Decimal Decimal::infinity(bool negative) { return Impl::special(Kind::Infinite, negative); }
Decimal Decimal::nan() { return Impl::special(Kind::NaN, false); }

bool Decimal::is_nan() const { return kind_ == Kind::NaN || kind_ == Kind::SignalingNaN; }
bool Decimal::is_infinite() const { return kind_ == Kind::Infinite; }
bool Decimal::is_finite() const { return kind_ == Kind::Finite; }
bool Decimal::is_zero() const { return kind_ == Kind::Finite && Impl::zero(*this); }
bool Decimal::is_signed() const { return negative_; }
std::int64_t Decimal::exponent() const { return kind_ == Kind::Finite ? exponent_ : 0; }
// For a not-a-number this is its diagnostic.
Decimal::BigInt Decimal::coefficient() const { return kind_ == Kind::Infinite ? BigInt(0) : Impl::big(*this); }

Decimal Decimal::operator+(const Decimal& other) const { return Impl::add(*this, other, false); }
Decimal Decimal::operator-(const Decimal& other) const { return Impl::add(*this, other, true); }
Decimal Decimal::operator*(const Decimal& other) const { return Impl::multiply(*this, other); }
Decimal Decimal::operator/(const Decimal& other) const { return Impl::divide(*this, other); }
Decimal Decimal::remainder(const Decimal& other) const { return Impl::remainder(*this, other); }

Decimal Decimal::operator-() const {
  if (is_nan()) return Impl::nan_result(*this);
  if (kind_ == Kind::Infinite) return infinity(!negative_);
  // Negating a zero gives a positive zero. A nonzero value is also rounded to the working
  // precision, like the result of an operation.
  const bool negative = Impl::zero(*this) ? false : !negative_;
  return big_ ? Impl::fix(negative, *big_, exponent_) : Impl::fix(negative, small_, exponent_);
}

Decimal Decimal::abs() const {
  if (is_nan()) return Impl::nan_result(*this);
  if (kind_ == Kind::Infinite) return infinity(false);
  // Rounds too, so abs of a long literal can differ from its written magnitude.
  return big_ ? Impl::fix(false, *big_, exponent_) : Impl::fix(false, small_, exponent_);
}

Decimal Decimal::quantize(const Decimal& quantum, Rounding mode) const { return Impl::quantize(*this, quantum, mode); }

int Decimal::compare(const Decimal& other) const {
  // An ordering with a not-a-number raises, whereas operator== answers false for a quiet one and
  // raises for a signalling one.
  if (is_nan() || other.is_nan()) invalid_operation();
  return Impl::compare(*this, other);
}

bool Decimal::operator==(const Decimal& other) const {
  if (kind_ == Kind::SignalingNaN || other.kind_ == Kind::SignalingNaN) invalid_operation();
  if (is_nan() || other.is_nan()) return false;
  return Impl::compare(*this, other) == 0;
}

double Decimal::to_double() const {
  // A signalling not-a-number must not pass on quietly as a double.
  if (kind_ == Kind::SignalingNaN) throw std::domain_error("cannot convert signaling NaN to float");
  if (is_nan()) return negative_ ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  if (kind_ == Kind::Infinite) {
    return negative_ ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // Exact operands and a single rounding step: already the nearest double.
  if (!big_ && small_ < (u128{1} << 53) && exponent_ >= -22 && exponent_ <= 22) {
    static constexpr double EXACT_POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const auto c = static_cast<double>(static_cast<std::uint64_t>(small_));
    const double v = exponent_ >= 0 ? c * EXACT_POW10[exponent_] : c / EXACT_POW10[-exponent_];
    return negative_ ? -v : v;
  }
  std::string long_text;
  // Enough for a sign, 39 digits, the "e" and the 20 characters of the longest int64.
  char buf[80];
  const char* begin = buf;
  const char* end;
  if (big_) {
    long_text = (negative_ ? "-" : "") + big_->str() + "e" + std::to_string(exponent_);
    begin = long_text.data();
    end = begin + long_text.size();
  } else {
    char* p = buf;
    if (negative_) *p++ = '-';
    // Builds text such as "-12345e-30" for from_chars, which rounds once to the nearest double;
    // scaling by powers of ten in floating point could round twice.
    p = write_digits(p, small_);
    *p++ = 'e';
    p = std::to_chars(p, buf + sizeof(buf), exponent_).ptr;
    end = p;
  }
  double v = 0.0;
  const auto res = std::from_chars(begin, end, v);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow with the same code and leaves v unset, so the
    // place of the leading digit tells infinity from zero.
    const bool huge = Impl::adjusted(*this) > 0;
    v = huge ? std::numeric_limits<double>::infinity() : 0.0;
    return negative_ ? -v : v;
  }
  return v;
}

std::optional<std::int64_t> Decimal::to_int64() const {
  if (kind_ != Kind::Finite) return std::nullopt;
  u128 magnitude;
  if (Impl::zero(*this)) {
    magnitude = 0;
  } else if (exponent_ >= 0) {
    // A nonzero coefficient times 10^20 is beyond int64, and so is one held in big_. The test of
    // the exponent also guards the index.
    if (big_ || exponent_ > 19 || __builtin_mul_overflow(small_, POW10[static_cast<std::size_t>(exponent_)], &magnitude)) {
      return std::nullopt;
    }
  } else if (big_) {
    const std::int64_t drop = -exponent_;
    // The magnitude is below 1 and cuts to 0. Fractions are dropped towards zero throughout, so
    // -2.9 gives -2.
    if (drop > digit_count(*big_)) return std::int64_t{0};
    const BigInt q = *big_ / pow10_big(drop);
    if (!fits_small(q)) return std::nullopt;
    magnitude = to_small(q);
  } else {
    // An inline coefficient is below 10^39, so more than 38 dropped places leave 0.
    magnitude = -exponent_ > SMALL_DIGITS ? 0 : small_ / POW10[static_cast<std::size_t>(-exponent_)];
  }
  constexpr u128 LIMIT = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
  if (negative_) {
    // The negative side reaches one further than the positive. That lowest value is returned as a
    // constant, because its magnitude does not fit int64 and could not be negated there.
    if (magnitude > LIMIT + 1) return std::nullopt;
    return magnitude == LIMIT + 1 ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > LIMIT) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::string Decimal::to_sci_string() const {
  std::string out;
  if (negative_) out.push_back('-');
  if (kind_ == Kind::Infinite) return out + "Infinity";
  if (is_nan()) {
    out += kind_ == Kind::SignalingNaN ? "sNaN" : "NaN";
    if (big_) {
      out += big_->str();
    } else if (small_ != 0) {
      // A diagnostic of 0 is left out, so it reads as plain "NaN".
      append_digits(out, small_);
    }
    return out;
  }
  std::string digits;
  if (big_) {
    digits = big_->str();
  } else {
    append_digits(digits, small_);
  }
  const auto n = static_cast<std::int64_t>(digits.size());
  // Where the point falls, counted from the first digit: 123 with exponent -5 gives -2, two zeros
  // after the point, "0.00123".
  const std::int64_t leftdigits = exponent_ + n;
  // Plain notation needs an exponent of at most 0 and no more than five zeros after the point;
  // otherwise one digit stands before it. 1E-6 prints as "0.000001", 1E-7 stays "1E-7", and 1234
  // with exponent 3 prints as "1.234E+6".
  const std::int64_t dotplace = (exponent_ <= 0 && leftdigits > -6) ? leftdigits : 1;
  if (dotplace <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-dotplace), '0');
    out += digits;
  } else if (dotplace >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(dotplace - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(dotplace));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(dotplace), std::string::npos);
  }
  if (leftdigits != dotplace) {
    // What the placed point does not express goes into the exponent, whose sign is written even
    // when it is positive.
    const std::int64_t e = leftdigits - dotplace;
    out.push_back('E');
    out.push_back(e < 0 ? '-' : '+');
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof(buf), e < 0 ? -e : e);
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
  }
  return out;
}

}  // namespace lib
