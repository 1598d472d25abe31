def f(a, b):
    pass

def g(a, *, k):
    pass

cases = [
    lambda: f(1),
    lambda: f(1, 2, 3),
    lambda: f(1, b=2, a=3),
    lambda: f(1, c=2),
    lambda: g(1),
]
for case in cases:
    try:
        case()
    except TypeError as e:
        print(e)
