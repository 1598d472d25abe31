# The collections module: namedtuple, OrderedDict and deque.
import collections
from collections import OrderedDict, deque, namedtuple

print(collections.__name__)

# Named tuples.
Point = namedtuple('Point', 'x y')
Space = namedtuple('Space', ['x', 'y', 'z'])
p = Point(1, y=2)
print(p, Space(1, 2, 3), Point(y='b', x='a'))
print(p.x, p.y, p[0], p[-1], len(p), list(p), p == (1, 2), p + (3,), tuple(p))
x, y = p
print(x, y, isinstance(p, tuple), sorted([Point(2, 1), Point(1, 5)]))
for bad in [lambda: Point(1), lambda: Point(1, 2, 3), lambda: Point(1, x=2), lambda: Point(1, z=2)]:
    try:
        bad()
    except TypeError:
        print('TypeError')
try:
    p.x = 5
except AttributeError:
    print('AttributeError')

# Ordered dictionaries keep insertion order.
d = OrderedDict()
for k in 'zyxabc':
    d[k] = ord(k)
print(list(d), list(d.values()))
d.move_to_end('z')
d.move_to_end('c', last=False)
print(list(d.items()))
print(d.popitem(), list(d))
del d['y']
d['y'] = 0
print(list(d), d == OrderedDict(d.items()), d == OrderedDict(reversed(list(d.items()))))
print(list(OrderedDict.fromkeys('cab', 1).items()), list(OrderedDict([(2, 'b'), (1, 'a')], c=3)))
try:
    OrderedDict().popitem()
except KeyError:
    print('KeyError')

# Bounded deques.
q = deque((), 3)
for i in range(5):
    q.append(i)
print(list(q), len(q), q[0], q[-1], bool(q), bool(deque((), 1)))
q.appendleft(10)
print(list(q))
q[1] = 'two'
print(list(q), q.pop(), q.popleft(), list(q))
q.extend(range(20, 25))
print(list(q), [v * 2 for v in q])
while q:
    q.popleft()
for method in (q.pop, q.popleft):
    try:
        method()
    except IndexError:
        print('IndexError')
print(list(deque('abcdef', 4)), list(deque([1, 2], 0)))
try:
    deque((), -1)
except ValueError:
    print('ValueError')
