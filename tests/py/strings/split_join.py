# split, rsplit, splitlines, join, partition, rpartition on str and bytes

E = "\u00e9"

SPLITS = [
    ("a b  c ", ()), (" a b c", (None, 1)), ("a,b,", (",",)), ("a,,b,", (",",)), ("a,b,c", (",", 1)),
    ("a,b,c", (",", 0)), ("a,b,c", (",", -1)), ("a,b,c", (",", 5)), ("", ()), ("   ", ()),
    ("", (",",)), ("\t\n a \r\x0b\x0cb\n", ()), ("  a  b  c  ", (None, 1)), ("  a  b  c  ", (None, 0)),
    ("  a  b  ", (None, 2)), ("abcabc", ("bc",)), ("x" + E + "y" + E, (E,)), ("aaa", ("a",)),
    ("aaa", ("aa",)), ("a  b", (" ",)),
]
for text, args in SPLITS:
    print(repr(text), args, text.split(*args), text.encode().split(*[a.encode() if isinstance(a, str) else a for a in args]))

RSPLITS = [("a,b,c", (",", 1)), ("a,b,c", (",", 0)), ("a,b,c", (",", 5)), ("a,b,c", (",", -1)),
           ("a,b,c", (",",)), ("abcabc", ("bc", 1)), (",a,", (",", 1)), ("aaa", ("aa", 1)),
           (" a  b ", ()), ("a" + E + "b", (E, 1))]
for text, args in RSPLITS:
    print("rsplit", repr(text), args, text.rsplit(*args))
print(b"1::2::3".rsplit(b"::", 1), b" x y ".rsplit())

for text in ["a\r\nb\rc\n", "", "\n", "\n\n", "x", "x\r", "\r\n\r", "a\n\nb", "one\ntwo" + E]:
    print(repr(text), text.splitlines(), text.splitlines(True), text.splitlines(keepends=False))
print(b"a\r\nb\rc".splitlines(), b"a\r\nb\rc\n".splitlines(keepends=True))

print("-".join(["a", "b"]), "-".join(()), "".join(["x"]), ", ".join(("1", "2", "3")))
print("-".join("abc"), "-".join(iter(["p", "q"])), "-".join(k for k in "xy"), E.join(["a", "b"]))
print(b"-".join([b"a", b"bc"]), b"".join([]), b", ".join((b"1", b"2")))
d = {"k1": 1, "k2": 2}
print("+".join(sorted(d)))

for text, sep in [("ab", "x"), ("a=b=c", "="), ("=", "="), ("abab", "ab"), ("x" + E + "y", E)]:
    print(repr(text), repr(sep), text.partition(sep), text.rpartition(sep))
print(b"k=v=w".partition(b"="), b"k=v=w".rpartition(b"="), b"kv".partition(b"="), b"kv".rpartition(b"="))
