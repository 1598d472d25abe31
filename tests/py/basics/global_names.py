# global and builtin names read again and again while the globals change under them: shadowing
# a builtin, deleting the shadow, clearing, popping and rebuilding the namespace, other
# namespaces through exec, and names defined late


def read_len():
    return len("abc")


def read_g():
    return g


results = []
for step in range(6):
    results.append(read_len())
    if step == 1:
        len = lambda s: 100  # shadows the builtin
    elif step == 3:
        del len
results.append(read_len())
print(results)

g = 1
print([read_g() for _ in range(3)])
g = 2
print(read_g())
del g
try:
    read_g()
except NameError:
    print("NameError after del")
globals()["g"] = 3
print(read_g())
globals().pop("g")
try:
    read_g()
except NameError:
    print("NameError after pop")
globals().update({"g": 4, "len": lambda s: -1})
print(read_g(), read_len())
globals().pop("len")
print(read_len())

# A global deleted and another one defined: the count of names is the same as before.
late_a = "a"
print(read_len())
del late_a
len = lambda s: "late"
print(read_len())
del len

# exec runs code in namespaces of its own; each sees its own globals first, then the builtins.
code = "out.append((len('xy'), abs(-3)))"
for ns in [{}, {"len": lambda s: 7}, {}, {"abs": lambda x: 8}, {"len": lambda s: 9, "abs": lambda x: 10}]:
    out = []
    ns["out"] = out
    for _ in range(2):
        exec(code, ns)
    print(out)

# Emptied by popitem and filled again, with a shadowing name among the same number of names.
out = []
ns = {"out": out}
exec(code, ns)
n = len(ns)
while ns:
    ns.popitem()
ns["len"] = lambda s: 11
ns["out"] = out
for i in range(n - 2):
    ns["pad%d" % i] = i
exec(code, ns)
print(out)



def rebuild():
    saved = dict(globals())
    globals().clear()
    try:
        read_len()
    except NameError:
        print("NameError after clear")
    globals().update(saved)


rebuild()
print(read_len(), read_g())
