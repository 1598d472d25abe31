# json behaviour that deliberately differs from CPython: the lenient parser, raw UTF-8 output,
# non-string keys and load stopping right after the value.
import io
import json

for text in ["[1 2]", '{"a" 1}', "[1}", "{1: 2}", ",:[,1,,:2,]", '"\\q"']:
    print(repr(json.loads(text)))
for text in ["1 2", "", "]", "{[1]: 2}", '"\\u00']:
    try:
        json.loads(text)
    except ValueError as e:
        print("ValueError:", e)
print(json.dumps({(1, 2): "\u00e9"}))
try:
    json.dumps({1, 2})
except TypeError as e:
    print("TypeError:", e)
try:
    json.dumps(1, separators=(",",))
except ValueError as e:
    print("ValueError:", e)
s = io.StringIO('{"a":1} trailing')
print(json.load(s), repr(s.read()))
s = io.BytesIO(b"[1][2]")
print(json.load(s), json.load(s))


# Objects without the stream protocol are read through their readinto method.
class Chunks:
    def __init__(self, data, chunk):
        self.data = data
        self.pos = 0
        self.chunk = chunk

    def readinto(self, buf):
        n = min(len(buf), self.chunk, len(self.data) - self.pos)
        buf[0:n] = self.data[self.pos:self.pos + n]
        self.pos += n
        return n


doc = json.dumps([{"i": i, "s": "x" * (i % 7)} for i in range(100)]).encode()
print(json.load(Chunks(doc, 5)) == json.loads(doc))
print(json.load(Chunks(b'{"a": [1, 2]} rest', 100)))


class NotYet:
    def readinto(self, buf):
        return None


try:
    json.load(NotYet())
except OSError as e:
    print("OSError", e.args[0])
