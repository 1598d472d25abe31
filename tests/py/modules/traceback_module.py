# The traceback module: frames, limits, replaced tracebacks, chains and errors.
import sys
import traceback


def inner():
    raise ValueError('boom')


def middle():
    inner()


def outer():
    middle()


def caught(f):
    try:
        f()
    except Exception as e:
        return e


e = caught(outer)
for limit in (None, 0, 1, 2, -1, -2, 10, -10):
    print('-- limit', limit)
    traceback.print_exception(e, limit=limit)

print('-- value and tb given')
traceback.print_exception(e, e, e.__traceback__)
traceback.print_exception(None, e, e.__traceback__, 1)
print('-- tb None')
traceback.print_exception(e, e, None)
print('-- tb of another exception')
other = caught(middle)
traceback.print_exception(e, e, other.__traceback__, limit=-1)
print('own traceback kept:', traceback.format_exception(e) == traceback.format_exception(e, e, e.__traceback__))
print('-- subclass instance')


class AppError(Exception):
    pass


def app():
    raise AppError('app', 2)


traceback.print_exception(caught(app), limit=-1)
print('-- never raised')
traceback.print_exception(KeyError('k'))
traceback.print_exception(OSError(2, 'x'), file=sys.stdout)


def handling():
    try:
        inner()
    except ValueError:
        raise RuntimeError('while handling')


def direct_cause():
    try:
        inner()
    except ValueError as v:
        raise TypeError('caused') from v


for f in (handling, direct_cause):
    exc = caught(f)
    print('-- chain', f.__name__)
    traceback.print_exception(exc, limit=1)
    print('-- chain=False')
    traceback.print_exception(exc, limit=1, chain=False)
    print('context kept:', exc.__context__ is not None, type(exc.__cause__).__name__)

print('-- format_exception')
lines = traceback.format_exception(e, limit=-1)
print(type(lines).__name__, len(lines))
print(lines[0], end='')
print(traceback.format_exception(ValueError()))


def error(f, *args, **kwargs):
    try:
        f(*args, **kwargs)
    except Exception as x:
        print(type(x).__name__ + ':', x)


print('-- errors')
error(traceback.print_exception, 5)
error(traceback.print_exception, e, 'not an exception', None)
error(traceback.format_exception, ValueError)
error(traceback.print_exception, e, e, 'tb')
error(traceback.format_exception, e, file=sys.stdout)
error(traceback.print_exception, e, limit='1')
error(traceback.print_exception)
