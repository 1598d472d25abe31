d = {"a": 1, "b": 2}
d["c"] = 3
del d["a"]
print(sorted(d.items()), len(d), "b" in d, "a" in d)
print(d.get("zz", 0), d.setdefault("x", 9), sorted(d))
l = [3, 1, 2]
l.append(4)
print(l, l[0], l[-1], len(l))
t = (1, "two", 3.5, None, True)
print(t, t[1])
s = "hello"
print(s + " world", len(s), s == "hello", "ell" in s)
print([1, 2] == [1, 2], (1, 2) == (1, 2), {} == {})
