# the exception types and messages of the builtins


def check(label, f):
    try:
        r = f()
    except Exception as e:
        print(label, "->", type(e).__name__, e)
    else:
        print(label, "=", repr(r))


class Bad:
    @property
    def boom(self):
        raise ValueError("from getter")


def key_fails(x):
    raise KeyError("key " + str(x))


class NoInit:
    pass


ONE, NONE, HALF = 1, None, 0.5
CASES = [
    ("min([])", lambda: min([])),
    ("max(())", lambda: max(())),
    ("max(iter([]))", lambda: max(iter([]))),
    ("min()", lambda: min()),
    ("min(1)", lambda: min(1)),
    ("min(1, 'a')", lambda: min(1, "a")),
    ("max([1, 2], key=key_fails)", lambda: max([1, 2], key=key_fails)),
    ("sum(1)", lambda: sum(1)),
    ("sum(['a'])", lambda: sum(["a"])),
    ("sum([1], 2, 3)", lambda: sum([1], 2, 3)),
    ("all(1)", lambda: all(1)),
    ("any()", lambda: any()),
    ("sorted([1], len)", lambda: sorted([1], len)),
    ("sorted()", lambda: sorted()),
    ("sorted([1, 'a'])", lambda: sorted([1, "a"])),
    ("sorted(5)", lambda: sorted(5)),
    ("chr(0x110000)", lambda: chr(0x110000)),
    ("chr(-1)", lambda: chr(-1)),
    ("chr('a')", lambda: chr("a")),
    ("ord(b'ab')", lambda: ord(b"ab")),
    ("ord('')", lambda: ord("")),
    ("ord('ab')", lambda: ord("ab")),
    ("ord('\\u00e9\\u00e9')", lambda: ord("\u00e9\u00e9")),
    ("ord(1)", lambda: ord(ONE)),
    ("pow(2, 10, 0)", lambda: pow(2, 10, 0)),
    ("pow(2, 3, 2 ** 40 - 2 ** 40)", lambda: pow(2, 3, 2 ** 40 - 2 ** 40)),
    ("pow(True, 2, 5)", lambda: pow(True, 2, 5)),
    ("pow(2, 2, 5.0)", lambda: pow(2, 2, 5.0)),
    ("pow(2.0, 2, 5)", lambda: pow(2.0, 2, 5)),
    ("pow(2)", lambda: pow(2)),
    ("pow(0, -1)", lambda: pow(0, -1)),
    ("divmod(1, 0)", lambda: divmod(1, 0)),
    ("divmod(2 ** 40, 0)", lambda: divmod(2 ** 40, 0)),
    ("divmod('a', 1)", lambda: divmod("a", 1)),
    ("abs('a')", lambda: abs("a")),
    ("abs(None)", lambda: abs(NONE)),
    ("round(1, None)", lambda: round(1, None)),
    ("round('a')", lambda: round("a")),
    ("hex(1.5)", lambda: hex(1.5)),
    ("oct('a')", lambda: oct("a")),
    ("bin(None)", lambda: bin(NONE)),
    ("len(5)", lambda: len(5)),
    ("len(None)", lambda: len(NONE)),
    ("len(iter([]))", lambda: len(iter([]))),
    ("isinstance(1, 1)", lambda: isinstance(1, 1)),
    ("isinstance(1, (int, 1))", lambda: isinstance(1, (int, 1))),
    ("isinstance(1, (str, 1))", lambda: isinstance(1, (str, 1))),
    ("isinstance(1, [int])", lambda: isinstance(1, [int])),
    ("issubclass(1, int)", lambda: issubclass(1, int)),
    ("issubclass(int, 'x')", lambda: issubclass(int, "x")),
    ("getattr(1, 'nope')", lambda: getattr(1, "nope")),
    ("getattr(NoInit(), 'nope')", lambda: getattr(NoInit(), "nope")),
    ("getattr(1, 2)", lambda: getattr(1, 2)),
    ("getattr(Bad(), 'boom', 0)", lambda: getattr(Bad(), "boom", 0)),
    ("hasattr(Bad(), 'boom')", lambda: hasattr(Bad(), "boom")),
    ("setattr(1, 'x', 2)", lambda: setattr(1, "x", 2)),
    ("delattr(NoInit(), 'x')", lambda: delattr(NoInit(), "x")),
    ("setattr(NoInit(), 'x')", lambda: setattr(NoInit(), "x")),
    ("hash([])", lambda: hash([])),
    ("hash({})", lambda: hash({})),
    ("iter(5)", lambda: iter(5)),
    ("next([])", lambda: next([])),
    ("next(iter([]))", lambda: next(iter([]))),
    ("next(iter([]), 0)", lambda: next(iter([]), 0)),
    ("repr()", lambda: repr()),
    ("id(1, 2)", lambda: id(1, 2)),
    ("callable()", lambda: callable()),
    ("eval('1', 5)", lambda: eval("1", 5)),
    ("eval('1', {}, [])", lambda: eval("1", {}, [])),
    ("exec('1', 'g')", lambda: exec("1", "g")),
    ("eval(5)", lambda: eval(5)),
    ("eval('1 +')", lambda: eval("1 +")),
    ("eval(' 1')", lambda: eval(" 1")),
    ("exec('y', {})", lambda: exec("y", {})),
    ("compile('1', 'f', 'bogus')", lambda: compile("1", "f", "bogus")),
    ("compile('1', 'f')", lambda: compile("1", "f")),
    ("print(1, nope=2)", lambda: print(1, nope=2)),
    ("print(1, file=5)", lambda: print(1, file=5)),
    ("print(1, end='', flush=True)", lambda: print(1, end="", flush=True)),
    ("len(True)", lambda: len(True)),
    ("dir(1, 2)", lambda: dir(1, 2)),
    ("help(1, 2)", lambda: help(1, 2)),
    ("iter()", lambda: iter()),
    ("abs(1, 2)", lambda: abs(1, 2)),
    ("int.nope", lambda: int.nope),
    ("undefined_name", lambda: undefined_name),
    ("HALF()", lambda: HALF()),
]
for label, f in CASES:
    check(label, f)
print()
