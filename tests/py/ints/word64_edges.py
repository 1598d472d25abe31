# operands at the edges of 31, 32, 48 and 64 bits (where machine arithmetic gives way to digit
# arithmetic), each operator on each pair; and long divisions whose digit estimates run high

edges = [0, 1, -1, 7, -7, 12345, 0x7FFFFFFF]
for k in (30, 31, 32, 47, 48, 62, 63, 64):
    for d in (-1, 0, 1):
        edges.append(2 ** k + d)
        edges.append(-(2 ** k) - d)

for a in edges:
    print(a, -a, ~a, abs(a), a == -a, hash(a) == hash(a + 0))
    row = []
    for b in edges:
        row.append((a + b, a - b, a * b, a & b, a | b, a ^ b, a < b, a <= b, a == b, a > b))
        if b != 0:
            row.append((a // b, a % b, divmod(a, b)))
    print(row)
    for n in (0, 1, 2, 30, 32, 33, 47, 61, 62, 63, 64, 65):
        print(n, a << n, a >> n)

# small ints meeting 64-bit operands through in-place operators
x = 1103515245
for i in range(40):
    x = (x * 1103515245 + 12345) & 0x7FFFFFFF
    y = x
    y *= -x
    y += 2 ** 62
    y //= 3
    y %= 2 ** 61 + 1
    y <<= 2
    y >>= 1
    y ^= x
    print(x, y, x * x * x, (x * x) % 1000000007, -(x * x) // 1000003)

# divisors whose top digits are 0x8000 and 0x7fff with low 0x0001 / 0xffff patterns
tops = [0x8000, 0x7FFF, 0xFFFF, 0x8001]
lows = [0x0000, 0x0001, 0xFFFF, 0x7FFF]
for nd in (2, 3, 5):
    for top in tops:
        for low in lows:
            den = top
            for i in range(nd - 1):
                den = (den << 16) | low
            for num in (den * 0xFFFF + den - 1, (den << 16) - 1, (top << (16 * nd)) - 1, den * den - 1,
                        (den << 33) + den - 1, (0x7FFF8000 << (16 * nd)) | low):
                q, r = divmod(num, den)
                print(nd, hex(den), hex(num), q, r, q * den + r == num, -num // den, -num % den, num % -den)
print(-1 << 31, 1 << 31, -3 << 31, 5 << 30, -1 << 30, -2 << 30)
