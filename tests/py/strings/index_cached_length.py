# indexing, slicing and len of long texts, ASCII and not, agree with a character-by-character walk
def check(s):
    chars = list(s)
    n = len(chars)
    assert len(s) == n and len(s) == n
    for i in list(range(-n - 2, n + 2, max(1, n // 37))) + [0, n - 1, -1, -n, n, -n - 1]:
        try:
            got = s[i]
        except IndexError as e:
            got = "IndexError: " + str(e)
        try:
            want = chars[i]
        except IndexError:
            want = "IndexError: string index out of range"
        assert got == want, (i, got, want)
    for a in (None, 0, 1, n // 2, n, n + 5, -1, -n, -n - 3):
        for b in (None, 0, 2, n // 3, n, n + 1, -2, -n, -n - 1):
            assert s[a:b] == "".join(chars[a:b]), (a, b)
    h = hash(s)
    assert hash(s) == h and s == "".join(chars) and len(s) == n
    return n

ascii_text = "".join(chr(97 + i % 26) for i in range(5000))
mixed_text = "".join("\u00e9" if i % 7 == 0 else chr(65 + i % 26) for i in range(3000))
print(check(ascii_text), check(mixed_text), check(ascii_text[10:4000]), check(mixed_text[-2000:]))
d = {}
for t in (ascii_text, mixed_text):
    d[t] = len(t)
print(d[ascii_text], d[mixed_text], ascii_text[4999], mixed_text[-1], ascii_text[-5000])
try:
    ascii_text[5000]
except IndexError as e:
    print(e)
try:
    mixed_text["1"]
except TypeError:
    print("TypeError")
