d = {}
for i in range(20):
    d[i % 7] = d.get(i % 7, 0) + i
print(sorted(d.items()))
d2 = dict(a=1, b=2)
d2.update({"c": 3}, d=4)
print(sorted(d2), sorted(d2.values()), d2.pop("a"), d2.pop("zz", None), len(d2))
print(sorted(dict.fromkeys("abca")))
s = set(range(10))
t = {x for x in range(5, 15)}
print(sorted(s & t), sorted(s | t)[:3], sorted(s - t), sorted(s ^ t))
s.add(100)
s.discard(0)
print(len(s), 100 in s, 0 in s, {1, 2} <= {1, 2, 3}, frozenset([1, 2]) == {1, 2})
words = "the quick brown fox jumps over the lazy dog the end".split()
counts = {}
for w in words:
    counts[w] = counts.get(w, 0) + 1
print(sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:3])
