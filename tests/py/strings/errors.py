# the exception types and messages of str/bytes operations and both formatting languages


def check(label, f):
    try:
        r = f()
    except Exception as e:
        print(label, "->", type(e).__name__, e)
    else:
        print(label, "=", repr(r))


ONE_F, ONE_S, NONE = 1.0, "x", None
CASES = [
    # indexing and slicing
    ("'abc'[3]", lambda: "abc"[3]),
    ("'abc'[-4]", lambda: "abc"[-4]),
    ("''[0]", lambda: ""[0]),
    ("'abc'[1.0]", lambda: "abc"[ONE_F]),
    ("'abc'['x']", lambda: "abc"[ONE_S]),
    ("'abc'[::2]", lambda: "abc"[::2]),
    ("'abc'[::-1]", lambda: "abc"[::-1]),
    ("'abc'[::0]", lambda: "abc"[::0]),
    ("b'abc'[::-1]", lambda: b"abc"[::-1]),
    ("b'abc'[3]", lambda: b"abc"[3]),
    ("b'abc'[None]", lambda: b"abc"[NONE]),
    # searching
    ("'abc'.index('x')", lambda: "abc".index("x")),
    ("'abc'.rindex('x', 1)", lambda: "abc".rindex("x", 1)),
    ("b'abc'.index(b'x')", lambda: b"abc".index(b"x")),
    ("'abc'.find(b'a')", lambda: "abc".find(b"a")),
    ("b'abc'.find('a')", lambda: b"abc".find("a")),
    ("'abc'.count(1)", lambda: "abc".count(1)),
    ("1 in 'abc'", lambda: 1 in "abc"),
    # splitting, joining, partition
    ("'abc'.split('')", lambda: "abc".split("")),
    ("'abc'.rsplit('', 1)", lambda: "abc".rsplit("", 1)),
    ("'a b'.rsplit(None, 1)", lambda: "a b".rsplit(None, 1)),
    ("'abc'.partition('')", lambda: "abc".partition("")),
    ("'abc'.rpartition('')", lambda: "abc".rpartition("")),
    ("b'abc'.split(b'')", lambda: b"abc".split(b"")),
    ("'a'.split(b'a')", lambda: "a".split(b"a")),
    ("'-'.join([b'a'])", lambda: "-".join([b"a"])),
    ("'-'.join(['a', 1])", lambda: "-".join(["a", 1])),
    ("b'-'.join(['a'])", lambda: b"-".join(["a"])),
    ("'x'.strip(None)", lambda: "x".strip(None)),
    ("'x'.strip(1)", lambda: "x".strip(1)),
    ("'x'.replace(1, 'y')", lambda: "x".replace(1, "y")),
    # construction
    ("str(b'\\xff', 'utf-8')", lambda: str(b"\xff", "utf-8")),
    ("b'\\xc3'.decode()", lambda: b"\xc3".decode()),
    ("b'\\x80abc'.decode()", lambda: b"\x80abc".decode()),
    ("bytes('a')", lambda: bytes("a")),
    ("bytes(3, 4)", lambda: bytes(3, 4)),
    ("bytes(-1)", lambda: bytes(-1)),
    ("bytes([256])", lambda: bytes([256])),
    ("bytes([-1])", lambda: bytes([-1])),
    ("bytes.fromhex('6 1')", lambda: bytes.fromhex("6 1")),
    ("bytes.fromhex('6')", lambda: bytes.fromhex("6")),
    ("bytes.fromhex('zz')", lambda: bytes.fromhex("zz")),
    ("str(x=1)", lambda: str(x=1)),
    ("'a' * 'b'", lambda: "a" * "b"),
    ("'a' + 1", lambda: "a" + 1),
    ("'a' < 1", lambda: "a" < 1),
    # % formatting
    ("'%y' % 1", lambda: "%y" % 1),
    ("'ab%q' % 1", lambda: "ab%q" % 1),
    ("'%' % ()", lambda: "%" % ()),
    ("'%5' % 1", lambda: "%5" % 1),
    ("'%s' % (1, 2)", lambda: "%s" % (1, 2)),
    ("'%s %s' % (1,)", lambda: "%s %s" % (1,)),
    ("'%*d' % ()", lambda: "%*d" % ()),
    ("'%(a)s' % 1", lambda: "%(a)s" % 1),
    ("'%(a' % {'a': 1}", lambda: "%(a" % {"a": 1}),
    ("'%(a)s' % {}", lambda: "%(a)s" % {}),
    ("'%c' % 1.5", lambda: "%c" % 1.5),
    ("'%c' % 'ab'", lambda: "%c" % "ab"),
    ("b'%y' % 1", lambda: b"%y" % 1),
    # str.format
    ("'{}{0}'.format(1)", lambda: "{}{0}".format(1)),
    ("'{0}{}'.format(1)", lambda: "{0}{}".format(1)),
    ("'{'.format()", lambda: "{".format()),
    ("'x{0'.format(1)", lambda: "x{0".format(1)),
    ("'}'.format()", lambda: "}".format()),
    ("'a}b'.format()", lambda: "a}b".format()),
    ("'{}'.format()", lambda: "{}".format()),
    ("'{} {}'.format(1)", lambda: "{} {}".format(1)),
    ("'{1}'.format(1)", lambda: "{1}".format(1)),
    ("'{a}'.format(b=1)", lambda: "{a}".format(b=1)),
    ("'{a.b}'.format(a=1)", lambda: "{a.b}".format(a=1)),
    ("'{0[0]}'.format([1])", lambda: "{0[0]}".format([1])),
    ("'{!x}'.format(1)", lambda: "{!x}".format(1)),
    ("'{!r'.format(1)", lambda: "{!r".format(1)),
    ("'{!rx}'.format(1)", lambda: "{!rx}".format(1)),
    ("'{:x}'.format(1.0)", lambda: "{:x}".format(1.0)),
    ("'{:s}'.format(1)", lambda: "{:s}".format(1)),
    ("'{:d}'.format('a')", lambda: "{:d}".format("a")),
    ("'{:=5}'.format('a')", lambda: "{:=5}".format("a")),
    ("'{:+s}'.format('a')", lambda: "{:+s}".format("a")),
    ("'{: c}'.format(65)", lambda: "{: c}".format(65)),
    ("'{:zz}'.format(1)", lambda: "{:zz}".format(1)),
    ("'{:5.2.1}'.format(1)", lambda: "{:5.2.1}".format(1)),
    ("'{:>5}'.format(None)", lambda: "{:>5}".format(None)),
    ("'{:>5}'.format([1])", lambda: "{:>5}".format([1])),
]
for label, f in CASES:
    check(label, f)
