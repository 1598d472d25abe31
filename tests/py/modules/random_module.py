# The random module: determinism after seed, ranges and errors (sequences differ by generator).
import random


def draws():
    return ([random.random() for _ in range(5)], [random.randrange(100) for _ in range(5)],
            [random.getrandbits(70) for _ in range(3)], random.choice('abcdefgh'), random.uniform(2, 3))


random.seed(1234)
first = draws()
random.seed(1234)
print('same after seed', draws() == first)
random.seed(1235)
print('other seed differs', draws() != first)
random.seed('text')
text_first = draws()
random.seed('text')
print('same after str seed', draws() == text_first)

random.seed(7)
print('random in [0, 1)', all(0 <= random.random() < 1 for _ in range(2000)))
print('uniform in [a, b]', all(-2.5 <= random.uniform(-2.5, 4) <= 4 for _ in range(500)))

RANGES = [(10,), (0, 1), (-5, 5), (5, -5, -1), (0, 100, 7), (100, 0, -7), (3, 4, 10), (-1000, 1000, 3)]
for args in RANGES:
    allowed = set(range(*args))
    got = set(random.randrange(*args) for _ in range(1500))
    # Every draw is a member; small ranges are covered completely.
    print(args, got <= allowed, got == allowed if len(allowed) <= 30 else len(got) > 400)
wide = [random.randrange(-2**31 + 1, 2**31 - 1) for _ in range(200)]
print('full word', all(-2**31 < v < 2**31 - 1 for v in wide), min(wide) < -2**29 and max(wide) > 2**29)

print('randint covers both ends', set(random.randint(1, 6) for _ in range(500)) == {1, 2, 3, 4, 5, 6})
print('randint one value', random.randint(-3, -3))
print('randint full word', -2**31 <= random.randint(-2**31 + 1, 2**31 - 1) <= 2**31 - 1)
print('choice', set(random.choice([1, 'b', None]) for _ in range(300)) == {1, 'b', None},
      random.choice(range(5, 6)), random.choice((9,)))

for k in (0, 1, 5, 30, 31, 32, 33, 64, 65, 200):
    values = [random.getrandbits(k) for _ in range(200)]
    print('getrandbits', k, all(0 <= v < 2 ** k for v in values), k < 8 or max(values) >= 2 ** (k - 3))

# Roughly uniform: each of six outcomes near a sixth of the draws.
counts = [0] * 6
for _ in range(6000):
    counts[random.randrange(6)] += 1
print('uniform counts', all(800 < c < 1200 for c in counts))

ERRORS = [
    (random.randrange, (0,)), (random.randrange, (5, 5)), (random.randrange, (5, 1)),
    (random.randrange, (1, 5, -1)), (random.randrange, (1, 5, 0)), (random.randint, (5, 3)),
    (random.getrandbits, (-1,)), (random.choice, ([],)), (random.choice, ('',)),
]
for f, args in ERRORS:
    try:
        f(*args)
        print(args, 'no error')
    except (ValueError, IndexError) as e:
        print(args, type(e).__name__, str(e).split(' (')[0])
