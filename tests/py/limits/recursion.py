# Unbounded recursion raises RuntimeError instead of overflowing the machine stack, and the
# program goes on.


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


# After all that the stack is whole again.
print(recurse.__name__, sum(range(10)))
