# The generator protocol: iteration, send, return values, throw and close.


def show(label, fn):
    try:
        print(label, fn())
    except Exception as e:
        print(label, type(e).__name__, e)


def counter(n):
    for i in range(n):
        got = yield i
        if got is not None:
            print("got", got)
    return "done"


# Iteration and send.
g = counter(4)
print(next(g), g.send("a"), next(g))
print(list(g))
show("exhausted", lambda: next(g))
show("exhausted again", lambda: next(g))

# A just-started generator accepts only None.
g = counter(2)
show("send 1 first", lambda: g.send(1))
print("send None first", g.send(None))

# The return value travels in StopIteration; a for loop just ends.
def returner():
    yield 1
    return 5


g = returner()
next(g)
try:
    g.send(None)
except StopIteration as e:
    print("StopIteration value", e.value)
for v in returner():
    print("loop", v)
print("loop ended")


def bare_return():
    yield 1


g = bare_return()
next(g)
try:
    next(g)
except StopIteration as e:
    print("bare value", e.value, e.args)

# StopIteration raised inside a generator becomes RuntimeError.
def raises_stop():
    yield 1
    raise StopIteration


show("raise StopIteration", lambda: list(raises_stop()))

# Re-entering a running generator.
def reenter():
    yield next(me)


me = reenter()
show("reenter", lambda: next(me))

# throw: an instance, a class, a class with a value; caught or not.
def catcher():
    while True:
        try:
            yield "ready"
        except ValueError as e:
            print("caught", type(e).__name__, e.args)


g = catcher()
next(g)
print(g.throw(ValueError("inst")))
print(g.throw(ValueError))
print(g.throw(ValueError, ValueError("second")))
show("uncaught throw", lambda: g.throw(IndexError("k")))
show("after uncaught throw", lambda: next(g))

# Throwing into a generator that has not started finishes it.
g = counter(3)
show("throw before start", lambda: g.throw(ValueError("early")))
show("next after", lambda: next(g))

# A thrown exception handled by a return ends with StopIteration.
def handler_returns():
    try:
        yield 1
    except ValueError:
        return "handled"


g = handler_returns()
next(g)
try:
    g.throw(ValueError)
except StopIteration as e:
    print("throw then return", e.value)

# close: finally runs; GeneratorExit may be caught; yielding again is an error.
def with_finally():
    try:
        yield 1
        yield 2
    finally:
        print("finally ran")


g = with_finally()
next(g)
print("close", g.close())
print("close again", g.close())
print("close unstarted", with_finally().close())


def ignores_exit():
    try:
        yield 1
    except GeneratorExit:
        yield 2


g = ignores_exit()
next(g)
show("ignored exit", lambda: g.close())


def swallows_exit():
    try:
        yield 1
    except GeneratorExit:
        print("exit seen")
        return "ignored value"


g = swallows_exit()
next(g)
print("swallowed", g.close())


def raises_in_close():
    try:
        yield 1
    finally:
        raise IndexError("from finally")


g = raises_in_close()
next(g)
show("close raising", lambda: g.close())

# Generator expressions and pipelines.
squares = (x * x for x in range(6))
evens = (x for x in squares if x % 2 == 0)
print(sum(evens), list(evens))
print(list(zip(counter(3), "abc")))

# Closures and generator methods.
def make_gen(step):
    def gen(n):
        for i in range(n):
            yield i * step
    return gen


print(list(make_gen(3)(4)))


class Tree:
    def __init__(self, value, *children):
        self.value = value
        self.children = children

    def walk(self):
        yield self.value
        for child in self.children:
            yield from child.walk()


print(list(Tree(1, Tree(2, Tree(3)), Tree(4)).walk()))
print(counter.__name__)
