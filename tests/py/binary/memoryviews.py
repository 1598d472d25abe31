# memoryview: views of bytes, bytearray and arrays, slicing, stores, cast and hex
from array import array

ba = bytearray(b'abcdef')
m = memoryview(ba)
print(len(m), m[0], m[-1], bytes(m), bytes(m[1:3]), bytes(m[4:]), bytes(m[3:1]))
m[0] = 65
m[1:3] = b'BC'
m[3:5] = bytearray(b'DE')
print(ba)
sub = m[2:5]
print(len(sub), sub[0], bytes(sub[1:]))
sub[0:2] = b'xy'
print(ba, list(sub))

# views of views keep the offset
v = memoryview(m[1:])
print(len(v), v[0], bytes(v[2:4]))

ro = memoryview(b'read only')
print(bytes(ro[5:]), ro[0], len(ro))

# typed views
a = array('h', [1, -2, 300])
mv = memoryview(a)
print(len(mv), mv[1], mv[2], list(mv[1:]))
mv[0] = -7
print(a)

# cast
raw = bytearray(8)
w = memoryview(raw).cast('I')
w[1] = 0x01020304
print(len(w), raw)
print(list(memoryview(b'\x01\x00\x02\x00').cast('H')))
print(list(memoryview(bytearray(6)).cast('h')), len(memoryview(bytes(16)).cast('d')))
half = memoryview(raw)[4:].cast('I')
print(len(half), half[0])

# comparison, iteration, hex, truth
print(memoryview(b'ab') == b'ab', memoryview(b'ab') == memoryview(bytearray(b'ab')), memoryview(b'a') == b'b')
print([x for x in memoryview(b'\x05\x06')], memoryview(b'\x01\xab').hex(), bool(memoryview(b'')))
