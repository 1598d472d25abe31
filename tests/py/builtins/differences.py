# deliberate differences from CPython: bool is not an int subclass, flat classinfo tuples, integer hashes
# and ids of immediate words, printing of types and built-in functions, eval scopes, the override dictionary
import builtins


def check(label, f):
    try:
        r = f()
    except Exception as e:
        print(label, "->", type(e).__name__, e)
    else:
        print(label, "=", repr(r))


class K:
    pass


def in_function():
    return eval("v", {"v": 6}), eval("'v' in globals()")


CASES = [
    ("isinstance(1, (str, (int,)))", lambda: isinstance(1, (str, (int,)))),
    ("isinstance(1, ((int,), str))", lambda: isinstance(1, ((int,), str))),
    ("issubclass(int, (str, (int,)))", lambda: issubclass(int, (str, (int,)))),
    ("isinstance(True, int)", lambda: isinstance(True, int)),
    ("issubclass(bool, int)", lambda: issubclass(bool, int)),
    ("isinstance(True, bool)", lambda: isinstance(True, bool)),
    ("isinstance(1, object)", lambda: isinstance(1, object)),
    ("isinstance(1, (str, object))", lambda: isinstance(1, (str, object))),
    ("hash(-1)", lambda: hash(-1)),
    ("hash(2 ** 40)", lambda: hash(2 ** 40)),
    ("hash(2 ** 32 + 5)", lambda: hash(2 ** 32 + 5)),
    ("hash(-(2 ** 40) - 3)", lambda: hash(-(2 ** 40) - 3)),
    ("hash(-(2 ** 30)) == hash(-1073741824)", lambda: hash(-(2 ** 30)) == hash(-1073741824)),
    ("id(0), id(1), id(-1)", lambda: (id(0), id(1), id(-1))),
    ("id(None), id(False), id(True)", lambda: (id(None), id(False), id(True))),
    ("id(1.0)", lambda: id(1.0)),
    ("id('')", lambda: id("")),
    ("repr(K)", lambda: repr(K)),
    ("repr(int), repr(KeyError)", lambda: (repr(int), repr(KeyError))),
    ("repr(len), str(print)", lambda: (repr(len), str(print))),
    ("type(len).__name__", lambda: type(len).__name__),
    ("repr(compile('1', 'f', 'eval'))", lambda: repr(compile("1", "f", "eval"))),
    ("in_function()", in_function),
    ("eval(' 1')", lambda: eval(" 1")),
    ("eval('1', None, {})", lambda: eval("1", None, {})),
    ("round(0.125, 2)", lambda: round(0.125, 2)),
    ("round(2.675, 2)", lambda: round(2.675, 2)),
    ("pow(2, -1, 5)", lambda: pow(2, -1, 5)),
    ("pow(3, -2, 7)", lambda: pow(3, -2, 7)),
    ("next(iter([1]), 0)", lambda: next(iter([1]), 0)),
    ("sorted([3, 1], None)", lambda: sorted([3, 1], None)),
    ("min(2, 1, default=0)", lambda: min(2, 1, default=0)),
    ("max([1], bogus=3)", lambda: max([1], bogus=3)),
    ("sum(['a', 'b'], '')", lambda: sum(["a", "b"], "")),
    ("setattr(int, 'x', 1)", lambda: setattr(int, "x", 1)),
    ("sum([], start=5)", lambda: sum([], start=5)),
    ("getattr(1, 'real')", lambda: getattr(1, "real")),
    ("hasattr(builtins, 'format')", lambda: hasattr(builtins, "format")),
    ("builtins.__name__", lambda: builtins.__name__),
]
for label, f in CASES:
    check(label, f)

# the override dictionary shadows built-in names everywhere
calls = []


def fake_print(*args):
    calls.append(args)


builtins.print = fake_print
print("swallowed", 1)
del builtins.print
print("restored", calls)
builtins.len = lambda x: 42
print(len([]))
del builtins.len
print(len([]))
check("del builtins.nope", lambda: exec("import builtins\ndel builtins.nope"))
