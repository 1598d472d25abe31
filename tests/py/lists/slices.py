# slices with every sign of start, stop and step on lists, tuples, ranges and str (step 1),
# slice objects and indices(), and slice assignment and deletion with step 1

L = list(range(10))
bounds = [None, 0, 3, -3, 9, -9, 15, -15]
steps = [None, 1, 2, 3, -1, -2, -4, 15, -15]
for step in steps:
    for start in bounds:
        row = []
        for stop in bounds:
            row.append(L[start:stop:step])
        print(step, start, row)

for n in (0, 1, 2, 5):
    seq = list(range(n))
    print(n, [seq[a:b:c] for a in (None, -1, 1) for b in (None, -1, 1) for c in (None, -1, 2, -2)])

T = tuple("abcdefg")
R = range(3, 30, 3)
S = "abcdefg"
for start, stop in [(None, None), (1, 4), (-3, None), (None, -2), (5, 2), (-100, 100), (2, -2), (6, 7), (7, 100)]:
    print(start, stop, T[start:stop], R[start:stop], list(R[start:stop]), S[start:stop], b"abcdefg"[start:stop])
for start, stop, step in [(None, None, -1), (None, None, 2), (5, 1, -2), (-1, -8, -3), (1, None, 3), (None, 2, -1)]:
    print(start, stop, step, R[start:stop:step], list(R[start:stop:step]))

for sl in [slice(5), slice(1, 10, 2), slice(None, None, -1), slice(-3, None), slice(2, -2, -1), slice(10, -10, -3),
           slice(None, None, 4), slice(-100, 100)]:
    print(sl, sl.start, sl.stop, sl.step, [sl.indices(k) for k in (0, 1, 3, 5, 12)], L[sl])

# slice assignment and deletion (step 1)
cases = [
    (slice(1, 3), [9]), (slice(1, 1), (7, 8)), (slice(0, 0), [1]), (slice(None), []), (slice(-2, None), [5, 6, 7]),
    (slice(3, 1), ["x"]), (slice(100, 200), [0]), (slice(-100, 1), []), (slice(None, None, 1), [4]), (slice(2, None), ()),
]
for sl, value in cases:
    a = [1, 2, 3, 4]
    a[sl] = value
    print("assign", sl, value, a)
for sl in [slice(0, 2), slice(None), slice(-1, None), slice(2, 1), slice(1, -1), slice(5, 9)]:
    a = [1, 2, 3, 4]
    del a[sl]
    print("delete", sl, a)

# a list as the source of its own slice assignment and extension
a = [1, 2, 3]
a[1:1] = a
print(a)
a = [1, 2, 3]
a[:] = a
print(a)
a = [1, 2, 3]
a[0:2] = a
print(a)
a = [1, 2, 3]
a.extend(a)
a += a
print(a, len(a))
big = list(range(50))
big[10:40] = []
big[5:5] = list(range(100, 120))
print(big, len(big))
del big[::1]
print(big)

# extended slices read from lists and tuples of every kind of element
m = [[i] for i in range(6)]
print(m[::-2], m[4:0:-2], m[-1::-5])
nested = list(range(20))[3:17][::2][::-1][1:-1]
print(nested)

# ranges whose length is near the 32-bit limit: indexing and slicing without overflow
R = range(-(2 ** 30), 2 ** 30 - 1)
print(R[-1], R[0], R[2 ** 30], bool(R), R[5:8], R[-3:], list(R[-3:]), R[::2 ** 29], -(2 ** 30) + 2 in R)
R2 = range(2 ** 30 - 1, -(2 ** 30), -1)
print(R2[-1], R2[1], R2[-3:], list(R2[:3]), R2[::-(2 ** 29)])
R3 = range(-(2 ** 30), 2 ** 30 - 1, 7)
print(len(R3), R3[-1], list(R3[-2:]), R3[-5::-2])
