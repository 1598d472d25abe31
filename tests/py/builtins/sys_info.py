# the fixed values of the sys module and the rules for its attributes
import sys

print(sys.version)
print(sys.version_info)
print(sys.implementation)
print(sys.maxsize)
print(repr(sys.version), type(sys.version_info).__name__, sys.version_info[0], sys.version_info == (3, 4, 0))
impl = sys.implementation
print(impl.name, impl.version, impl._machine, impl._qnc, impl._build, len(impl), impl[0], impl[1][3] == "")
print(impl._qnc & 0xFF, (impl._qnc >> 8) & 3, impl._qnc >> 10)
print(type(sys.maxsize).__name__, sys.maxsize == 2 ** 31 - 1, sys.maxsize + 1, -sys.maxsize - 1, sys.maxsize.bit_length())
print(sys.byteorder, sys.__name__, type(sys.argv).__name__, type(sys.modules).__name__)
print(sys.stdout, sys.stderr, sys.stdin)


def check(label, f):
    try:
        r = f()
    except BaseException as e:
        print(label, "->", type(e).__name__, e, e.args)
    else:
        print(label, "=", repr(r))


def set_version():
    sys.version = "x"


def set_new():
    sys.nope = 1


def path_roundtrip():
    saved = sys.path
    sys.path = ["/x"]
    got = sys.path
    del sys.path
    try:
        sys.path
        gone = False
    except AttributeError:
        gone = True
    sys.path = saved
    return got, gone, sys.path is saved


check("sys.version = 'x'", set_version)
check("sys.nope = 1", set_new)
check("path round trip", path_roundtrip)
check("sys.exit(3)", lambda: sys.exit(3))
check("sys.exit()", lambda: sys.exit())
check("sys.exit('msg')", lambda: sys.exit("msg"))
