# strip family, center, replace, case mapping and classification (ASCII text; both str and bytes)

E = "\u00e9"

for text, args in [("  hi  ", ()), ("xxhixx", ("x",)), ("  ", ()), ("", ()), ("hi", ()), ("\t\n\r\x0b\x0chi\x0c", ()),
                   ("abcba", ("ab",)), ("abcba", ("",)), ("aaa", ("a",)), ("xy" + E + "yx", ("xy",))]:
    print(repr(text), args, repr(text.strip(*args)), repr(text.lstrip(*args)), repr(text.rstrip(*args)))
print(b"  hi ".strip(), b"xxhixx".lstrip(b"x"), b"xxhixx".rstrip(b"x"), b"\x00a\x00".strip(b"\x00"))

s = "hi"
print(s.strip() is s, s.lstrip("x") is s, s.rstrip() is s, s.replace("x", "y") is s, s.center(2) is s, s.center(1) is s)

for text, width in [("a", 4), ("abc", 3), ("abc", 0), ("", 3), ("ab", -1), ("x", 2)]:
    print(repr(text.center(width)), repr(text.encode().center(width)))

for text, args in [("aaa", ("a", "b", 2)), ("ab", ("", "-")), ("ab", ("", "-", 2)), ("aaa", ("a", "b", 0)),
                   ("aaa", ("a", "b", -1)), ("abc", ("x", "y")), ("abc", ("abcd", "")), ("aaaa", ("aa", "b")),
                   ("a" + E, ("", "-")), (E + E, (E, "e")), ("abcabc", ("bc", "")), ("", ("", "x")), ("xyz", ("xyz", "Q")),
                   ("aXbXc", ("X", "--", 1))]:
    print(repr(text), args, repr(text.replace(*args)))
print(b"ab".replace(b"", b"-"), b"\xc3\xa9".replace(b"", b"."), b"aaa".replace(b"a", b"bb", 2))

for text in ["Hello, World 42", "", "ABC", "abc", "123", " \t\n", "a1", "A1", "a B", "12a", "!!", "Ab", " a ", "\x0b\x0c\r"]:
    print(repr(text), repr(text.lower()), repr(text.upper()),
          [text.isspace(), text.isalpha(), text.isdigit(), text.isupper(), text.islower()],
          [f() for f in (text.encode().isspace, text.encode().isalpha, text.encode().isdigit,
                         text.encode().isupper, text.encode().islower)])
print(b"MiXeD 1".lower(), b"MiXeD 1".upper())
