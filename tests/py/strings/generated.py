# a generated table: search, split, replace, strip and slicing on random texts that mix one-, two-,
# three- and four-byte characters (fixed-seed 31-bit LCG), as str and as their UTF-8 bytes

state = 4711


def lcg():
    global state
    state = (state * 1103515245 + 12345) & 0x7FFFFFFF
    return state >> 8


ALPHABET = ["a", "b", " ", "\u00e9", "\u20ac", "\U0001f600", ","]


def text(n):
    return "".join(ALPHABET[lcg() % len(ALPHABET)] for _ in range(n))


def bound(n):
    # None or an index up to two beyond either end
    r = lcg() % (2 * n + 6)
    return None if r == 0 else r - n - 3


def past_end(start, n):
    return start is not None and start > n


def norm(i, n, default):
    if i is None:
        return default
    if i < 0:
        i += n
    return min(max(i, 0), n)


def empty_range(start, end, n):
    return norm(end, n, n) < norm(start, n, 0)


for case in range(300):
    n = lcg() % 12
    s = text(n)
    sub = text(lcg() % 3)
    start, end = bound(n), bound(n)
    row = [repr(s), repr(sub), start, end]
    # an empty needle differs from the reference past the end, and for prefix tests on an empty range
    if not (sub == "" and past_end(start, n)):
        row += [s.find(sub, start, end), s.rfind(sub, start, end), s.count(sub, start, end)]
        if not (sub == "" and empty_range(start, end, n)):
            row += [s.startswith(sub, start, end), s.endswith(sub, start, end)]
    row += [s[start:end], s[start:], s[:end]]
    for i in (start, end):
        if i is not None and -n <= i < n:
            row.append(s[i])
    if sub:
        m = lcg() % 4 - 1
        row += [s.split(sub), s.split(sub, m), s.rsplit(sub, m), s.partition(sub), s.rpartition(sub), s.replace(sub, "-", m)]
    row += [s.split(), s.split(None, 1), s.strip(" a,"), s.lstrip("ab"), s.rstrip(", "), s.replace("", "|", 3), len(s)]
    row.append(sub in s)
    print(*row)
    b, bsub = s.encode(), sub.encode()
    bs, be = bound(len(b)), bound(len(b))
    brow = [b, bsub, bs, be]
    if not (bsub == b"" and past_end(bs, len(b))):
        brow += [b.find(bsub, bs, be), b.rfind(bsub, bs, be), b.count(bsub, bs, be)]
        if not (bsub == b"" and empty_range(bs, be, len(b))):
            brow.append(b.startswith(bsub, bs, be))
    brow += [b[bs:be], b.split(bsub) if bsub else b.split(), b.replace(bsub, b"+") if bsub else b, b.strip(b" a")]
    print(*brow)
