# property with getter/setter/deleter, decorator and call forms, and descriptors


class Temp:
    def __init__(self):
        self._c = 0
        self.log = []

    @property
    def celsius(self):
        self.log.append("get")
        return self._c

    @celsius.setter
    def celsius(self, v):
        self.log.append("set %d" % v)
        self._c = v

    @celsius.deleter
    def celsius(self):
        self.log.append("del")
        self._c = None

    def _get_f(self):
        return self._c * 9 // 5 + 32

    def _set_f(self, f):
        self._c = (f - 32) * 5 // 9

    fahrenheit = property(_get_f, _set_f)
    read_only = property(lambda self: "ro")


t = Temp()
t.celsius = 100
print(t.celsius, t.fahrenheit)
t.fahrenheit = 32
print(t.celsius, t.read_only)
del t.celsius
print(t._c, t.log)
for action in (lambda: setattr(t, "read_only", 1), lambda: delattr(t, "read_only"), lambda: delattr(t, "fahrenheit")):
    try:
        action()
    except AttributeError:
        print("AttributeError")
print(type(Temp.celsius).__name__, isinstance(Temp.__dict__["fahrenheit"], property))


class Sub(Temp):
    @property
    def celsius(self):
        return "overridden"


print(Sub().celsius, Sub().fahrenheit)


class Desc:
    def __set_name__(self, owner, name):
        self.name = "_" + name
        print("set_name", owner.__name__, name)

    def __get__(self, obj, objtype=None):
        if obj is None:
            return "class access"
        return getattr(obj, self.name, "unset")

    def __set__(self, obj, value):
        setattr(obj, self.name, value * 10)


class Host:
    d = Desc()


h = Host()
print(h.d)
h.d = 4
print(h.d, h._d)


class Lazy:
    def __getattr__(self, name):
        return "computed " + name


lz = Lazy()
lz.real = 1
print(lz.real, lz.anything, getattr(lz, "other"), hasattr(lz, "x"))


class Guard:
    def __setattr__(self, name, value):
        print("setattr", name, value)
        object.__setattr__(self, name, value * 2)

    def __delattr__(self, name):
        print("delattr", name)
        object.__delattr__(self, name)


g = Guard()
g.a = 5
print(g.a)
del g.a
print(hasattr(g, "a"))
