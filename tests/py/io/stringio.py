# In-memory streams: reading, writing, seeking, lines, closing and printing into them.
import io
import sys

b = io.BytesIO(b"abc")
print(b.read(2), b.read(), b.read())

b = io.BytesIO()
b.seek(3)
b.write(b"x")
print(b.getvalue(), b.tell())

b = io.BytesIO(b"abcdef")
b.seek(2)
print(b.write(b"XY"), b.tell(), b.getvalue(), b.read())
print(b.seek(-10, 2), b.seek(-1, 2), b.read(), b.seek(0, 1))

original = b"hello"
b = io.BytesIO(original)
print(b.read(1))
b.write(b"J")
print(b.getvalue(), original)

s = io.StringIO("h\u00e9llo w\u00f6rld")
print(s.read(2), s.read(3), s.read())

s = io.StringIO()
for word in ["alpha", "beta", "gamma"]:
    s.write(word)
    s.write("\n")
print(repr(s.getvalue()))
s.seek(0)
print(repr(s.readline()), repr(s.readline()), repr(s.readline()), repr(s.readline()))
s.seek(0)
print(s.readlines())
s.seek(0)
print([line.strip() for line in s])
print(list(io.BytesIO(b"a\nb")), list(io.BytesIO(b"")))

s = io.StringIO("one\ntwo")
print(repr(s.readline(2)), repr(s.readline()), repr(s.readline()))

s = io.StringIO()
print("x", 1, [2, 3], sep="|", end="!\n", file=s)
print(file=s)
print("flushed", file=s, flush=True)
print(repr(s.getvalue()))

with io.StringIO("ctx") as s:
    print(s.read())
for op in (s.read, s.getvalue, lambda: s.write("x"), lambda: s.seek(0), s.tell):
    try:
        op()
    except ValueError:
        print("ValueError")
s.close()

big = io.StringIO()
for i in range(2000):
    big.write("%d," % i)
print(len(big.getvalue()), big.getvalue()[-10:])


class Collector:
    def __init__(self):
        self.parts = []

    def write(self, text):
        self.parts.append(text)


c = Collector()
print("a", "b", 3, file=c)
print("".join(c.parts) == "a b 3\n")

print(sys.stdout.write("direct\n"))
sys.stdout.flush()
print("end", flush=True)
