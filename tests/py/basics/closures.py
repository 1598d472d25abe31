# closures, nonlocal, global
def counter():
    n = 0
    def inc(step=1):
        nonlocal n
        n += step
        return n
    return inc

c = counter()
c()
c(5)
print(c())

def make_adders():
    return [lambda x, i=i: x + i for i in range(3)]

print([a(10) for a in make_adders()])

def outer():
    x = 1
    def middle():
        def inner():
            return x + 1
        return inner()
    return middle()

print(outer())

G = 0
def set_global():
    global G
    G = 42

set_global()
print(G)

def late_binding():
    fs = []
    for i in range(3):
        fs.append(lambda: i)
    return [f() for f in fs]

print(late_binding())
