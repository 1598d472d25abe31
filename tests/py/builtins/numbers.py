# round, pow, divmod, abs, chr/ord, hex/oct/bin

for x, n in [(25, -1), (35, -1), (-25, -1), (-35, -1), (15, -1), (149, -2), (150, -2), (250, -2), (251, -2), (7, None),
             (7, 0), (7, 3), (-7, -1), (5, -1), (-5, -1), (0, -3), (12345, -10), (2 ** 40 + 5, -1), (2 ** 40, -13),
             (-(2 ** 40) - 50, -2), (10 ** 20 + 5 * 10 ** 9, -10)]:
    r = round(x) if n is None else round(x, n)
    print(x, n, r, type(r).__name__)
for x in [2.5, 3.5, 0.5, -0.5, 1.5, -1.5, 0.25, -2.75, 7.0, 1024.5]:
    r = round(x)
    print(x, r, type(r).__name__)
for x, n in [(2.5, 0), (0.25, 1), (1.5, 0), (-0.75, 1), (1250.0, -2), (1350.0, -2), (0.5, 3)]:
    r = round(x, n)
    print(x, n, r, type(r).__name__)
print(round(True), type(round(7, -1)).__name__)

for a, b, m in [(2, 10, 1000), (3, 4, 5), (2, 10, 1), (0, 0, 7), (0, 5, 7), (5, 0, 1), (7, 3, -5), (-7, 3, 5), (-7, 3, -5),
                (2, 100, 10 ** 9 + 7), (2 ** 100, 2 ** 50 + 1, 2 ** 61 - 1), (123456789, 987654321, 2 ** 70),
                (10, 2, 2 ** 40), (3, 1, 2 ** 40)]:
    print("pow", a, b, m, pow(a, b, m))
print(pow(2, 10), pow(-2, 3), pow(2, 0), pow(0, 0), pow(2, 100), pow(2, -1), pow(-1, -3), pow(3, 2.0))

for a, b in [(7, 2), (-7, 2), (7, -2), (-7, -2), (0, 3), (6, 3), (2 ** 40 + 1, 7), (-(2 ** 40), 3), (2 ** 40, -(2 ** 20) - 1),
             (7, 2 ** 40), (-7, 2 ** 40), (True, 2), (7.5, 2), (-7.5, 2), (7, 0.5)]:
    q, r = divmod(a, b)
    print("divmod", a, b, q, r, (q, r) == (a // b, a % b))

print(abs(-5), abs(5), abs(0), abs(-2 ** 40), abs(2 ** 40), abs(-1.5), abs(True), abs(-(2 ** 30)), abs(-False))

print(chr(65), chr(0), repr(chr(127)), chr(233), len(chr(233)), len(chr(233).encode()), chr(0x20AC), chr(0x10FFFF).encode())
print(ord("A"), ord("\u00e9"), ord("\u20ac"), ord("\U0010ffff"), ord(b"a"), ord(b"\xff"), ord(chr(1234)))
print([ord(c) for c in "a\u00e9\u20ac\U0001f600"], "".join(chr(i) for i in range(97, 102)))

for v in [0, 1, 255, -255, 2 ** 40, -(2 ** 40), True, 2 ** 31 - 1, -(2 ** 31)]:
    print(v, hex(v), oct(v), bin(v))
