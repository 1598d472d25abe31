# json: serialising and parsing data that both interpreters treat alike.
import io
import json

print(json.dumps({"a": [1, 2.5, None, True, False]}))
print(json.dumps([1, 2, [3, [4]]], separators=(",", ":")))
print(json.dumps({"k": {"n": []}}, separators=(", ", " = ")))
print(json.dumps((1,)), json.dumps(()), json.dumps({}), json.dumps([]))
print(json.dumps("q\"\\\n\t\x01"))
print(json.dumps(12345678901234567890), json.dumps(-7), json.dumps(0.5))
print(json.dumps({1: 2}), json.dumps({None: 0}))
try:
    json.dumps({1, 2})
except TypeError:
    print("TypeError")

print(json.loads('[1, 2, {"x": -3e2}]'))
print(json.loads('"\\u00e9"') == "\u00e9", json.loads('"\\ud83d\\ude00"') == "\U0001F600")
print(json.loads("123"), json.loads(" -0.5 "), json.loads("1E2"))
print(json.loads("123456789012345678901234567890"))
print(json.loads("[true, false, null]"))
print(json.loads('"\\b\\f\\n\\r\\t\\/\\\\\\""') == "\b\f\n\r\t/\\\"")
print(json.loads(b'{"b": [1]}'))
for bad in ["1 2", "", "[1, 2", '"open', "tru", "[x]", "[] x"]:
    try:
        json.loads(bad)
        print("accepted", repr(bad))
    except ValueError:
        print("ValueError", repr(bad))

data = {"list": [1, -2, 3.5, "x\ny", [True, None]], "obj": {"k": {"deep": ["\u20ac"]}}, "e": {}, "n": []}
text = json.dumps(data)
print(json.loads(text) == data)
print(json.loads(json.dumps(data, separators=(",", ":"))) == data)
records = [{"id": i, "tags": ["t%d" % j for j in range(i % 4)], "ok": i % 2 == 0} for i in range(50)]
print(json.loads(json.dumps(records)) == records)

s = io.StringIO()
print(json.dump({"k": [1, "v"]}, s, separators=(",", ":")), s.getvalue())
s.seek(0)
print(json.load(s))
print(json.load(io.BytesIO(b"[1, [2, {\"z\": 3}]]")))


class Writer:
    def __init__(self):
        self.parts = []

    def write(self, text):
        self.parts.append(text)


w = Writer()
json.dump([1, "a", {"k": None}], w)
print("".join(w.parts))
