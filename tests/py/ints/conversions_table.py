# a generated table of conversions of random integers of up to 500 bits (31-bit LCG): text in
# every base 2 to 36, to_bytes/from_bytes in both byte orders (signed for to_bytes), formatting

state = 777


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


DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"


def to_base(v, b):
    if v == 0:
        return "0"
    out = []
    u = abs(v)
    while u:
        u, r = divmod(u, b)
        out.append(DIGITS[r])
    return ("-" if v < 0 else "") + "".join(reversed(out))


for i in range(100):
    v = rand_bits(lcg() % 500)
    if lcg() & 1:
        v = -v
    b = lcg() % 35 + 2
    t = to_base(v, b)
    print(b, t[:40], int(t, b) == v, int(t.upper(), b) == v, int(" " + t + " ", b) == v)
    u = abs(v)
    n = (u.bit_length() + 7) // 8 + lcg() % 3
    big, little = u.to_bytes(n, "big"), u.to_bytes(n, "little")
    print(big.hex(), little.hex(), int.from_bytes(big, "big") == u, int.from_bytes(little, "little") == u)
    n = (v.bit_length() + 8) // 8 + lcg() % 2
    print(v.to_bytes(n, "big", signed=True).hex(), v.to_bytes(n, "little", signed=True).hex())
    print("{:x} {:X} {:#x} {:#o} {:#b} {:,} {:_} {:_x}".format(v, v, v, v, v, v, v, v))
    print(str(v) == repr(v), hex(v), oct(v), "%d %x %o %X" % (v, v, v, v))
