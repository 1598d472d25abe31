# yield from: values, sent values, thrown exceptions and close reach the innermost generator.


def inner():
    try:
        x = yield "inner 1"
        print("inner got", x)
        y = yield "inner 2"
        print("inner got", y)
    except ValueError as e:
        print("inner caught", e)
        yield "inner recovered"
    finally:
        print("inner finally")
    return "inner result"


def middle():
    r = yield from inner()
    print("middle got result", r)
    yield "middle after"
    return "middle result"


def outer():
    r = yield from middle()
    print("outer got result", r)


g = outer()
print(next(g))
print(g.send("A"))
print(g.send("B"))
try:
    next(g)
except StopIteration:
    print("outer done")

g = outer()
next(g)
print(g.throw(ValueError("thrown")))
print(next(g))

g = outer()
next(g)
g.close()
print("closed")

# Delegating to other iterables.
def chain(*iterables):
    for it in iterables:
        yield from it


print(list(chain([1, 2], (3,), range(4, 6), "ab", {7: 0})))

# The delegated generator's StopIteration value is the result of yield from.
def sub(n):
    for i in range(n):
        yield i
    return n * 10


def collect():
    total = 0
    for n in (1, 2, 3):
        total += yield from sub(n)
    return total


g = collect()
print(list(g))


def gather():
    r = yield from collect()
    yield r


print(list(gather()))

# An exception raised by the delegated generator passes through.
def failing():
    yield 1
    raise IndexError("inner failure")


def wrapper():
    try:
        yield from failing()
    except IndexError as e:
        print("wrapper caught", e)
        yield "wrapper recovered"


print(list(wrapper()))

# A delegate without throw: the exception is raised at the yield from.
class Plain:
    def __init__(self):
        self.n = 0

    def __iter__(self):
        return self

    def __next__(self):
        self.n += 1
        if self.n > 3:
            raise StopIteration
        return self.n


def over_plain():
    try:
        yield from Plain()
    except ValueError as e:
        print("plain delegate", e)
        yield "after plain"


g = over_plain()
print(next(g))
print(g.throw(ValueError("to plain")))
