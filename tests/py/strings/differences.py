# deliberate differences from CPython: byte-wise ASCII classification, clamped search bounds,
# byte widths, repr escapes, the bytes method set, argument rules


def check(label, f):
    try:
        r = f()
    except Exception as e:
        print(label, "->", type(e).__name__, e)
    else:
        print(label, "=", repr(r))


E = "\u00e9"
STR_METHODS = ("find rfind index rindex join split splitlines rsplit startswith endswith strip lstrip rstrip format "
               "replace count partition rpartition center lower upper isspace isalpha isdigit isupper islower encode").split()
BYTES_METHODS = ["hex", "fromhex", "decode"] + STR_METHODS[:-1]
ABSENT = ("ljust rjust zfill title capitalize swapcase isalnum expandtabs casefold removeprefix removesuffix "
          "isnumeric isdecimal isidentifier isprintable istitle translate maketrans format_map").split()
CASES = [
    # case mapping and classification know only ASCII
    ("E.upper()", lambda: E.upper()),
    ("'\\u00c9'.lower()", lambda: "\u00c9".lower()),
    ("upper() + lower() of 'a' + E + 'B'", lambda: ("a" + E + "B").upper() + ("a" + E + "B").lower()),
    ("E.isalpha()", lambda: E.isalpha()),
    ("'\\u00c9'.isupper()", lambda: "\u00c9".isupper()),
    ("'A\\u00c9'.isupper()", lambda: "A\u00c9".isupper()),
    ("'\\u0663'.isdigit()", lambda: "\u0663".isdigit()),
    ("'\\xa0'.isspace()", lambda: "\xa0".isspace()),
    ("'\\u2003'.isspace()", lambda: "\u2003".isspace()),
    ("'a\\xa0b'.split()", lambda: "a\xa0b".split()),
    ("'\\u2003x\\u2003'.strip()", lambda: "\u2003x\u2003".strip()),
    ("'\\x1c a \\x1f'.split()", lambda: "\x1c a \x1f".split()),
    ("'a\\x85b'.splitlines()", lambda: "a\x85b".splitlines()),
    ("'a\\x0bb\\x0cc'.splitlines()", lambda: "a\x0bb\x0cc".splitlines()),
    # search bounds clamp into the text
    ("'abc'.find('', 7)", lambda: "abc".find("", 7)),
    ("'abc'.rfind('', 7)", lambda: "abc".rfind("", 7)),
    ("'abc'.index('', 4)", lambda: "abc".index("", 4)),
    ("'abc'.count('', 5)", lambda: "abc".count("", 5)),
    ("'abc'.startswith('', 4)", lambda: "abc".startswith("", 4)),
    ("'abc'.endswith('', 9)", lambda: "abc".endswith("", 9)),
    ("b'abc'.find(b'', 9)", lambda: b"abc".find(b"", 9)),
    ("'abc'.startswith('', 2, 1)", lambda: "abc".startswith("", 2, 1)),
    ("'abc'.endswith('', -1, 0)", lambda: "abc".endswith("", -1, 0)),
    ("'abc'.count('', 2, 1)", lambda: "abc".count("", 2, 1)),
    # widths and precisions count bytes, cutting only between characters
    ("'ab'.center(5)", lambda: "ab".center(5)),
    ("'abc'.center(6)", lambda: "abc".center(6)),
    ("E.center(3)", lambda: E.center(3)),
    ("E.center(4)", lambda: E.center(4)),
    ("'%3s|' % E", lambda: "%3s|" % E),
    ("'%-4s|' % E", lambda: "%-4s|" % E),
    ("'{:>3}|'.format(E)", lambda: "{:>3}|".format(E)),
    ("'{:*^5}'.format(E)", lambda: "{:*^5}".format(E)),
    ("'%.1s|' % E", lambda: "%.1s|" % E),
    ("'%.2s|' % E", lambda: "%.2s|" % E),
    ("'%.3s|' % ('a' + E + 'b')", lambda: "%.3s|" % ("a" + E + "b")),
    ("'%.2s|' % ('a' + E + 'b')", lambda: "%.2s|" % ("a" + E + "b")),
    ("'{:.1}|'.format(E + 'x')", lambda: "{:.1}|".format(E + "x")),
    ("'{:.2}|'.format('\\u20ac')", lambda: "{:.2}|".format("\u20ac")),
    ("'%.1r' % E", lambda: "%.1r" % E),
    # %c and {:c} produce whole characters
    ("'%c' % 233", lambda: "%c" % 233),
    ("'%c' % 0x20ac", lambda: "%c" % 0x20AC),
    ("'%c' % 0x1f600", lambda: "%c" % 0x1F600),
    ("'{:c}'.format(233)", lambda: "{:c}".format(233)),
    ("'{:c}'.format(0x20ac)", lambda: "{:c}".format(0x20AC)),
    ("len('%c' % 233)", lambda: len("%c" % 233)),
    ("'%c' % E", lambda: "%c" % E),
    # strip compares characters of the chars argument, never leaving half a character
    ("(E + 'a' + E).strip(E)", lambda: (E + "a" + E).strip(E)),
    ("(E + 'a').lstrip('\\u00e8')", lambda: (E + "a").lstrip("\u00e8")),
    ("('a' + E).rstrip('\\u00e8')", lambda: ("a" + E).rstrip("\u00e8")),
    ("('\\u00e8' + E).strip('\\u00e8')", lambda: ("\u00e8" + E).strip("\u00e8")),
    # repr escapes exactly the code points of the table; others print as their UTF-8
    ("repr('\\xad')", lambda: repr("\xad")),
    ("repr('\\u2000\\u200b\\u200f')", lambda: repr("\u2000\u200b\u200f")),
    ("repr('\\u2028\\u2029')", lambda: repr("\u2028\u2029")),
    ("repr('\\uffff')", lambda: repr("\uffff")),
    ("repr('\\U0001ffff')", lambda: repr("\U0001ffff")),
    ("repr('\\u0378')", lambda: repr("\u0378")),
    ("repr('\\u3000')", lambda: repr("\u3000")),
    ("repr('\\ufeff')", lambda: repr("\ufeff")),
    ("repr('\\ue000')", lambda: repr("\ue000")),
    ("repr('\\U000e0001')", lambda: repr("\U000e0001")),
    ("repr('\\u2010')", lambda: repr("\u2010")),
    # bytes shares the str method set (format, center, the tests) and lacks encode
    ("b'{}-{}'.format(1, b'x')", lambda: b"{}-{}".format(1, b"x")),
    ("b'{:>4}'.format(b'ab')", lambda: b"{:>4}".format(b"ab")),
    ("b'{0}{0}'.format('s')", lambda: b"{0}{0}".format("s")),
    ("b'x'.encode()", lambda: b"x".encode()),
    ("'x'.decode()", lambda: "x".decode()),
    ("bytes(b'ab', 'utf-8')", lambda: bytes(b"ab", "utf-8")),
    ("b'ab'.hex('')", lambda: b"ab".hex("")),
    ("b'abc'.hex('::')", lambda: b"abc".hex("::")),
    # grouping is handed to the integer printer for every base
    ("'{:,x}'.format(2 ** 32 - 1)", lambda: "{:,x}".format(2 ** 32 - 1)),
    ("'{:_b}'.format(255)", lambda: "{:_b}".format(255)),
    ("'{:,o}'.format(8 ** 5)", lambda: "{:,o}".format(8 ** 5)),
    ("'{:,}'.format(2 ** 40)", lambda: "{:,}".format(2 ** 40)),
    ("'{:_x}'.format(2 ** 40)", lambda: "{:_x}".format(2 ** 40)),
    ("'{:,}'.format(-123)", lambda: "{:,}".format(-123)),
    # with zero fill (and no left adjustment) a precision becomes a minimum width that includes the sign
    ("'%05.3d|' % -1", lambda: "%05.3d|" % -1),
    ("'%0.3d|' % -1", lambda: "%0.3d|" % -1),
    ("'%+0.4x|' % 255", lambda: "%+0.4x|" % 255),
    ("'%#08.6x|' % 255", lambda: "%#08.6x|" % 255),
    ("'%0-6.3d|' % -1", lambda: "%0-6.3d|" % -1),
    ("'%6.3d|' % -1", lambda: "%6.3d|" % -1),
    # str.format ignores a precision for integers
    ("'{:.3d}|{:5.2x}|{:.0}'.format(5, 255, 7)", lambda: "{:.3d}|{:5.2x}|{:.0}".format(5, 255, 7)),
    # bytes formatting emits the low byte of a character code
    ("b'%c' % 300", lambda: b"%c" % 300),
    ("b'{:c}'.format(200)", lambda: b"{:c}".format(200)),
    # the method tables hold exactly the listed methods
    ("str methods missing", lambda: [m for m in STR_METHODS if not hasattr(str, m)]),
    ("bytes methods missing", lambda: [m for m in BYTES_METHODS if not hasattr(bytes, m)]),
    ("other methods present", lambda: [m for m in ABSENT if hasattr(str, m) or hasattr(bytes, m)]),
    ("'a'.center(5, '*')", lambda: "a".center(5, "*")),
    # a named field resets the positional arguments to the single mapping
    ("'%(a)s %s' % {'a': 1}", lambda: "%(a)s %s" % {"a": 1}),
    # a mapping is never checked for unused arguments
    ("'%s' % {'k': 1}", lambda: "%s" % {"k": 1}),
    ("'x' % {'k': 1}", lambda: "x" % {"k": 1}),
    # only positional arguments, except splitlines and format; no format() builtin
    ("'a b'.split(maxsplit=1)", lambda: "a b".split(maxsplit=1)),
    ("'abc'.find(sub='a')", lambda: "abc".find(sub="a")),
    ("'a'.replace('a', 'b', count=1)", lambda: "a".replace("a", "b", count=1)),
    ("'a\\nb'.splitlines(keepends=True)", lambda: "a\nb".splitlines(keepends=True)),
    ("format(1, 'x')", lambda: format(1, "x")),
    # argument counts
    ("'abc'.find()", lambda: "abc".find()),
    ("'abc'.find('a', 0, 1, 2)", lambda: "abc".find("a", 0, 1, 2)),
    ("'abc'.center()", lambda: "abc".center()),
    ("'abc'.upper(1)", lambda: "abc".upper(1)),
    ("'x'.encode('utf-8', 'strict', 1)", lambda: "x".encode("utf-8", "strict", 1)),
    ("'x'.encode('ascii', 'ignore')", lambda: "x".encode("ascii", "ignore")),
    ("str(b'', 'a', 'b', 'c')", lambda: str(b"", "a", "b", "c")),
]
for label, f in CASES:
    check(label, f)
