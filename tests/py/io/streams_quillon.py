# In-memory stream behaviour that deliberately differs from CPython: messages, seek errors,
# an integer argument as the initial room, and byte positions in StringIO.
import io

b = io.BytesIO(b"abc")
try:
    b.seek(-1)
except OSError as e:
    print("OSError", e.args[0])
b.close()
b.close()
try:
    b.read()
except ValueError as e:
    print("ValueError:", e)
b = io.BytesIO(100)
print(b.getvalue(), b.write(b"xy"), b.getvalue())
s = io.StringIO("h\u00e9llo")
print(s.read(2), s.tell())
print(io.StringIO(b"bytes").read())
print(io.BytesIO("text").read())
