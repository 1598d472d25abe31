# array.array: every type code, construction, growth, slices, operators, iteration and printing
from array import array

values = [
    ('b', [-128, -1, 0, 127]),
    ('B', [0, 1, 128, 255]),
    ('h', [-32768, -2, 0, 32767]),
    ('H', [0, 258, 65535]),
    ('i', [-2147483648, -1, 0, 2147483647]),
    ('I', [0, 1, 2147483648, 4294967295]),
    ('l', [-2147483648, 7, 2147483647]),
    ('L', [0, 4294967295]),
    ('q', [-9223372036854775808, -1, 0, 1 << 40, 9223372036854775807]),
    ('Q', [0, 1 << 35, 18446744073709551615]),
    ('f', [0.0, -1.5, 0.25, 1024.0]),
    ('d', [0.0, -2.5, 0.125, 65536.0]),
]
for code, vals in values:
    a = array(code, vals)
    # 'l' and 'L' are 8 bytes wide on a 64-bit host
    print(code, list(a), bytes(a).hex() if code not in 'lL' else len(a))
    # raw bytes back into an array of the same code
    print(code, array(code, bytes(a)) == a if code not in 'fd' else list(array(code, bytes(a))))

# construction
print(array('i'), array('i', []), array('h', range(4)), array('B', b'ab'), array('b', bytearray(b'\xff')))
print(array('i', (x * x for x in range(5))))
print(array('h', b'\x01\x00\x02\x00'))

# growth by append and extend
a = array('i')
for i in range(20):
    a.append(i)
print(len(a), a[0], a[19], sum(a))
a.extend(array('i', [100, 200]))
a.extend([300])
a.extend(a)
print(len(a), a[-1], a[21], a[-2])
a += array('i', [7])
print(a[-1], len(a))

# indexing
a = array('h', [1, 2, 3])
a[0] = -5
a[-1] = 9
print(a, a[-2], a[1])

# slices: load, grow, shrink, same size
a = array('i', range(6))
print(a[1:3], a[:], a[4:], a[5:2])
a[1:3] = array('i', [10, 11, 12, 13])
print(a)
a[0:5] = array('i', [])
print(a)
a[1:2] = array('i', [42])
print(a)
a[len(a):] = array('i', [1, 2])
print(a)
a[0:0] = array('i', [-1])
print(a)

# operators
x = array('b', [1, 2])
y = array('b', [3])
print(x + y, x * 2, 3 * y, x * 0)
z = array('B', [1, 2])
z *= 3
print(z, len(z))
z *= 0
print(z, len(z), bool(z), bool(x))
print(array('B', [1, 2]) == array('B', [1, 2]), array('B', [1]) == array('B', [1, 0]))
print(array('B', [1, 2]) < array('B', [1, 3]), array('B', [2]) > array('B', [1, 255]))
print(array('H', [1, 256]) < array('H', [1, 1]), array('I', [5]) <= array('I', [5]))
print(array('i', [1, 2]) == array('i', [1, 2]), array('h', [1]) != array('h', [2]))
print(array('i', [1]) == 5, array('B', [1]) == None)

# iteration
for v in array('f', [0.5, 1.5]):
    print(v)
print(list(array('Q', [1, 2])), [v * 2 for v in array('b', [-1, -2])])
