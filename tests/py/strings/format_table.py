# a generated table of both formatting languages over integers of every size and over texts,
# with random flags, fills, alignments, signs, widths, precisions and groupings (31-bit LCG)

state = 99


def lcg():
    global state
    state = (state * 1103515245 + 12345) & 0x7FFFFFFF
    return state >> 8


def pick(seq):
    return seq[lcg() % len(seq)]


def show(fmt, value, thunk):
    try:
        r = repr(thunk())
    except (ValueError, TypeError) as e:
        r = type(e).__name__
    print(fmt, repr(value), r)


INTS = [0, 1, -1, 7, -42, 255, 65535, -65536, 2 ** 31 - 1, -(2 ** 31), 2 ** 40 + 3, -(2 ** 64) - 5, 10 ** 20, True, False]
TEXTS = ["", "a", "abc", "hello world", "x" * 15]

for i in range(1500):
    flags = "".join(pick(["", "-", "+", " ", "#", "0"]) for _ in range(lcg() % 3))
    prec = pick(["", "", ".0", ".3", ".12", ".30"])
    if "0" in flags and prec and "-" not in flags:
        # zero fill with a precision follows the system's own rule (see differences.py)
        prec = ""
    fmt = "%" + flags + pick(["", "1", "5", "12", "25"]) + prec + pick("dixXo")
    v = pick(INTS)
    show(fmt, v, lambda: fmt % v)

for i in range(1500):
    fill = pick(["", "", "*", "0", " "])
    align = pick(["", "<", ">", "^", "="]) if fill == "" else pick(["<", ">", "^", "="])
    typ = pick(["", "d", "x", "X", "o", "b", "n"])
    group = pick(["", "", ",", "_"])
    if group and typ:
        # the reference accepts "," only in decimal and "_" in every base except "n"
        group = "" if typ == "n" else "_"
    spec = fill + align + pick(["", "+", "-", " "]) + pick(["", "#"]) + pick(["", "0"]) + pick(["", "1", "6", "20"]) + group + typ
    v = pick(INTS)
    show(spec, v, lambda: ("{:" + spec + "}").format(v))

for i in range(600):
    fill = pick(["", "*", "0"])
    align = pick(["<", ">", "^"]) if fill else pick(["", "<", ">", "^"])
    width, prec = pick(["", "1", "6", "20"]), pick(["", ".0", ".2", ".10"])
    spec = fill + align + width + prec + pick(["", "s"])
    fmt = "%" + pick(["", "-"]) + width + prec + pick("sr")
    v = pick(TEXTS)
    show(spec, v, lambda: ("{:" + spec + "}").format(v))
    show(fmt, v, lambda: fmt % v)
