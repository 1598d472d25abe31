print(7 // -2, 7 % -2, -7 // 2, -7 % 2)
print(divmod(17, 5), divmod(-17, 5))
print(2 ** 100)
print(2 ** -1)
print((1 << 40) >> 38, -1 >> 100)
print(1073741823 + 1, -1073741824 - 1)
print(123456789 * 987654321)
print(abs(-5), -(-1073741824))
x = 10
x += 5
x *= 2
x -= 1
x //= 3
print(x)
print(1 < 2 < 3, 3 < 2 < 1, 1 == 1.0, True + True)
print(not 0, not 1, 0 or "x", 1 and "y")
