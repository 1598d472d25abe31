# find/rfind/index/rindex/count/startswith/endswith on str (character positions) and bytes (byte positions)

E = "\u00e9"
S = "abcab" + E + "ab" + E
B = b"abcab\xc3\xa9ab"

# (receiver, sub, optional start/end)
CASES = [
    ("abc", "", ()), ("abc", "c", ()), ("abc", "x", ()), ("abc", "abcd", ()),
    ("", "", ()), ("", "a", ()), ("aaa", "a", (1,)), ("aaa", "a", (1, 2)),
    ("abcabc", "bc", (2,)), ("abcabc", "bc", (-3,)), ("abcabc", "bc", (-100, 100)),
    ("abcabc", "bc", (None, 3)), ("abcabc", "bc", (None, None)), ("abcabc", "bc", (4, 2)),
    ("abcabc", "", (2, 2)), ("abcabc", "", (5, 1)),
    (S, E, ()), (S, "ab", (4,)), (S, E + "a", ()), (S, "b", (-3, -1)), (S, "", (-2,)),
    (B, b"ab", ()), (B, b"\xa9", ()), (B, b"ab", (3, 7)), (B, b"", (-2,)), (B, b"\xc3\xa9ab", (-5,)),
]

for hay, sub, extra in CASES:
    row = [hay.find(sub, *extra), hay.rfind(sub, *extra), hay.count(sub, *extra)]
    for meth in (hay.index, hay.rindex):
        try:
            row.append(meth(sub, *extra))
        except ValueError as e:
            row.append("ValueError: " + str(e))
    print(repr(hay), repr(sub), extra, row)

# count: non-overlapping, empty needle counts positions between elements
for hay, sub in [("aaaa", "aa"), ("aaaaa", "aa"), ("abc", ""), (E + E, ""), (b"\xc3\xa9", b""),
                 ("ababab", "aba"), (E * 3, E), ("", ""), (b"", b"")]:
    print(repr(hay), repr(sub), hay.count(sub))

# startswith / endswith with tuples and ranges
for args in [("ab",), (("x", "ab"),), (("x", "y"),), ((),), ("b", 1), ("b", 1, 1), ("b", 1, 2),
             ("c", -1), ("abc", 0, 2), ("", 3), ("a", None, None), ("ab", -100)]:
    print("startswith", args, "abc".startswith(*args), "endswith", "abc".endswith(*args))
for args in [("b", 0, 2), ("bc",), ("c", 0, -1), (("a", "c"),), ("", 0, 0), ("abcd",)]:
    print("endswith", args, "abc".endswith(*args))
print(S.startswith(E, 5), S.endswith(E), S.endswith(E, 0, 6), S.startswith("ab", 6))
print(B.startswith(b"ab"), B.endswith(b"\xa9ab"), B.startswith((b"q", b"abc")), B.endswith(b"a", 0, 4))

# in operator
print("b" in "abc", "" in "", "ac" in "abc", E in S, b"\xa9" in B, b"" in b"x")
