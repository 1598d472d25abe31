# list, tuple, range and slice errors, and the deliberate differences: extended slices of
# tuples and str, extended slice assignment, slice assignment only from a list or tuple


def check(label, f):
    try:
        r = f()
    except Exception as e:
        print(label, "->", type(e).__name__, e)
    else:
        print(label, "=", repr(r))


def assign(sl, value):
    a = [1, 2, 3, 4]
    a[sl] = value
    return a


def delete(sl):
    a = [1, 2, 3, 4]
    del a[sl]
    return a


def delete_index(i):
    a = [1, 2, 3]
    del a[i]
    return a


def store_index(i):
    a = [1, 2, 3]
    a[i] = 0
    return a


BIG, F, S, EMPTY = 2 ** 40, 1.0, "0", ()
CASES = [
    ("[1, 2, 3][::-1]", lambda: [1, 2, 3][::-1]),
    ("(1, 2, 3)[::-1]", lambda: (1, 2, 3)[::-1]),
    ("(1, 2, 3)[::2]", lambda: (1, 2, 3)[::2]),
    ("(1, 2, 3)[::1]", lambda: (1, 2, 3)[::1]),
    ("'abc'[::-1]", lambda: "abc"[::-1]),
    ("[1, 2][::0]", lambda: [1, 2][::0]),
    ("range(5)[::0]", lambda: range(5)[::0]),
    ("slice(1, 2, 0).indices(5)", lambda: slice(1, 2, 0).indices(5)),
    ("a[::2] = [0, 0]", lambda: assign(slice(None, None, 2), [0, 0])),
    ("a[::-1] = [0, 0, 0, 0]", lambda: assign(slice(None, None, -1), [0, 0, 0, 0])),
    ("del a[::2]", lambda: delete(slice(None, None, 2))),
    ("a[0:1] = 5", lambda: assign(slice(0, 1), 5)),
    ("a[0:2] = 'xy'", lambda: assign(slice(0, 2), "xy")),
    ("a[0:2] = range(2)", lambda: assign(slice(0, 2), range(2))),
    ("a[0:2] = {9}", lambda: assign(slice(0, 2), {9})),
    ("a[1:3] = (7,)", lambda: assign(slice(1, 3), (7,))),
    ("[1][5]", lambda: [1][5]),
    ("[1][-2]", lambda: [1][-2]),
    ("[1][F]", lambda: [1][F]),
    ("[1]['0']", lambda: [1][S]),
    ("(1,)[3]", lambda: (1,)[3]),
    ("(1,)[F]", lambda: (1,)[F]),
    ("range(3)[3]", lambda: range(3)[3]),
    ("range(3)[F]", lambda: range(3)[F]),
    ("del a[5]", lambda: delete_index(5)),
    ("a[-4] = 0", lambda: store_index(-4)),
    ("[].pop()", lambda: [].pop()),
    ("[1].pop(5)", lambda: [1].pop(5)),
    ("[1, 2].pop(-3)", lambda: [1, 2].pop(-3)),
    ("[1].remove(2)", lambda: [1].remove(2)),
    ("[1].index(2)", lambda: [1].index(2)),
    ("[1, 2, 1].index(1, 1)", lambda: [1, 2, 1].index(1, 1)),
    ("[1, 2, 1].index(2, 2)", lambda: [1, 2, 1].index(2, 2)),
    ("(1,).index(2)", lambda: (1,).index(2)),
    ("[3, 1].sort(key=5)", lambda: [3, 1].sort(key=5)),
    ("[3, 1].sort(lambda x: x)", lambda: [3, 1].sort(lambda x: x)),
    ("[3, 'a'].sort()", lambda: [3, "a"].sort()),
    ("[1] < (1,)", lambda: [1] < (1,)),
    ("[1] == (1,)", lambda: [1] == (1,)),
    ("[1] + (1,)", lambda: [1] + (1,)),
    ("[1] * 'a'", lambda: [1] * "a"),
    ("[1] * -3", lambda: [1] * -3),
    ("(1,) * 0 is ()", lambda: ((1,) * 0) is EMPTY),
    ("[0] * BIG", lambda: [0] * BIG),
    ("[0, 0] * 2 ** 30", lambda: [0, 0] * 2 ** 30),
    ("'ab' * 2 ** 30", lambda: "ab" * 2 ** 30),
    ("range(1, 2, 0)", lambda: range(1, 2, 0)),
    ("range(F)", lambda: range(F)),
    ("range()", lambda: range()),
    ("range(1, 2, 3, 4)", lambda: range(1, 2, 3, 4)),
    ("range(3) == range(3)", lambda: range(3) == range(3)),
    ("len(range(-2 ** 30, 2 ** 30 - 1))", lambda: len(range(-(2 ** 30), 2 ** 30 - 1))),
    ("len(range(2 ** 30 - 1, -2 ** 30, -1))", lambda: len(range(2 ** 30 - 1, -(2 ** 30), -1))),
    ("hash(slice(1))", lambda: hash(slice(1))),
    ("slice()", lambda: slice()),
    ("tuple(1)", lambda: tuple(1)),
    ("list(1)", lambda: list(1)),
    ("(1, 2).count()", lambda: (1, 2).count()),
    ("t[0] = 1", lambda: exec("t = (1,)\nt[0] = 1", {})),
]
for label, f in CASES:
    check(label, f)
