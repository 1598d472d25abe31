# attribute loads, method calls and stores on instances of plain classes, next to the cases that
# must leave that path: deletes, shadowing, class values, descriptors, built-in bases, mutation


class Base:
    tag = "base"
    count = 3
    items = [1, 2]

    def who(self):
        return "Base.who"

    def twice(self, x):
        return 2 * x

    @staticmethod
    def static(x):
        return ("static", x)

    @classmethod
    def klass(cls, x):
        return (cls.__name__, x)


class Mid(Base):
    def who(self):
        return "Mid.who"


class Leaf(Mid):
    pass


leaf = Leaf()
print(leaf.who(), leaf.twice(4), leaf.tag, leaf.count, leaf.items, leaf.static(1), leaf.klass(2))
bound = leaf.twice
print(bound(5), leaf.who.__name__, type(leaf).__name__, leaf.__class__.__name__)

# A member shadows the class; deleting it uncovers the class value again.
leaf.who = lambda: "member"
leaf.tag = "own"
print(leaf.who(), leaf.tag, Leaf().tag)
del leaf.who
del leaf.tag
print(leaf.who(), leaf.tag)
try:
    del leaf.tag
except AttributeError:
    print("AttributeError on second delete")
try:
    leaf.missing
except AttributeError:
    print("AttributeError on missing")
try:
    leaf.missing_method()
except AttributeError:
    print("AttributeError on missing method")

# Class attributes changed after instances exist, and methods added later.
Base.count = 7
Mid.extra = lambda self: "extra"
print(leaf.count, leaf.extra())
del Mid.who
print(leaf.who())

# Many attributes on many instances of two classes.
objs = [Leaf() if i % 2 else Mid() for i in range(40)]
for i, o in enumerate(objs):
    for k in range(12):
        setattr(o, "a%d" % k, i * k)
    o.x = i
    o.x += 1
print(sum(o.x for o in objs), sum(o.a11 for o in objs), objs[5].a3, objs[6].who())


# Multiple bases, __getattr__ and __setattr__ leave the plain path.
class Other:
    def who(self):
        return "Other.who"

    def only_other(self):
        return "only_other"


class Multi(Mid, Other):
    pass


m = Multi()
print(m.who(), m.only_other())


class Dyn:
    def __getattr__(self, name):
        return "dyn:" + name


class Logged:
    def __setattr__(self, name, value):
        object.__setattr__(self, name, value * 10)


class LoggedChild(Logged):
    pass


d = Dyn()
d.real = 1
lc = LoggedChild()
lc.v = 2
print(d.real, d.ghost, d.method_like, lc.v)


# A built-in base: the exception's own attributes and members.
class Err(ValueError):
    def describe(self):
        return "Err:" + str(self.args)


e = Err("x", 1)
e.note = "n"
e.__cause__ = KeyError("k")
print(e.describe(), e.note, type(e.__cause__).__name__, e.__suppress_context__)


class MyList(list):
    def total(self):
        return sum(self)


ml = MyList([1, 2, 3])
ml.label = "L"
print(ml.total(), ml.label, len(ml))


# A property added to a class after it was created.
class Late:
    def __init__(self):
        self._v = 1


Late.v = property(lambda self: self._v + 100)
print(Late().v)
