# async def and await on the generator machinery, driven by send.


class Suspend:
    """An awaitable that suspends once, passing a request out and a reply in."""

    def __init__(self, request):
        self.request = request

    def __await__(self):
        reply = yield self.request
        return reply


async def fetch(name):
    value = await Suspend("need " + name)
    return name + "=" + str(value)


async def main():
    a = await fetch("a")
    b = await fetch("b")
    try:
        await Suspend("fail")
    except ValueError as e:
        print("main caught", e)
    return [a, b]


def run(coro, replies):
    """A minimal event loop: answers every request with the next reply."""
    request = coro.send(None)
    while True:
        print("request:", request)
        reply = replies.pop(0)
        try:
            if isinstance(reply, Exception):
                request = coro.throw(reply)
            else:
                request = coro.send(reply)
        except StopIteration as e:
            return e.value


print(run(main(), [1, 2, ValueError("bad reply")]))


async def nothing():
    return 7


c = nothing()
try:
    c.send(None)
except StopIteration as e:
    print("returned", e.value)

# await on a coroutine object and its __await__.
async def outer():
    return await nothing() + await nothing()


try:
    outer().send(None)
except StopIteration as e:
    print("outer", e.value)

# Closing a suspended coroutine runs its finally block.
async def guarded():
    try:
        await Suspend("waiting")
    finally:
        print("guarded cleanup")


c = guarded()
print(c.send(None))
c.close()
print("closed")


# async with and async for through the same protocol.
class Manager:
    async def __aenter__(self):
        print("enter")
        return self

    async def __aexit__(self, exc_type, exc, tb):
        print("exit", exc_type.__name__ if exc_type else None)
        return True


class Countdown:
    def __init__(self, n):
        self.n = n

    def __aiter__(self):
        return self

    async def __anext__(self):
        if self.n == 0:
            raise StopAsyncIteration
        self.n -= 1
        return self.n


async def uses_both():
    async with Manager() as m:
        print("body", type(m).__name__)
        raise KeyError("suppressed")
    async for i in Countdown(3):
        print("count", i)
    return "finished"


try:
    uses_both().send(None)
except StopIteration as e:
    print(e.value)
