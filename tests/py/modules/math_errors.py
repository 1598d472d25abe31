# The exceptions of the math functions: the type always, the message where it is the same text.
import math

inf = float('inf')
nan = float('nan')

CASES = [
    # Domain errors.
    ('sqrt', (-1,)), ('sqrt', (-inf,)), ('log', (0,)), ('log', (-1,)), ('log', (-10**50,)),
    ('log2', (0,)), ('log10', (-0.5,)), ('log', (2, 0)), ('log', (2, -1)),
    ('sin', (inf,)), ('cos', (-inf,)), ('tan', (inf,)), ('asin', (1.5,)), ('acos', (-2,)),
    ('acosh', (0.5,)), ('atanh', (1,)), ('atanh', (-1,)), ('atanh', (2,)),
    ('pow', (0, -1)), ('pow', (0.0, -2.5)), ('pow', (-8, 0.25)), ('pow', (-1, 0.5)),
    ('fmod', (1, 0)), ('fmod', (inf, 2)),
    # Range errors.
    ('exp', (1000,)), ('sinh', (1000,)), ('sinh', (-1000,)), ('cosh', (1000,)),
    ('pow', (10, 400)), ('pow', (-10, 401)), ('ldexp', (1, 2000)), ('ldexp', (1, 10**30)),
    # Division by a zero logarithm.
    ('log', (2, 1)),
    # Integer functions.
    ('factorial', (-1,)), ('factorial', (1.0,)), ('gcd', (1.0,)), ('gcd', (4, 'x')),
]

# Same type as CPython, different text.
TYPE_ONLY = [
    ('floor', (nan,)), ('floor', (inf,)), ('ceil', (-inf,)), ('trunc', (nan,)),
    ('sqrt', ('x',)), ('fabs', (None,)), ('ldexp', (1, 1.5)),
    ('sqrt', ()), ('atan2', (1,)), ('log', (1, 2, 3)),
]


def call(name, args):
    try:
        return repr(getattr(math, name)(*args))
    except Exception as e:
        return '%s: %s' % (type(e).__name__, e)


for name, args in CASES:
    print(name, args, call(name, args))

for name, args in TYPE_ONLY:
    print(name, args, call(name, args).split(':')[0])

# Results of NaN arguments are NaN, not errors.
for name in ('sqrt', 'exp', 'log', 'sin', 'acos', 'atanh', 'cosh'):
    print(name, math.isnan(getattr(math, name)(nan)))
print(math.isnan(math.pow(nan, 2)), math.isnan(math.fmod(nan, 1)), math.isnan(math.atan2(nan, 1)))

# Other objects convert through __float__.
class Half:
    def __float__(self):
        return 0.5

print(round(math.sqrt(Half()), 4), round(math.exp(Half()), 4))
