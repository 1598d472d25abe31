# math functions on a table of arguments, printed to five significant digits.
import math

inf = float('inf')
nan = float('nan')

ONE_ARG = [
    ('sqrt', [0.0, 0.25, 2, 3.5, 1e6, 1e30, inf]),
    ('exp', [-50.0, -1.5, 0, 0.5, 1, 10, 80, -inf, inf]),
    ('log', [1e-30, 0.1, 0.5, 1, 2, 10, 123.5, 1e30, 10**50, inf]),
    ('log2', [0.125, 1, 3, 1024, 2**200, 10.5, inf]),
    ('log10', [0.001, 1, 2, 1000, 10**60, 55.5, inf]),
    ('sin', [-3.0, -1.0, 0, 0.5, 1, 2, 3.0, 10, 100.25]),
    ('cos', [-3.0, -1.0, 0, 0.5, 1, 2, 3.14159, 10, 100.25]),
    ('tan', [-1.2, -0.5, 0, 0.5, 1, 1.5, 10]),
    ('asin', [-1, -0.5, 0, 0.3, 0.99, 1]),
    ('acos', [-1, -0.5, 0, 0.3, 0.99, 1]),
    ('atan', [-inf, -100, -1, 0, 0.5, 1, 1e10, inf]),
    ('sinh', [-5, -0.5, 0, 0.5, 1, 10, inf]),
    ('cosh', [-5, -0.5, 0, 0.5, 1, 10, -inf]),
    ('tanh', [-inf, -5, -0.5, 0, 0.5, 1, 20]),
    ('asinh', [-100, -1, 0, 0.5, 3, 1e10, inf]),
    ('acosh', [1, 1.5, 2, 10, 1e10, inf]),
    ('atanh', [-0.99, -0.5, 0, 0.25, 0.75]),
    ('fabs', [-inf, -3.5, -0.0, 0, 7, True]),
    ('degrees', [-6.25, 0, 1, 3.14159]),
    ('radians', [-720, 0, 1, 90, 180.5]),
]

TWO_ARGS = [
    ('pow', [(2, 10), (2, -3), (2.5, 1.5), (-2, 3), (-2, -2), (0, 0), (nan, 0), (1, nan),
             (10, -30), (0.5, inf), (2, -inf), (-inf, 3)]),
    ('atan2', [(1, 1), (1, -1), (-1, -1), (0, -1), (-0.0, -1), (5, 0), (inf, inf), (2, -inf)]),
    ('fmod', [(10, 3), (-10, 3), (10, -3), (5.5, 2), (5, inf), (-0.5, 0.25)]),
    ('copysign', [(1, -0.0), (-3, 2), (2.5, -inf), (0, -1)]),
    ('log', [(8, 2), (100, 10), (10**50, 10**25), (0.5, 4), (1, 3)]),
    ('hypot', [(3, 4), (-5, 12), (1e-30, 1e-30), (inf, nan), (0, 0)]),
    ('ldexp', [(1, 10), (0.75, -3), (-3, 4), (1, -100), (5, 10**30 * -1), (0.0, 10**30)]),
]


def show(x):
    if isinstance(x, float):
        return '%.5g' % x
    if isinstance(x, tuple):
        return '(' + ', '.join(show(i) for i in x) + ')'
    return repr(x)


for name, values in ONE_ARG:
    f = getattr(math, name)
    print(name, ' '.join(show(f(x)) for x in values))

for name, pairs in TWO_ARGS:
    f = getattr(math, name)
    print(name, ' '.join(show(f(x, y)) for x, y in pairs))

# Functions whose results are exact.
for name in ('floor', 'ceil', 'trunc'):
    f = getattr(math, name)
    print(name, [f(x) for x in (-2.5, -0.5, 0.0, 0.5, 2.5, 7, -7, 1e6, 10**30, True)])
print('modf', [show(math.modf(x)) for x in (2.5, -2.5, 0.0, 7, inf, -inf)])
print('frexp', [show(math.frexp(x)) for x in (8, 0.1, -3, 0, inf, -inf)])
print('isfinite', [math.isfinite(x) for x in (0, 1.5, inf, -inf, nan, 10**50)])
print('isinf', [math.isinf(x) for x in (0, 1.5, inf, -inf, nan, 10**50)])
print('isnan', [math.isnan(x) for x in (0, 1.5, inf, -inf, nan, 10**50)])
print('gcd', [math.gcd(*a) for a in [(), (0,), (-12,), (12, 18), (-12, 18), (0, 5), (0, 0), (2**40, 6),
                                     (3 * 2**70, 2**65 * 9), (True, 4), (-2**30, 0), (12, 18, 8), (7, 11, 13)]])
print('factorial', [math.factorial(n) for n in (0, 1, 5, 12, 13, 20, 25, True)])
print(math.factorial(100) == 93326215443944152681699238856266700490715968264381621468592963895217599993229915608941463976156518286253697920827223758251185210916864000000000000000000000000)
print('constants', show(math.pi), show(math.e), math.inf, -math.inf, math.isnan(math.nan))
