a, b = 1, 2
a, b = b, a
print(a, b)
x, *rest = [1, 2, 3, 4]
print(x, rest)
*init, last = (5, 6, 7)
print(init, last)
first, *mid, end = range(6)
print(first, mid, end)
(p, q), r = (1, 2), 3
print(p, q, r)
for i, (j, k) in [(0, (1, 2)), (3, (4, 5))]:
    print(i + j + k)
try:
    u, v = [1]
except ValueError as e:
    print(e)
try:
    u, v = [1, 2, 3]
except ValueError as e:
    print(e)
