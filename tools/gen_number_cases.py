#!/usr/bin/env python3
"""Writes tests/data/number/directed.txt: expected results of the directed
rounding of lib::number_util (digits_up / digits_down), one case a line:

  <form> <up|down> <num> <digit> <expected>

where form is "double" (num is the IEEE bits in hex), "int" (num in digits)
or "decimal" (num a literal), and expected is the IEEE bits of the double
result in hex, or "!overflow" / "!domain" for the error raised. The model
is the rounding as the system defines it: the product of num and 10^digit
in num's own arithmetic, its ceiling or floor k, k / 10^digit, and that
quotient plainly rounded to digit places. Fixed seed: the file only changes
when this script does."""
import decimal
import math
import pathlib
import random
import struct
from decimal import Decimal

decimal.setcontext(decimal.Context())  # the default context: 28 digits, ties to even
rnd = random.Random(20240917)


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def directed(num, digit, up):
    scale = 10 ** digit  # an exact integer, or the double nearest 10^digit when digit < 0
    product = num * scale
    k = math.ceil(product) if up else math.floor(product)
    return round(k / scale, digit)


def outcome(num, digit, up):
    try:
        return f"{bits(directed(num, digit, up)):016x}"
    except OverflowError:
        return "!overflow"
    except (ValueError, ZeroDivisionError):
        return "!domain"


def spacing_places(x):
    """The number of decimal places at which the spacing of doubles around x
    is about one unit: directed rounding to about that many places is where
    the final plain rounding changes the quotient."""
    x = abs(x)
    up = from_bits(bits(x) + 1)
    return -math.floor(math.log10(up - x))


lines = []
changed = 0


def add(form, num, text, digit, up):
    global changed
    expected = outcome(num, digit, up)
    if not expected.startswith("!"):
        scale = 10 ** digit
        product = num * scale
        try:
            k = math.ceil(product) if up else math.floor(product)
            if bits(k / scale) != int(expected, 16):
                changed += 1
        except (OverflowError, ValueError, ZeroDivisionError):
            pass
    lines.append(f"{form} {'up' if up else 'down'} {text} {digit} {expected}")


def add_double(x, digit, up):
    add("double", x, f"{bits(x):016x}", digit, up)


def random_double():
    while True:
        x = from_bits(rnd.getrandbits(64))
        if math.isfinite(x):
            return x


# Found by a differential test: the quotient's spacing reaches 10^-digit.
for x, digit in ((6.310887241768096e-30, 45), (5.960464477539064e-08, 23)):
    add_double(x, digit, True)
    add_double(x, digit, False)
    add_double(-x, digit, True)

# Prices and amounts as exchanges give them, at a pair's precision.
for _ in range(800):
    x = round(rnd.uniform(-1e5, 1e5) * 10.0 ** rnd.randint(-8, 3), rnd.randint(0, 12))
    add_double(x, rnd.randint(0, 12), rnd.random() < 0.5)

# Every magnitude, at and around the places where the spacing of doubles is
# one unit of the last place, so that the final rounding decides.
for _ in range(2400):
    x = random_double()
    if x == 0:
        continue
    digit = spacing_places(x) + rnd.randint(-2, 2)
    if digit < 0 and rnd.random() < 0.8:
        digit = -digit
    add_double(x, max(min(digit, 400), -400), rnd.random() < 0.5)

# Just above a power of two the spacing of doubles doubles, and the final
# rounding most often has something to do.
for _ in range(1200):
    x = math.ldexp(1.0 + rnd.randint(0, 8) * 2.0**-52, rnd.randint(-1070, 1000))
    x = x if rnd.random() < 0.7 else -x
    digit = spacing_places(x) + rnd.randint(-2, 1)
    add_double(x, max(min(digit, 400), -400), rnd.random() < 0.5)

# Doubles near a few decimal magnitudes, with the product's artefacts.
for _ in range(600):
    x = rnd.randint(1, 10**rnd.randint(1, 17)) * 10.0 ** rnd.randint(-40, 20)
    add_double(x if rnd.random() < 0.7 else -x, rnd.randint(0, 60), rnd.random() < 0.5)

# Negative places and products beyond the double range.
for _ in range(200):
    x = random_double()
    add_double(x, rnd.randint(-330, 12), rnd.random() < 0.5)

# Integers: exact products for digit >= 0, the double scale below.
for _ in range(200):
    n = rnd.randint(-2**63, 2**63 - 1) // 10 ** rnd.randint(0, 18)
    add("int", n, str(n), rnd.randint(-20, 6), rnd.random() < 0.5)

# Decimals: an exact product (at 28 digits), then the same last steps.
for _ in range(1000):
    ndigits = rnd.randint(1, 30)
    coefficient = rnd.randint(10 ** (ndigits - 1), 10**ndigits - 1)
    literal = f"{'-' if rnd.random() < 0.4 else ''}{coefficient}E{rnd.randint(-45, 12):+d}"
    num = Decimal(literal)
    digit = rnd.choice([rnd.randint(0, 12), max(0, -num.adjusted() + 16 + rnd.randint(-3, 3)), rnd.randint(0, 60)])
    add("decimal", num, literal, digit, rnd.random() < 0.5)

# Decimals of the shortest digits of powers of two, at and around the
# places of their spacing: there the quotient lands on the power itself, and
# the last rounding can take it to the double below, where spacing halves.
for e in rnd.sample(range(-1000, 100), 150):
    x = math.ldexp(1.0, e)
    for sign in ("", "-"):
        literal = sign + repr(x).replace("e", "E")
        for digit in range(max(0, spacing_places(x) - 1), spacing_places(x) + 3):
            add("decimal", Decimal(literal), literal, digit, rnd.random() < 0.5)

out = pathlib.Path(__file__).resolve().parent.parent / "tests/data/number/directed.txt"
out.parent.mkdir(parents=True, exist_ok=True)
out.write_text("\n".join(lines) + "\n")
print(len(lines), "cases,", changed, "where the final rounding changes the quotient")
