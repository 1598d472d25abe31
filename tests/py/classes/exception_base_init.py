# BaseException.__init__ called through a class, through super() and on a native exception
class BankError(Exception):
    pass


class Funds(BankError):
    def __init__(self, a, w):
        BankError.__init__(self, a, w)
        self.a = a


class Later(Exception):
    def __init__(self, x):
        self.x = x


class Twice(Exception):
    def __init__(self):
        super().__init__(1)
        Exception.__init__(self, 2, 3)


try:
    raise Funds("acct", 5)
except BankError as e:
    print(repr(e), e.args, e.a, str(e))
later = Later(4)
print(later.args, later.x)
print(Twice().args)
e = ValueError(1)
ValueError.__init__(e, 7, 8)
print(e.args, str(e))
for bad in (5, "text", [1]):
    try:
        Exception.__init__(bad)
    except TypeError:
        print("TypeError", type(bad).__name__)


class Plain(Exception):
    pass


print(Plain(1, 2).args, Plain().args)


# a built-in method taken from its type accepts instances of derived classes
class MyList(list):
    pass


m = MyList([3, 1])
list.append(m, 2)
list.sort(m)
print(m, len(m))
try:
    list.append((), 1)
except TypeError:
    print("TypeError tuple")
