# comparison and hashing with sorted/sets/dicts, iteration protocols, __call__, context managers,
# operators with reflected forms, containers and conversions


class Version:
    def __init__(self, major, minor):
        self.major, self.minor = major, minor

    def key(self):
        return (self.major, self.minor)

    def __eq__(self, other):
        return isinstance(other, Version) and self.key() == other.key()

    def __hash__(self):
        return hash(self.key())

    def __lt__(self, other):
        return self.key() < other.key()

    def __repr__(self):
        return "v%d.%d" % self.key()


vs = [Version(1, 10), Version(1, 2), Version(0, 9), Version(2, 0), Version(1, 3)]
print(sorted(vs), sorted(vs, reverse=True), min(vs), sorted(vs, key=lambda v: v.minor))
print(Version(1, 2) == Version(1, 2), Version(1, 2) != Version(1, 3), Version(1, 2) in vs, vs.index(Version(2, 0)))
print(len({Version(1, 2), Version(1, 2), Version(3, 4)}), {Version(1, 2): "a"}[Version(1, 2)], Version(1, 2) == (1, 2))
vs.sort()
print(vs)


class EqOnly:
    def __eq__(self, other):
        return True


class Neither:
    pass


try:
    hash(EqOnly())
except TypeError:
    print("EqOnly unhashable")
n1 = Neither()
print(hash(n1) == hash(n1), n1 == n1, n1 != Neither(), len({n1, n1, Neither()}))


class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n


print(list(Countdown(3)), [x * x for x in Countdown(4)], sum(Countdown(5)), sorted(Countdown(3)), tuple(Countdown(2)))
it = iter(Countdown(2))
print(next(it), next(it), list(it))
a, b, c = Countdown(3)
print(a, b, c, max(Countdown(6)), 1 in Countdown(3), 7 in Countdown(3))


class Squares:
    def __init__(self, n):
        self.n = n

    def __getitem__(self, i):
        if i >= self.n:
            raise IndexError(i)
        return i * i


print(list(Squares(5)), 9 in Squares(5), [s for s in Squares(3)], Squares(4)[3], sum(Squares(4)))


class Reader:
    def __init__(self):
        self.data = {}

    def __getitem__(self, k):
        return self.data.get(k, "none")

    def __setitem__(self, k, v):
        self.data[k] = v

    def __delitem__(self, k):
        del self.data[k]

    def __len__(self):
        return len(self.data)

    def __contains__(self, k):
        return k in self.data

    def __bool__(self):
        return bool(self.data)


rd = Reader()
print(bool(rd), len(rd))
rd["a"] = 1
rd[2, 3] = "tuple key"
print(rd["a"], rd[2, 3], rd["zz"], "a" in rd, "q" not in rd, len(rd), bool(rd))
del rd["a"]
print(len(rd), "a" in rd)


class Adder:
    def __init__(self, base):
        self.base = base

    def __call__(self, x, *rest, scale=1):
        return (self.base + x + sum(rest)) * scale


add = Adder(10)
print(add(1), add(1, 2, 3), add(1, scale=2), callable(add), list(map(add, [1, 2])), sorted([3, 1], key=Adder(0)))


class Ctx:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow

    def __enter__(self):
        print("enter", self.name)
        return self.name.upper()

    def __exit__(self, typ, val, tb):
        print("exit", self.name, typ.__name__ if typ else None, val.args if val else val)
        return self.swallow


with Ctx("a") as v:
    print("body", v)
with Ctx("outer") as o, Ctx("inner") as i:
    print("both", o, i)
with Ctx("swallow", True):
    raise ValueError("hidden")
print("after swallow")
try:
    with Ctx("propagate"):
        raise KeyError("seen")
except KeyError as e:
    print("caught", e.args)


def early():
    for k in range(3):
        with Ctx("loop%d" % k):
            if k == 1:
                return "returned at %d" % k


print(early())


class Num:
    def __init__(self, v):
        self.v = v

    def __add__(self, o):
        if isinstance(o, Num):
            return Num(self.v + o.v)
        if isinstance(o, int):
            return Num(self.v + o)
        return NotImplemented

    def __radd__(self, o):
        return Num(o * 100 + self.v)

    def __sub__(self, o):
        return Num(self.v - o.v)

    def __mul__(self, o):
        return Num(self.v * o)

    def __neg__(self):
        return Num(-self.v)

    def __iadd__(self, o):
        self.v += o * 1000
        return self

    def __repr__(self):
        return "Num(%d)" % self.v

    def __int__(self):
        return self.v


class Other:
    def __radd__(self, o):
        return "Other.__radd__ with " + repr(o)


x = Num(1)
print(x + Num(2), x + 5, 5 + x, x - Num(3), x * 4, -x, x + Other(), int(Num(8)))
x += 2
print(x, sum([Num(1), Num(2)], Num(0)))
