# getattr/setattr/hasattr/delattr, isinstance/issubclass, id, hash, iter/next, repr/str, callable, len


class P:
    cls_attr = "c"

    def __init__(self):
        self.x = 1

    def meth(self):
        return "m%d" % self.x

    @property
    def bad(self):
        raise ValueError("getter failed")

    @property
    def lost(self):
        raise AttributeError("lost")


p = P()
print(getattr(p, "x"), getattr(p, "cls_attr"), getattr(p, "nope", None), getattr(p, "nope", 0), getattr(P, "cls_attr"))
m = getattr(p, "meth")
p.x = 5
print(m(), getattr(p, "lost", "dflt"), hasattr(p, "lost"), getattr(1, "nope", None), getattr("s", "upper")())
print(hasattr(p, "x"), hasattr(p, "y"), hasattr(p, "meth"), hasattr(P, "meth"), hasattr(None, "x"))
for f in (lambda: hasattr(p, "bad"), lambda: getattr(p, "bad", None), lambda: getattr(p, "nope")):
    try:
        print(f())
    except ValueError as e:
        print("ValueError", e)
    except AttributeError:
        print("AttributeError")
print(setattr(p, "y", [2]), p.y, setattr(P, "z", 3), p.z, delattr(p, "y"), hasattr(p, "y"), delattr(P, "z"), hasattr(p, "z"))
try:
    delattr(p, "y")
except AttributeError:
    print("AttributeError on second delattr")

print(isinstance(1, int), isinstance(1, bool), isinstance("a", (int, str)), isinstance(1, ()),
      isinstance(p, P), isinstance(p, object), isinstance(None, object), isinstance(int, object), isinstance(int, type),
      isinstance(P, type), isinstance([], (tuple, list)), isinstance(2 ** 40, int), isinstance(1.0, (int,)))
print(issubclass(int, bool), issubclass(P, object), issubclass(P, (int, P)), issubclass(type, object),
      issubclass(KeyError, LookupError), issubclass(KeyError, (ValueError, Exception)))

a, b = [], []
print(id(a) == id(a), id(a) != id(b), isinstance(id(a), int), id(p) == id(p), id(None) == id(None), id(1) == id(1))
print(hash(1) == hash(1), hash("abc") == hash("ab" + "c"), hash((1, "a")) == hash((1, "a")), hash(2 ** 40) == hash(2 ** 40),
      hash(p) == hash(p), hash(True) == hash(1), hash(0), hash(5), hash(()) == hash(tuple()), hash(None) == hash(None))
for v in ([], {}, {1}):
    try:
        hash(v)
    except TypeError:
        print("unhashable", type(v).__name__)

it = iter([1, 2])
print(next(it), next(it), iter(it) is it)
try:
    next(it)
except StopIteration as e:
    print("StopIteration", e.args)
print(list(iter("ab")), list(iter((1, 2))), list(iter(range(3))), sorted(iter({3, 1})), next(iter({"k": 1})), next(iter(b"A")))


def gen():
    yield 1
    return 42


g = gen()
print(next(g))
try:
    next(g)
except StopIteration as e:
    print("StopIteration value", e.value, e.args)

print(repr("a"), str("a"), repr(1), str(2 ** 40), repr([1, "x", (2,)]), repr(None), str(True), repr(b"x"), str(b"x"))
print(repr(()), repr((1,)), repr({}), repr({1: "a"}), repr(set()), repr({2}), str(int), repr(range(3)))
print(callable(len), callable(P), callable(p), callable(p.meth), callable(1), callable(lambda: 0), callable("s"))
print(len("abc"), len([1]), len({}), len(range(10)), len(b"ab"), len((1, 2)), len({1, 2}), len("\u00e9"))
