# arithmetic on random integers of up to 2000 bits, both signs, from a fixed-seed 31-bit LCG;
# every result is printed so that it is compared with the reference interpreter's

state = 12345


def lcg():
    global state
    state = (state * 1103515245 + 12345) & 0x7FFFFFFF
    return state


def rand_bits(n):
    v = 0
    while n > 0:
        take = 15 if n >= 15 else n
        v = (v << take) | ((lcg() >> 16) & ((1 << take) - 1))
        n -= take
    return v


def operand():
    kind = lcg() % 8
    if kind == 0:
        v = rand_bits(lcg() % 40 + 1)
    elif kind == 1:
        # around the small-int limit and the 32/64-bit boundaries
        edge = (30, 31, 32, 63, 64)[lcg() % 5]
        v = (1 << edge) + (lcg() % 5) - 2
    elif kind == 2:
        # a power of two, or one below it: long runs of equal digits
        v = (1 << (lcg() % 1000)) - (lcg() % 2)
    else:
        v = rand_bits(lcg() % 2000 + 1)
    return -v if lcg() & 1 else v


def show(tag, v):
    print(tag, v)


for case in range(70):
    a = operand()
    b = operand()
    print("case", case)
    show("a", a)
    show("b", b)
    show("a+b", a + b)
    show("a-b", a - b)
    show("b-a", b - a)
    show("a*b", a * b)
    if b != 0:
        show("a//b", a // b)
        show("a%b", a % b)
        q, r = divmod(a, b)
        print("divmod ok", q == a // b and r == a % b and q * b + r == a)
    if a != 0:
        q, r = divmod(b, a)
        show("b//a", q)
        show("b%a", r)
    s = lcg() % 200
    show("a<<%d" % s, a << s)
    s = lcg() % 2100
    show("a>>%d" % s, a >> s)
    show("b>>1", b >> 1)
    show("a&b", a & b)
    show("a|b", a | b)
    show("a^b", a ^ b)
    show("~a", ~a)
    show("-a", -a)
    show("abs(b)", abs(b))
    print("cmp", a < b, a <= b, a == b, a != b, a > b, a >= b, a == a + 0, -a == 0 - a)
    e = lcg() % 4 if a.bit_length() > 64 else lcg() % 25
    show("a**%d" % e, a ** e)
    show("bit_length", a.bit_length())
    print("roundtrip", int(str(a)) == a, int(hex(a), 16) == a, int(bin(b), 2) == b, int(oct(b), 8) == b)

for case in range(25):
    base = operand()
    exp = rand_bits(lcg() % 200 + 1)
    mod = operand()
    if mod == 0:
        mod = 7
    show("pow(%d)" % case, pow(base, exp, mod))

# mixed small and big operands in both orders
small = [0, 1, -1, 2, -2, 7, -7, 65535, 65536, -65536, 2 ** 30 - 1, -(2 ** 30), 2 ** 31 - 1]
bigs = [2 ** 64 + 1, -(2 ** 100) + 3, 2 ** 200 - 1, -(2 ** 31)]
for x in small:
    for y in bigs:
        row = [x + y, y - x, x * y, y // (x or 3), y % (x or 3), x // y, x % y, x & y, x | y, x ^ y, y >> abs(x % 64)]
        print(x, y, row)
