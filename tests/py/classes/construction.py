# __new__ and __init__: call order, __new__ returning another type, singletons, native bases built
# through super().__init__ with keywords


class Traced:
    def __new__(cls, *args):
        print("new", cls.__name__, args)
        return super().__new__(cls)

    def __init__(self, *args):
        print("init", args)
        self.args = args


t = Traced(1, 2)
print(t.args, type(t).__name__)


class Other:
    def __new__(cls):
        return 42

    def __init__(self):
        print("never runs")


print(Other())


class Single:
    _inst = None

    def __new__(cls):
        if cls._inst is None:
            cls._inst = object.__new__(cls)
            cls._inst.hits = 0
        return cls._inst

    def __init__(self):
        self.hits += 1


a, b = Single(), Single()
print(a is b, a.hits)


class Child(Traced):
    def __init__(self, x):
        super().__init__(x, "child")


c = Child(5)
print(c.args)


class Config(dict):
    def __init__(self, **kw):
        super().__init__(**kw)
        self.frozen = False


cfg = Config(a=1, b=2)
print(sorted(cfg.items()), cfg.frozen, len(cfg))


class Padded(list):
    def __init__(self, n):
        super().__init__([0] * n)


print(Padded(3), len(Padded(2)), Padded(0) == [])


def make(name, base=object, **attrs):
    return type(name, (base,), attrs)


Dyn = make("Dyn", Traced, extra=7, hello=lambda self: "hi from " + type(self).__name__)
d = Dyn()
print(Dyn.__name__, d.extra, d.hello(), isinstance(d, Traced), Dyn.__bases__ == (Traced,))
