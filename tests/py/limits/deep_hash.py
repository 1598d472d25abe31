# hashing containers nested deeper than the machine stack allows raises RuntimeError
import gc

gc.disable()  # no collections while nesting: quick under collector stress too
t = ()
for i in range(60000):
    t = (t,)
try:
    print("tuple hashed", hash(t) is not None)
except RuntimeError as e:
    print("tuple:", e)
try:
    print("stored", len({t: 1}))
except RuntimeError as e:
    print("dict key:", e)

# each frozenset hashes the one inside it when it is made
f = frozenset()
try:
    for i in range(40000):
        f = frozenset([f])
    print("frozensets nested", i + 1)
except RuntimeError as e:
    print("frozenset:", e)
gc.enable()
print(hash(((1, 2), (3,))) == hash(((1, 2), (3,))), frozenset([frozenset([1])]) == frozenset([frozenset([1])]))
