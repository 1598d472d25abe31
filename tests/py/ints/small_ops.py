# arithmetic, bitwise and shift operators, plain and in place, on ints around zero and around
# the small-int limits, where results leave the small range or divisions fail

values = [0, 1, -1, 7, -7, 3, 2**30 - 1, -(2**30), 2**30, 46341, -46341, 2**15]
ops = [
    ("+", lambda a, b: a + b),
    ("-", lambda a, b: a - b),
    ("*", lambda a, b: a * b),
    ("//", lambda a, b: a // b),
    ("%", lambda a, b: a % b),
    ("&", lambda a, b: a & b),
    ("|", lambda a, b: a | b),
    ("^", lambda a, b: a ^ b),
    (">>", lambda a, b: a >> b),
]
for name, f in ops:
    row = []
    for a in values:
        for b in values:
            try:
                row.append(f(a, b))
            except ZeroDivisionError:
                row.append("ZeroDivisionError")
            except ValueError:
                row.append("ValueError")
            except (OverflowError, MemoryError):
                row.append("big")
    print(name, row)

for a in values:
    acc = [a] * 8
    acc[0] += 5
    acc[1] -= 2**30
    acc[2] *= -3
    acc[3] //= -2
    acc[4] %= -3
    acc[5] &= 6
    acc[6] |= 9
    acc[7] ^= -1
    x = a
    x >>= 3
    print(acc, x)
