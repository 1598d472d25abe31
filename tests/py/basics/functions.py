# defaults, keywords, *args, **kwargs, keyword-only arguments
def f(a, b=2, *args, c, d=4, **kw):
    return (a, b, args, c, d, sorted(kw.items()))

print(f(1, c=3))
print(f(1, 5, 6, 7, c=8, e=9, f=10))
print(f(*[1, 2, 3], **{"c": 4, "z": 0}))

def g(x, y):
    return x - y

print(g(y=1, x=10))
args = (7, 2)
print(g(*args))

def h(*, key=None):
    return key

print(h(), h(key="k"))

def defaults(a, b=[]):
    b.append(a)
    return b

print(defaults(1), defaults(2))

def recurse(n):
    return 1 if n <= 1 else n * recurse(n - 1)

print(recurse(20))

lam = lambda x, y=3: x * y
print(lam(2), lam(2, 5))
