# list.sort and sorted with key and reverse on 10,000 distinct pseudo-random items (31-bit LCG);
# the keys are distinct, so the unstable sort must give exactly the reference order

state = 2024


def lcg():
    global state
    state = (state * 1103515245 + 12345) & 0x7FFFFFFF
    return state


N = 10000
seen = set()
items = []
while len(items) < N:
    v = lcg() % 1000000 - 500000
    if v not in seen:
        seen.add(v)
        items.append(v)
del seen


def digest(seq):
    # order-sensitive, and small-int arithmetic only (no allocation per item)
    h = 0
    for i in range(len(seq)):
        h = (h * 31 + seq[i] + i) % 16777213
    return h


def report(tag, seq):
    print(tag, len(seq), seq[:8], seq[-8:], digest(seq))


a = list(items)
a.sort()
report("plain", a)
ok = all(a[i] < a[i + 1] for i in range(N - 1))
print("ascending", ok)

b = list(items)
b.sort(reverse=True)
report("reverse", b)

# key that is a permutation of the value: order differs from the plain one
c = list(items)
c.sort(key=lambda x: (x % 1009) * 1000 + x // 1009 + 500)
report("key", c)

d = list(items)
d.sort(key=lambda x: -x, reverse=True)
report("key reverse", d)
print("key reverse equals plain", d == a)

e = sorted(items, key=lambda x: abs(x) * 2 + (x < 0))
report("abs key", e)

strings = ["%07d" % ((v + 500000) * 37 % 1000003) for v in items[:500]]
report("strings", [int(s) for s in sorted(strings, reverse=True)])

pairs = [(v % 100, v) for v in items[:600]]
report("tuples", [p[1] for p in sorted(pairs)])

print("input unchanged", digest(items), items[:5])
already = list(range(2000))
already.sort()
desc = list(range(2000, 0, -1))
desc.sort()
print(already == list(range(2000)), desc == list(range(1, 2001)))
