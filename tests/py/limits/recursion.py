# Unbounded recursion and deeply nested data raise RuntimeError instead of overflowing the
# machine stack, and the program goes on.


def attempt(label, fn):
    try:
        fn()
        print(label, "finished")
    except RuntimeError as e:
        print(label, "RuntimeError:", e)


def recurse(n):
    return recurse(n + 1) + 1


attempt("function", lambda: recurse(0))


class Node:
    def depth(self):
        return self.depth() + 1


attempt("method", lambda: Node().depth())


def nested_gen():
    yield from nested_gen()


attempt("yield from", lambda: next(nested_gen()))


def nest(wrap, n):
    x = wrap(None)
    for _ in range(n):
        x = wrap(x)
    return x


DEPTH = 30000


def deep_list():
    return nest(lambda x: [x], DEPTH)


def deep_dict():
    return nest(lambda x: {0: x}, DEPTH)


def deep_tuple():
    return nest(lambda x: (x,), DEPTH)


attempt("str list", lambda: str(deep_list()))
attempt("str dict", lambda: str(deep_dict()))
attempt("compare lists", lambda: deep_list() == deep_list())
attempt("order tuples", lambda: deep_tuple() < deep_tuple())
attempt("compare dicts", lambda: deep_dict() == deep_dict())
attempt("contains", lambda: deep_list() in [deep_list()])

# After all that the stack is whole again.
print(recurse.__name__, sum(range(10)))
