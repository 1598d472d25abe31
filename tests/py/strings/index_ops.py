# indexing by character, step-1 slicing, iteration, operators, construction and repr

E = "\u00e9"
S = "a" + E + "\u20ac" + "\U0001f600" + "z"

print(len(E), len(E.encode()), len(S), len(S.encode()), [len(c) for c in S], [len(c.encode()) for c in S])
for i in range(-len(S), len(S)):
    print(i, repr(S[i]), ord(S[i]))
for i in (len(S), -len(S) - 1, 100, -100):
    try:
        S[i]
    except IndexError as e:
        print(i, "IndexError", e)

print("abc"[1:10], repr("abc"[2:1]), "abc"[-2:], "abc"[:-1], "abc"[None:None], "abc"[::1], "abc"[-100:100])
print(S[1:3], S[-2:], S[:-3], repr(S[3:1]), S[1:None], S[2:2] == "")
B = b"a\xc3\xa9z"
print(B[1], B[-1], B[1:3], B[:-1], B[5:], B[-10:2], list(B), [c for c in "a" + E])
for i in (4, -5):
    try:
        B[i]
    except IndexError as e:
        print("IndexError", e)

# operators
print("ab" + "cd", "ab" * 3, 3 * "ab", repr("ab" * 0), repr("ab" * -2), b"ab" * 2, repr(b"x" * 0))
print("abc" < "abd", "ab" < "abc", "b" > "abc", "abc" <= "abc", "abc" >= "abd", "" < "a", E > "z")
print(b"abc" < b"abd", b"ab" < b"abc", b"\xff" > b"a", b"a" == b"a", b"a" != b"b", "a" == b"a")
print(b"ab" + b"cd", "a" in "abc", b"b" in b"abc")
x = "q"
x += "r"
x += ""
print(x, "" + "s", "s" + "")
for op in (lambda: "a" + 1, lambda: "a" + b"a", lambda: b"a" + "a", lambda: "a" * "b", lambda: 1 in "abc"):
    try:
        op()
    except TypeError:
        print("TypeError")

# construction and conversion
print(repr(str()), str(12), str(-1.5), str([1, "a"]), str(b"ab"), str(None), str("x"))
print(repr(bytes()), bytes(3), bytes([65, 66, 0]), bytes((255,)), bytes(b"xy"), bytes("hi", "utf-8"), bytes(range(3)))
print(str(b"ab", "utf-8"), b"ab".decode(), E.encode(), "ab".encode("utf-8"), b"\xc3\xa9".decode("utf-8") == E)
print(repr(bytes.fromhex("61 62")), bytes.fromhex(""), bytes.fromhex("DEadBEef"), bytes.fromhex(" 01  02 "))
print(b"ab".hex(), b"ab".hex(":"), repr(b"".hex()), b"\x00\xff\x10".hex("-"), b"\x01".hex(":"))
print(hash("abc") == hash("ab" + "c"), hash(b"abc") == hash(b"ab" + b"c"), bool(""), bool("a"), bool(b""))

# repr: quote choice and escapes that agree with CPython
for t in ["it's", 'say "hi"', "both ' and \"", "back\\slash", "tab\there\n\r", "\x00\x1f\x7f",
          "\x80\x9f\xa0", E, "\u20ac", "", "'", '"']:
    print(repr(t), repr(t.encode()))
print(repr(b"\xff"), repr(b"\x00\x7f\x80"), repr(b"'\""), str(b"q"))
