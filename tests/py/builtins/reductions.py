# min, max, sum, all, any and sorted


class Loud:
    """Truth value with a trace, to show where all/any stop."""

    def __init__(self, v):
        self.v = v

    def __bool__(self):
        print("bool", self.v)
        return self.v


print(min([3, 1, 2]), max([3, 1, 2]), min(3, 1, 2), max(3, 1, 2), min("bca"), max("bca"), min((5,)), max([-1]))
print(min([], default=5), max((), default=None), min([2], default=9), max(iter([4, 7, 1])), min(range(3, 9)))
r = min(3, 1, 1.0)
print(r, type(r).__name__)
r = max(1, 2.0, 2)
print(r, type(r).__name__)
print(max("ab", "b", key=len), min("ab", "b", key=len), max(["aa", "b", "cc"], key=len), min([3, -4, 2], key=abs))
print(max([(1, "b"), (1, "a"), (0, "z")]), min([[2], [1, 5], [1]]), max([1, 5, 3], key=lambda x: -x))
print(max(2 ** 40, 2 ** 41, -2 ** 50), min(2 ** 40, 5), max("a", "B"), min(True, 2), max(False, 0))
print(min([1, 2], [1, 1]), max(b"a", b"ab"), max({3: 1, 7: 2}), min({5, 2, 9}))

print(sum([]), sum([], 10), sum([1, 2, 3]), sum([1, 2], 3), sum(range(101)), sum([[1], [2]], []), sum(((1,), (2,)), ()))
print(sum([2 ** 40, 2 ** 40]), sum([True, True, 1]), sum(x * x for x in range(5)), sum([0.5, 0.25]), sum([1, 0.5]))

print(all([]), any([]), all([1, 2]), all([1, 0]), any([0, 0]), any([0, 3]), all("abc"), any(""), all([[]]), any([[0]]))
print(all(iter([1, None])), any(x > 2 for x in range(5)), all(x < 10 for x in range(5)))
print(all([Loud(True), Loud(False), Loud(True)]))
print(any([Loud(False), Loud(True), Loud(False)]))

data = [5, 2, 8, 1, 9, 3]
print(sorted(data), sorted(data, reverse=True), sorted(data, key=lambda x: -x), sorted(data, key=lambda x: x % 3 * 10 + x))
print(sorted("hello"), sorted((3, 1, 2)), sorted([]), sorted([1]), sorted({"b": 1, "a": 2}), sorted(range(5, 0, -1)))
print(sorted(["bb", "a", "ccc"], key=len, reverse=True), sorted([-3, 2, -1], key=abs), sorted([2 ** 40, -2 ** 41, 0]))
print(sorted([(2, "a"), (1, "b"), (1, "a")]), sorted(["b", "A", "a", "B"]), sorted([3, 1, 2], reverse=False))
print(data, sorted(data) is data)
