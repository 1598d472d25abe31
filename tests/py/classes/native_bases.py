# classes derived from list, dict, int, str, tuple and Exception


class Stack(list):
    def push(self, x):
        self.append(x)
        return self

    def peek(self):
        return self[-1]


s = Stack([1, 2])
s.push(3).push(4)
print(s, len(s), s.peek(), s.pop(), s[0], s[1:], list(s), sum(s), 2 in s, isinstance(s, list), type(s).__name__)
s.sort(reverse=True)
s += [0]
print(s, s == [2, 1, 0], [x * 2 for x in s], sorted(s), s.index(1), s.count(2))


class Named(list):
    def __init__(self, name, items):
        super().__init__(items)
        self.name = name


n = Named("n", (5, 6))
print(n.name, n, len(n))


class Registry(dict):
    def __missing__(self, key):
        return "missing"

    def register(self, k, v):
        self[k] = v


r = Registry(a=1)
r.register("b", 2)
print(sorted(r.items()), r["a"], len(r), "b" in r, r.get("zz", 0), isinstance(r, dict))
del r["a"]
print(r, list(r.keys()))


class Money(int):
    def __repr__(self):
        return "Money(%d)" % int(self)

    def double(self):
        return Money(self * 2)


m = Money(21)
print(m + 1, m * 2, repr(m.double()), repr(m), m == 21, m < 22, int(m), -m, abs(Money(-3)), hash(m) == hash(21))
print(Money(7) // 2, Money(7) % 4, isinstance(m, int), [m][0] + 0, type(m.double()).__name__)


class Tag(str):
    def shout(self):
        return self.upper() + "!"


tg = Tag("hey")
print(tg.shout(), tg + "x", len(tg), tg[0], tg == "hey", "e" in tg, tg.split("e"))


class Pair(tuple):
    def first(self):
        return self[0]


p = Pair((3, 4))
print(p, p.first(), len(p), p + (5,), p[1], tuple(p) == (3, 4))


class AppError(Exception):
    pass


class DetailError(AppError):
    def __init__(self, code, msg):
        super().__init__(code, msg)
        self.code = code

    def __str__(self):
        return "code %d" % self.code


class Plain(ValueError):
    pass


for exc in (AppError("boom"), DetailError(4, "bad"), Plain("v"), AppError(), AppError(1, 2)):
    try:
        raise exc
    except AppError as e:
        print("AppError branch", type(e).__name__, str(e), e.args)
    except ValueError as e:
        print("ValueError branch", type(e).__name__, str(e), e.args, isinstance(e, Exception))
try:
    try:
        raise DetailError(9, "x")
    except LookupError:
        print("wrong")
except Exception as e:
    print("outer", e.code, issubclass(DetailError, Exception), issubclass(DetailError, BaseException))
