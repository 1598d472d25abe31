# item reads, stores and deletes by index on lists and tuples, at the bounds and past them, with
# index kinds other than small ints and with subclasses that answer on their own

lst = [10, 20, 30, 40]
tup = (1, 2, 3)
print([lst[i] for i in (0, 3, -1, -4)], [tup[i] for i in (0, 2, -1, -3)], lst[True], tup[False])
for seq in (lst, tup, []):
    for i in (4, -5, 3, -4):
        try:
            seq[i]
        except IndexError as e:
            print("IndexError", type(seq).__name__, i > 0)
lst[0] = 11
lst[-1] = 44
lst[True] = 22
print(lst)
for i in (4, -5):
    try:
        lst[i] = 0
    except IndexError:
        print("IndexError on store", i)
try:
    tup[0] = 5
except TypeError:
    print("TypeError on tuple store")
del lst[-1]
del lst[0]
print(lst)
try:
    del lst[5]
except IndexError:
    print("IndexError on delete")


class Answering(list):
    def __getitem__(self, i):
        return "item%d" % i

    def __setitem__(self, i, v):
        self.log.append((i, v))


s = Answering([5, 6, 7])
s.log = []
s[1] = 50
print(s[1], s[3], list(s), s.log)


class Pair(tuple):
    def __getitem__(self, i):
        return "pair%d" % i


print(Pair((1, 2))[0], [x for x in Pair((1, 2))])
acc = 0
grid = [[r * 10 + c for c in range(4)] for r in range(4)]
for r in range(4):
    for c in range(4):
        grid[r][c] += grid[c][r]
        acc += grid[r][-c - 1]
print(acc, grid[3])
