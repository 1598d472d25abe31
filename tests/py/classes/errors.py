# class creation and instance errors with their messages, and the deliberate differences of
# instance dispatch: late native construction, str of native subclasses, no reflected comparisons


def check(label, f):
    try:
        r = f()
    except Exception as e:
        print(label, "->", type(e).__name__, e)
    else:
        print(label, "=", repr(r))


class RetInit:
    def __init__(self):
        return 5


class RetNone:
    def __init__(self):
        return None


def list_dict():
    class LD(list, dict):
        pass


def list_int():
    class LI(list, int):
        pass


class MyList(list):
    pass


class MyDict(dict):
    pass


def via_subclasses():
    class Both(MyList, MyDict):
        pass


def same_native_twice():
    class Twice(MyList, list):
        pass
    return Twice([1]) + [2]


def not_a_type():
    class Bad(1):
        pass


def bool_base():
    class B(bool):
        pass


class NoCall:
    pass


class OnlyLt:
    def __init__(self, v):
        self.v = v

    def __lt__(self, o):
        return self.v < o.v


class AddNI:
    def __add__(self, o):
        return NotImplemented


class LateList(list):
    def __init__(self, items):
        self.len_inside = "not built yet"


class EarlyUse(list):
    def __init__(self, items):
        self.n = len(self)


class Money(int):
    def __repr__(self):
        return "Money(%d)" % int(self)


class Base:
    pass


class Sub(Base):
    pass


def add_property_late():
    Base.p = property(lambda self: 1)


class Lone:
    pass


def add_property_ok():
    Lone.p = property(lambda self: 2)
    return Lone().p


class Fallback:
    def __getattr__(self, name):
        return "fallback " + name


class LongList(list):
    def __len__(self):
        return 99


class BigHash:
    def __hash__(self):
        return 2 ** 40 + 3


EXCLUDED = ["__getattr__", "__setattr__", "__delattr__", "__get__", "__set__", "__delete__", "__set_name__"]
CASES = [
    ("__getattr__ for excluded names", lambda: [hasattr(Fallback(), n) for n in EXCLUDED]),
    ("__getattr__ for other names", lambda: (Fallback().__other__, Fallback().x)),
    ("len/bool of LongList()", lambda: (len(LongList()), bool(LongList()), bool(LongList([1])))),
    ("hash(BigHash())", lambda: hash(BigHash())),
    ("RetInit()", lambda: RetInit()),
    ("RetNone()", lambda: type(RetNone()).__name__),
    ("class LD(list, dict)", list_dict),
    ("class LI(list, int)", list_int),
    ("class Both(MyList, MyDict)", via_subclasses),
    ("class Twice(MyList, list)", same_native_twice),
    ("class Bad(1)", not_a_type),
    ("class B(bool)", bool_base),
    ("NoCall()()", lambda: NoCall()()),
    ("NoCall().missing", lambda: NoCall().missing),
    ("NoCall() + 1", lambda: NoCall() + 1),
    ("-NoCall()", lambda: -NoCall()),
    ("NoCall()[0]", lambda: NoCall()[0]),
    ("len(NoCall())", lambda: len(NoCall())),
    ("iter(NoCall())", lambda: iter(NoCall())),
    ("OnlyLt(1) < OnlyLt(2)", lambda: OnlyLt(1) < OnlyLt(2)),
    ("OnlyLt(1) > OnlyLt(2)", lambda: OnlyLt(1) > OnlyLt(2)),
    ("max(OnlyLt(1), OnlyLt(2))", lambda: max(OnlyLt(1), OnlyLt(2))),
    ("min(OnlyLt(3), OnlyLt(2)).v", lambda: min(OnlyLt(3), OnlyLt(2)).v),
    ("AddNI() + 1", lambda: AddNI() + 1),
    ("type('T', (), {}).__name__", lambda: type("T", (), {}).__name__),
    ("type('T', 1, {})", lambda: type("T", 1, {})),
    ("type('T', (), {}, 1)", lambda: type("T", (), {}, 1)),
    ("type(1, 2)", lambda: type(1, 2)),
    ("super(1, 2)", lambda: super(1, 2)),
    ("super(Sub, 1)", lambda: super(Sub, 1)),
    ("object.__new__(int)", lambda: object.__new__(int)),
    ("object.__setattr__(1, 'a', 2)", lambda: object.__setattr__(1, "a", 2)),
    ("object.__delattr__(NoCall(), 'a')", lambda: object.__delattr__(NoCall(), "a")),
    ("NoneType()", lambda: type(None)()),
    ("LateList([1, 2])", lambda: (LateList([1, 2]), LateList([1, 2]).len_inside)),
    ("EarlyUse([1])", lambda: EarlyUse([1]).n),
    ("str(Money(5))", lambda: str(Money(5))),
    ("repr(Money(5))", lambda: repr(Money(5))),
    ("'%s' % Money(5)", lambda: "%s" % Money(5)),
    ("Base.p = property(...)", add_property_late),
    ("Lone.p = property(...)", add_property_ok),
]
for label, f in CASES:
    check(label, f)
