# raising, catching, re-raising, finally and else
def risky(n):
    if n == 0:
        raise ValueError("zero")
    if n == 1:
        raise KeyError("one")
    return n

for n in range(3):
    try:
        r = risky(n)
    except ValueError as e:
        print("value", e)
    except (KeyError, IndexError) as e:
        print("lookup", repr(e))
    else:
        print("ok", r)
    finally:
        print("finally", n)

def reraise():
    try:
        risky(0)
    except ValueError:
        print("caught, re-raising")
        raise

try:
    reraise()
except Exception as e:
    print(type(e).__name__, e.args)

def ret_in_try():
    try:
        return "from try"
    finally:
        print("finally runs before return")

print(ret_in_try())

def finally_overrides():
    try:
        return 1
    finally:
        return 2

print(finally_overrides())

def loop_finally():
    out = []
    for i in range(4):
        try:
            if i == 1:
                continue
            if i == 3:
                break
            out.append(i)
        finally:
            out.append("f%d" % i)
    return out

print(loop_finally())

try:
    try:
        1 // 0
    except ZeroDivisionError as e:
        raise RuntimeError("wrapped") from e
except RuntimeError as e:
    print(e, type(e.__cause__).__name__)

try:
    raise IndexError
except LookupError as e:
    print("base class catches", type(e).__name__)

e = None
try:
    {}["missing"]
except KeyError as err:
    e = err
print(repr(e))
