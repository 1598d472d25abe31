# multiple inheritance without diamonds (where depth-first and C3 agree), super() in both forms,
# class and static methods, class attributes and isinstance/issubclass over hierarchies


class D:
    tag = "D"

    def who(self):
        return "D.who"

    def only_d(self):
        return "only_d"


class A(D):
    def who(self):
        return "A.who>" + super().who()


class B:
    tag = "B"

    def who(self):
        return "B.who"

    def only_b(self):
        return "only_b"


class C(A, B):
    pass


c = C()
print(c.who(), c.tag, c.only_d(), c.only_b(), C.tag, C.__name__, C.__bases__ == (A, B), A.__bases__ == (D,))
print(isinstance(c, D), isinstance(c, B), issubclass(C, D), issubclass(C, (int, B)), issubclass(D, C), issubclass(C, C))
print(D.__bases__ == (object,), isinstance(c, (int, str)), type(c) is C, type(c).__name__)


class Base:
    count = 0

    def __init__(self, name):
        self.name = name
        Base.count += 1

    def describe(self):
        return "Base(%s)" % self.name

    @classmethod
    def make(cls, name):
        return cls(name)

    @staticmethod
    def helper(x):
        return x * 2


class Mid(Base):
    def __init__(self, name, extra):
        super().__init__(name)
        self.extra = extra

    def describe(self):
        return "Mid[" + super(Mid, self).describe() + "," + str(self.extra) + "]"


class Leaf(Mid):
    def __init__(self):
        super(Leaf, self).__init__("leaf", 7)

    def describe(self):
        return "Leaf{" + super().describe() + "}"


leaf = Leaf()
print(leaf.describe(), leaf.name, leaf.extra, Base.count, Leaf.helper(4), leaf.helper(5), Base.make("b").describe())
print(Mid("m", 1).describe(), Base.count)
print(Base.describe(leaf), Mid.describe(leaf))


class Counter:
    instances = []

    def __init__(self):
        Counter.instances.append(self)
        self.n = len(Counter.instances)


Counter()
Counter()
print([i.n for i in Counter.instances], Counter.instances[0].instances is Counter.instances)


# attributes: instance shadows class, deletion reveals the class attribute again
class Attrs:
    x = "class"


o = Attrs()
print(o.x)
o.x = "inst"
print(o.x, Attrs.x)
del o.x
print(o.x)
Attrs.y = 5
print(o.y, hasattr(o, "z"), sorted(k for k in o.__dict__))
o.z = 1
print(o.__dict__)


# super in a classmethod and in a method defined in a grandparent
class G:
    def hello(self):
        return "G"

    @classmethod
    def kind(cls):
        return "G-kind of " + cls.__name__


class H(G):
    @classmethod
    def kind(cls):
        return "H>" + super().kind()


class I(H):
    def hello(self):
        return "I>" + super().hello()


print(I().hello(), I.kind(), H.kind())
