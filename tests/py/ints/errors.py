# integer errors and the deliberate differences: modular power with a negative exponent,
# signed from_bytes, grouping in every base, hashes of big values


def check(label, f):
    try:
        r = f()
    except Exception as e:
        print(label, "->", type(e).__name__, e)
    else:
        print(label, "=", repr(r))


BIG = 2 ** 40
CASES = [
    ("pow(2, -1, 5)", lambda: pow(2, -1, 5)),
    ("pow(3, -1, 7)", lambda: pow(3, -1, 7)),
    ("pow(BIG, -2, 7)", lambda: pow(BIG, -2, 7)),
    ("pow(0, 5, 7)", lambda: pow(0, 5, 7)),
    ("pow(5, 0, 1)", lambda: pow(5, 0, 1)),
    ("pow(-2, 3, 1)", lambda: pow(-2, 3, 1)),
    ("pow(2, 3, 0)", lambda: pow(2, 3, 0)),
    ("pow(BIG, 3, 0)", lambda: pow(BIG, 3, 0)),
    ("pow(2, BIG, 0)", lambda: pow(2, BIG, 0)),
    ("pow(2, 3, 1.0)", lambda: pow(2, 3, 1.0)),
    ("pow(2, 3, False)", lambda: pow(2, 3, False)),
    ("type(pow(2, 3, 5))", lambda: type(pow(2, 3, 5)).__name__),
    ("1 << -1", lambda: 1 << -1),
    ("BIG << -1", lambda: BIG << -1),
    ("BIG >> -1", lambda: BIG >> -1),
    ("1 >> -1", lambda: 1 >> -1),
    ("1 << BIG", lambda: 1 << BIG),
    ("BIG << BIG", lambda: BIG << BIG),
    ("BIG // 0", lambda: BIG // 0),
    ("BIG % 0", lambda: BIG % 0),
    ("1 // 0", lambda: 1 // 0),
    ("1 % 0", lambda: 1 % 0),
    ("BIG / 0", lambda: BIG / 0),
    ("divmod(BIG, 0)", lambda: divmod(BIG, 0)),
    ("BIG + 'a'", lambda: BIG + "a"),
    ("BIG < 'a'", lambda: BIG < "a"),
    ("(256).to_bytes(1, 'big')", lambda: (256).to_bytes(1, "big")),
    ("(BIG).to_bytes(5, 'big')", lambda: BIG.to_bytes(5, "big")),
    ("(-1).to_bytes(4, 'big')", lambda: (-1).to_bytes(4, "big")),
    ("(-BIG).to_bytes(8, 'big')", lambda: (-BIG).to_bytes(8, "big")),
    ("(128).to_bytes(1, 'big', signed=True)", lambda: (128).to_bytes(1, "big", signed=True)),
    ("(-129).to_bytes(1, 'big', signed=True)", lambda: (-129).to_bytes(1, "big", signed=True)),
    ("(-128).to_bytes(1, 'big', signed=True)", lambda: (-128).to_bytes(1, "big", signed=True)),
    ("(1).to_bytes(-1, 'big')", lambda: (1).to_bytes(-1, "big")),
    ("(1).to_bytes(2, 'middle')", lambda: (1).to_bytes(2, "middle")),
    ("(0).to_bytes(0, 'big')", lambda: (0).to_bytes(0, "big")),
    ("(5).to_bytes()", lambda: (5).to_bytes()),
    ("(2 ** 31).to_bytes(4, 'little')", lambda: (2 ** 31).to_bytes(4, "little")),
    ("(-(2 ** 31)).to_bytes(4, 'little', signed=True)", lambda: (-(2 ** 31)).to_bytes(4, "little", signed=True)),
    ("int.from_bytes(b'\\xff', 'big', signed=True)", lambda: int.from_bytes(b"\xff", "big", signed=True)),
    ("int.from_bytes(b'\\x01', 'sideways')", lambda: int.from_bytes(b"\x01", "sideways")),
    ("int.from_bytes(b'\\x01\\x02')", lambda: int.from_bytes(b"\x01\x02")),
    ("int('12a')", lambda: int("12a")),
    ("int('')", lambda: int("")),
    ("int('9', 8)", lambda: int("9", 8)),
    ("int('012', 0)", lambda: int("012", 0)),
    ("int('00', 0)", lambda: int("00", 0)),
    ("int('1_000')", lambda: int("1_000")),
    ("int('1_000_000_000_000')", lambda: int("1_000_000_000_000")),
    ("int('0x1F', 10)", lambda: int("0x1F", 10)),
    ("int('1', 37)", lambda: int("1", 37)),
    ("int([])", lambda: int([])),
    ("int(None)", lambda: int(None)),
    ("int(1, 2)", lambda: int(1, 2)),
    ("int(x=1)", lambda: int(x=1)),
    ("int(float('nan'))", lambda: int(float("nan"))),
    ("int(float('inf'))", lambda: int(float("inf"))),
    ("'abc'[BIG]", lambda: "abc"[BIG]),
    ("[1][BIG]", lambda: [1][BIG]),
    ("range(BIG)", lambda: range(BIG)),
    ("'{:,x}'.format(BIG)", lambda: "{:,x}".format(BIG)),
    ("'{:,b}'.format(255)", lambda: "{:,b}".format(255)),
    ("hash(BIG + 5)", lambda: hash(BIG + 5)),
    ("hash(-BIG - 5)", lambda: hash(-BIG - 5)),
    ("hash(2 ** 31 + 1)", lambda: hash(2 ** 31 + 1)),
    ("(BIG).real", lambda: BIG.real),
]
for label, f in CASES:
    check(label, f)
