# list and tuple methods, operators, comparisons and printing

a = []
for i in range(5):
    a.append(i * i)
print(a, len(a), a.count(4), a.index(9), a.index(16, 2), a.index(1, -5, 3), 4 in a, 5 not in a)
a.insert(0, "h")
a.insert(-1, "m")
a.insert(100, "end")
a.insert(-100, "start")
print(a)
print(a.pop(), a.pop(0), a.pop(-2), a.pop(1), a)
a.remove(4)
a.extend((7, 8))
a.extend(range(2))
a.extend("xy")
a.extend(iter([None]))
print(a)
b = a.copy()
b.reverse()
print(b, a == b[::-1], b is not a)
b.clear()
print(b, len(b), bool(b), bool(a))

x = [1, 2]
x += [3]
x *= 2
y = x * 0
print(x, y, [0] * 3, 2 * [None], [[]] * 2, x + [9], -1 * x)
print([1, 2] < [1, 2, 0], [1, 3] > [1, 2, 9], [] < [0], [1, 2] == [1, 2], [1, 2] != [2, 1], [1] <= [1], [2] >= [1, 5])
print((1, 2) < (1, 2, 0), [1, 2] == (1, 2), (1,), (), tuple([1, 2]), tuple("ab"), (1, 2) + (3,), (1,) * 3, 3 * ())
print((1, 2, 1).count(1), (1, 2, 1).index(2), hash((1, 2)) == hash((1, 2)), {(1, 2): "t"}[(1, 2)], (1, (2, 3)) < (1, (2, 4)))
t = (1, 2)
t += (3,)
print(t, t[1:], t[:-1], t[-1], len(t), t == (1, 2, 3), max(t), sum(t), list(reversed(t)))
print([[1, 2], [3]], [(1, "a"), "s", b"b", None, True, 1.5], repr([]), str([1]), [1, [2, [3, [4]]]])

nested = [[0] * 3 for _ in range(3)]
nested[1][2] = 5
print(nested, [row[2] for row in nested], list(zip(*nested)))
aliased = [[0] * 2] * 2
aliased[0][0] = 1
print(aliased)

z = list(range(5))
z[0] = "a"
z[-1] = "e"
del z[1]
del z[-2]
print(z, z * 2, list(enumerate(z)), sorted(map(str, z)))
