#!/usr/bin/env python3
"""Writes tests/data/decimal/cases.txt: expected results of the decimal
arithmetic under the default context (28 digits, ties to even, traps on
invalid operation, division by zero and overflow), one case a line:

  <op> <operand>... <expected>

where an operand is a literal, a double is its IEEE bits in hex, and an
expected "!Name" is the error of that name. Fixed seed: the file only
changes when this script does."""
import decimal
import pathlib
import random
import re
import struct
from decimal import Decimal

decimal.setcontext(decimal.Context())  # the default context, stated
CTX = decimal.getcontext()
assert CTX.prec == 28 and CTX.rounding == decimal.ROUND_HALF_EVEN and CTX.Emax == 999999

rnd = random.Random(20240611)

POOL = """0 -0 0.00 -0.000 0E+5 -0E-7 0E-1000030 1 -1 2 3 4 7 -7 6 10 0.1 0.2 0.3 -0.3 1.5 2.5 -2.5 0.5
0.125 2.675 1.231 -1.231 123.456 -123.456 0.000001 1E-7 1E+16 1E+28 1E-28 1E+27 1E+30 0.7
9.999999999999999999999999999 9999999999999999999999999999 99999999999999999999999999999
-99999999999999999999999999995 1.000000000000000000000000001 0.9999999999999999999999999995
12345678901234567890 340282366920938463463374607431768211455 340282366920938463463374607431768211456
1234567890123456789012345678901234567890 3.14159265358979323846264338327950288419716939937510
5E-1000026 1E-999999 1E+999999 9.999999999999999999999999999E+999999 2E+999998 1E+100 1E-100
Infinity -Infinity NaN -NaN NaN123 sNaN""".split()

QUANTA = "1 0.01 0E-2 1E-8 1E+2 1E-28 1E+999999 1E-1000026 1E-1000027 Infinity NaN".split()
MODES = {
    "HalfEven": decimal.ROUND_HALF_EVEN,
    "HalfUp": decimal.ROUND_HALF_UP,
    "Up": decimal.ROUND_UP,
    "Down": decimal.ROUND_DOWN,
    "Ceiling": decimal.ROUND_CEILING,
    "Floor": decimal.ROUND_FLOOR,
}


