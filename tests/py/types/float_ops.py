# arithmetic and comparisons of floats with floats, small ints, bools and big ints, in both
# orders and in place; the values are exact in single precision


values = [0.5, -2.5, 3.0, 0.0, -0.0, 3, -4, 0, True, False, float("inf"), float("nan")]
divisors = [0.5, -4.0, 0.25, 2, -0.5]

for a in values:
    row = []
    for b in values:
        if not (isinstance(a, float) or isinstance(b, float)):
            continue
        row.append(a + b)
        row.append(a - b)
        row.append(b * a)
        row.append((a < b, a > b, a <= b, a >= b, a == b, a != b))
    print(row)

for a in values:
    print([a / d for d in divisors], [d / 2 for d in divisors])

for a in [1.5, 3, 0.0]:
    for b in [0.0, -0.0, 0]:
        if isinstance(a, float) or isinstance(b, float):
            try:
                print(a / b)
            except ZeroDivisionError:
                print("ZeroDivisionError")

big = 2**40
print([(big < f, big > f, big == f, f < big, f != big, big + f == f + big) for f in [0.5, 1e12, 2e12, float("inf")]])

x = 1.5
x += 2
x -= 0.25
x *= 4
x /= 2
y = 3
y += 0.5
y *= 2.0
print(x, y, -x, 7.5 // 2, 7.5 % 2, 2.0 ** 3, 2 ** -1)
print(1.0 in [1], 1 == 1.0, 0.5 < 1 < 1.5, [0.5 * i for i in range(5)])
