# bytearray: construction, growth, slice stores, bytes methods, operators and printing
print(bytearray(), bytearray(3), bytearray(b'ab'), bytearray([1, 2, 255]), bytearray('h\xe9', 'utf-8'))
print(bytearray(range(3)), bytearray(bytearray(b'xy')), bytearray(memoryview(b'mv')))
print(bytearray(b'ab') + b'c', bytearray(b'a') + bytearray(b'b'), b'x' + bytearray(b'y'))
print(bytearray(b'ab') * 2, 2 * bytearray(b'-'), bytearray(b'ab') * -1)
print(repr(bytearray(b'q\'"\n\x00\x7f\x80')), str(bytearray(b'\\')))

b = bytearray()
for i in range(40):
    b.append(i + 60)
print(len(b), b[:5], b[-1])
b.extend(b'xyz')
b.extend([1, 2])
b.extend(b)
print(len(b), b[-3:], b[43:46])
b += b'!'
print(b[-2:])
b *= 2
print(len(b), b[:2], b[-1])

# indexing and slice stores of any size
b = bytearray(b'abcdef')
b[0] = 65
b[-1] = 0x46
print(b, b[1], b[-2])
b[1:3] = b'XYZW'
print(b)
b[0:4] = b''
print(b)
b[2:2] = bytearray(b'__')
print(b)
b[:] = memoryview(b'reset')
print(b)
b[10:] = b'tail'
print(b)
b[1:3] = b
print(b)

# bytes methods
b = bytearray(b' Hello World ')
print(b.strip(), b.upper(), b.lower(), b.split(), b.find(b'o'), b.rfind(b'o'), b.count(b'l'))
print(b.replace(b'l', b'L'), b.startswith(b' H'), b.endswith(b'x'), b.decode(), b.hex())
print(bytearray(b'a,b').split(b','), bytearray(b'-').join([b'a', bytearray(b'b')]), bytearray.fromhex('4142'))
print(b'lo' in bytearray(b'hello'), b'xx' in bytearray(b'hello'), bytearray(b'') in bytearray(b'a'))

# comparisons with any bytes-like object
print(bytearray(b'a') == b'a', bytearray(b'a') == bytearray(b'a'), bytearray(b'a') != b'b')
print(bytearray(b'ab') < b'b', bytearray(b'b') >= bytearray(b'ab'), bytearray(b'a') == None)
print(bytearray(b'\x80') > b'\x7f', bytearray(b'abc') <= b'abc')

# truth, length, iteration
print(bool(bytearray()), bool(bytearray(1)), len(bytearray(7)), list(bytearray(b'\x01\xff')))
print(bytes(bytearray(b'copy')), sum(bytearray(b'\x01\x02\x03')))