def random_literal():
    kind = rnd.random()
    if kind < 0.45:
        ndigits = rnd.randint(1, 6)
    elif kind < 0.8:
        ndigits = rnd.randint(7, 30)
    elif kind < 0.95:
        ndigits = rnd.randint(31, 45)
    else:
        ndigits = rnd.randint(46, 60)
    digits = str(rnd.randint(10 ** (ndigits - 1), 10 ** ndigits - 1))
    if rnd.random() < 0.2:
        digits = digits[: max(1, ndigits // 2)] + "0" * (ndigits - max(1, ndigits // 2))
    if rnd.random() < 0.1:
        digits = "5" + "0" * (ndigits - 1)
    exp = rnd.choice([rnd.randint(-12, 12), rnd.randint(-40, 40), rnd.randint(-999999 - 60, -999999 + 30),
                      rnd.randint(999999 - 60, 999999 + 2)]) if rnd.random() < 0.15 else rnd.randint(-10, 10)
    sign = "-" if rnd.random() < 0.4 else ""
    return f"{sign}{digits}E{exp:+d}"


def outcome(fn):
    try:
        return fn()
    except decimal.DecimalException as e:
        names = re.findall(r"decimal\.(\w+)", str(e))
        assert len(names) == 1, str(e)
        return "!" + names[0]


def text(d):
    return str(d) if isinstance(d, Decimal) else d


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


lines = []


def binary_cases(a, b, compare=True):
    x, y = Decimal(a), Decimal(b)
    lines.append(f"add {a} {b} {text(outcome(lambda: x + y))}")
    lines.append(f"sub {a} {b} {text(outcome(lambda: x - y))}")
    lines.append(f"mul {a} {b} {text(outcome(lambda: x * y))}")
    lines.append(f"div {a} {b} {text(outcome(lambda: x / y))}")
    lines.append(f"rem {a} {b} {text(outcome(lambda: x % y))}")
    if not compare:
        return
    c = outcome(lambda: (x > y) - (x < y))
    lines.append(f"cmp {a} {b} {c}")
    lines.append(f"eq {a} {b} {outcome(lambda: x == y)}")


def unary_cases(a, quanta=QUANTA):
    x = Decimal(a)
    lines.append(f"str {a} {x}")
    lines.append(f"neg {a} {text(outcome(lambda: -x))}")
    lines.append(f"abs {a} {text(outcome(lambda: abs(x)))}")
    if not x.is_snan():
        lines.append(f"float {a} {bits(float(x)):016x}")
    if x.is_finite() and x.adjusted() < 40 and -2**63 <= int(x) < 2**63:
        lines.append(f"int {a} {int(x)}")
    elif not x.is_finite() or abs(x.adjusted()) < 100:
        lines.append(f"int {a} none")
    for q in quanta:
        for name, mode in MODES.items():
            lines.append(f"quantize {a} {q} {name} {text(outcome(lambda: x.quantize(Decimal(q), rounding=mode)))}")


for a in POOL:
    unary_cases(a)
    for b in POOL:
        binary_cases(a, b)
randoms = [random_literal() for _ in range(400)]
for a in randoms[:100]:
    unary_cases(a, ["1", "0.01", "1E-8", "1E+2", "1E-1000026"])
for _ in range(800):
    binary_cases(rnd.choice(randoms), rnd.choice(randoms + POOL[:30]), compare=rnd.random() < 0.3)

# Conversions of doubles: shortest text and exact value.
doubles = [0.0, -0.0, 0.1, 0.2, 0.1 + 0.2, 1 / 3, 2 / 3, 3.0, 123.0, 1e-05, 1e-4, 0.001, 1e15, 1e16, 1.5e16,
           1e22, 1e23, 2.675, 0.125, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 9007199254740993.0,
           123456789.125, -1.5, -0.001, 1e-7, 12345678901234567.0, 0.3, 1e300, 1e-300]
for _ in range(300):
    r = rnd.random()
    if r < 0.4:
        d = struct.unpack("<d", struct.pack("<Q", rnd.getrandbits(64)))[0]
        if d != d or d in (float("inf"), float("-inf")):
            continue
    elif r < 0.8:
        d = round(rnd.uniform(-1e6, 1e6), rnd.randint(0, 10))
    else:
        d = rnd.randint(1, 10**rnd.randint(1, 17)) * 10.0 ** rnd.randint(-25, 25)
    doubles.append(d)
for d in doubles:
    lines.append(f"fromdouble {bits(d):016x} {Decimal(repr(d))} {Decimal(d)}")

# Decimal to nearest double around the edges of the double range.
for _ in range(300):
    ndigits = rnd.randint(1, 40)
    digits = str(rnd.randint(10 ** (ndigits - 1), 10 ** ndigits - 1))
    exp = rnd.choice([rnd.randint(-30, 30), rnd.randint(-345, -300), rnd.randint(280, 310), rnd.randint(-400, 400)])
    lit = f"{'-' if rnd.random() < 0.3 else ''}{digits}E{exp:+d}"
    lines.append(f"float {lit} {bits(float(Decimal(lit))):016x}")
# Ties between two doubles: the halfway points of random doubles, and one digit either side.
for _ in range(40):
    d = abs(struct.unpack("<d", struct.pack("<Q", rnd.getrandbits(64)))[0])
    if d != d or d == float("inf") or d == 0:
        continue
    up = struct.unpack("<d", struct.pack("<Q", bits(d) + 1))[0]
    if up == float("inf"):
        continue
    half = (Decimal(d) + Decimal(up)) / 2
    with decimal.localcontext() as c:
        c.prec = 800
        half = (Decimal(d) + Decimal(up)) / 2
        for lit in (half, half.next_minus(), half.next_plus()):
            s = str(lit)
            lines.append(f"float {s} {bits(float(Decimal(s))):016x}")

out = pathlib.Path(__file__).resolve().parent.parent / "tests/data/decimal/cases.txt"
out.write_text("\n".join(lines) + "\n")
print(len(lines), "cases")
