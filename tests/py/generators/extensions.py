# Behaviour of this interpreter that differs from CPython: pend_throw, the printed form of
# generators and coroutines, resuming a finished generator, iterating a coroutine.


def show(label, fn):
    try:
        print(label, fn())
    except Exception as e:
        print(label, type(e).__name__, e)


def counter(n):
    for i in range(n):
        try:
            yield i
        except ValueError as e:
            print("counter caught", e)


# pend_throw schedules an exception for the next resumption, whatever is sent then.
g = counter(5)
print(next(g))
print("pend_throw", g.pend_throw(ValueError("pending")))
print("pend_throw again", g.pend_throw(ValueError("replaced")))
print(g.send("ignored"))
print(next(g))

# None cancels a scheduled exception; the previous one is returned.
e = ValueError("cancelled")
g.pend_throw(e)
print("cancel returns it", g.pend_throw(None) is e)
print(next(g))

# Scheduled on a generator that has not started: raised at its first instruction.
g = counter(2)
g.pend_throw(KeyboardInterrupt())
try:
    next(g)
except KeyboardInterrupt:
    print("raised at start")
show("then finished", lambda: next(g))


def running():
    yield me.pend_throw(None)


me = running()
show("pend_throw while running", lambda: next(me))

# A finished generator answers every resumption as finished, even a throw.
g = counter(1)
print(list(g))
show("throw after end", lambda: g.throw(ValueError("late")))
show("send after end", lambda: g.send(1))
print("close after end", g.close())

# Printed forms name the function.
print(repr(counter(1)).startswith("<generator object 'counter' at 0x"))


async def coro():
    return 1


c = coro()
print(repr(c).startswith("<coroutine object 'coro' at 0x"))
print(c.__await__() is c)
# A coroutine is its own iterator.
print(list(c))
