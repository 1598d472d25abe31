# promotion at 31 bits, floor semantics, two's-complement bitwise results, conversions and methods

print(2 ** 30, 2 ** 30 - 1, -(2 ** 30), -(2 ** 30) == -1073741824, hash(-(2 ** 30)) == hash(-1073741824))
print(type(2 ** 30).__name__, (2 ** 30 - 1) + 1, 1073741823 + 1, -1073741824 - 1, 65536 * 65536, 46341 * 46341)
print(2 ** 62 // 2 ** 31, 2 ** 31 * 2 ** 31 == 2 ** 62, (2 ** 40 - 2 ** 40) == 0, 2 ** 40 - (2 ** 40 - 1), 10 ** 30 // 10 ** 29)

for a, b in [(-7, 2), (7, -2), (-7, -2), (7, 2), (-(2 ** 40) - 7, 2), (2 ** 40 + 7, -2), (-(2 ** 40), 2 ** 41),
             (2 ** 40, -(2 ** 41)), (-1, 2 ** 64), (1, -(2 ** 64)), (-(2 ** 64), -1)]:
    print(a, b, a // b, a % b, divmod(a, b))

print(-5 >> 1, -(2 ** 40) >> 100, -1 >> 100, -(2 ** 40 + 1) >> 1, (2 ** 40) >> 41, 1 << 100, -1 << 70, 0 << 1000, 5 >> 31, -5 >> 31)
print((2 ** 40) & -1, -(2 ** 40) | 1, ~(2 ** 40), -1 ^ (2 ** 40), ~0, ~-1, -(2 ** 40) & -(2 ** 20), -(2 ** 40) ^ -(2 ** 40))
print(-6 & 3, -6 | 3, -6 ^ 3, (2 ** 70 - 1) & -(2 ** 35), -(2 ** 70) | -(2 ** 35), 0 & -1, 12 | -(2 ** 64))
print(2 ** 40 / 2 ** 20, type(2 ** 40 / 2).__name__, (2 ** 40) ** -1 < 1e-10, 7 / 2, -7 / 2)
print(pow(3, 4, 5), pow(2, 10, 1), pow(0, 0, 5), pow(-3, 3, 7), pow(3, 3, -7), pow(2 ** 100, 3, 2 ** 61 - 1))

print(int(6442450944.0), int(-(2.0 ** 40)), int(-1.5), int(1.9), int(-0.5), int("123"), int("-0x1F", 16), int("z", 36))
print(int(" 42 "), int("1_000"), int(b"17"), int("0b101", 0), int("0o17", 0), int("0x1f", 0), int(True), int(), int("-" + "9" * 40))
print(int("1" * 60, 2), int("ZZZZZZZZZZZZZZ", 36), int("-" + "f" * 30, 16))
print((255).to_bytes(1, "big"), (258).to_bytes(2, "little"), (-1).to_bytes(2, "little", signed=True), (0).to_bytes(3, "big"))
print((2 ** 64 - 1).to_bytes(8, "big"), (-(2 ** 63)).to_bytes(8, "big", signed=True), (1).to_bytes(5, "big"), (2 ** 40).to_bytes(6, "little"))
print(int.from_bytes(b"\xff" * 8, "big"), int.from_bytes(b"\x01\x00", "little"), int.from_bytes(b"", "big"), int.from_bytes(b"\x00\x01", "big"))
print(int.from_bytes(bytes(range(1, 20)), "little"), int.from_bytes(b"\x7f\xff\xff", "big"))
print((2 ** 40).bit_length(), (0).bit_length(), (-1).bit_length(), (-(2 ** 40)).bit_length(), (2 ** 40 - 1).bit_length(), (255).bit_length())
print("{:,}".format(2 ** 40), "{:_x}".format(2 ** 40 + 1), "%x" % (2 ** 64), "%d" % -(2 ** 70), hex(-(2 ** 65)), bin(2 ** 33), oct(2 ** 40))
print(2 ** 100 == 2 ** 100 + 0.0, 2 ** 40 < 2 ** 40 + 1, 2 ** 40 > 1.5, -(2 ** 40) < -1, 2 ** 40 == 2.0 ** 40, 3 * True, 2 ** 40 * False)
print([1, 2] * 2, 2 * "ab", (2 ** 40) % 7 * "x", abs(-(2 ** 70)), -(-(2 ** 70)), +(2 ** 70), bool(2 ** 70), bool(2 ** 70 - 2 ** 70))
