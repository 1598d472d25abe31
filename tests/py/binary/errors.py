# the error messages of arrays, bytearray, memoryview and struct, and behaviour of our own
import struct
from array import array


def show(f):
    try:
        print('->', f())
    except Exception as e:
        print(type(e).__name__ + ':', e)


def store(obj, index, value):
    obj[index] = value


# construction
show(lambda: bytearray('a'))
show(lambda: bytearray(3, 'utf-8'))
show(lambda: bytearray(-1))
show(lambda: array('h', b'abc'))
show(lambda: array('z'))
show(lambda: array('x'))
show(lambda: array(''))
show(lambda: memoryview(5))

# element values
show(lambda: store(bytearray(1), 0, 256))
show(lambda: store(bytearray(1), 0, -1))
show(lambda: store(array('I', [0]), 0, -1))
show(lambda: store(array('b', [0]), 0, 128))
show(lambda: store(array('h', [0]), 0, -32769))
show(lambda: store(array('q', [0]), 0, 2 ** 63))
show(lambda: store(array('Q', [0]), 0, -1))
show(lambda: array('B', [300]))
show(lambda: bytearray(b'a').append(256))

# subscription
show(lambda: bytearray(b'abc')[::2])
show(lambda: store(bytearray(b'abc'), slice(0, 2, 2), b'x'))
show(lambda: store(bytearray(b'abc'), slice(0, 1), [1]))
show(lambda: store(array('h', [1, 2]), slice(0, 1), b'xy'))
show(lambda: store(array('h', [1, 2]), slice(0, 1), array('i', [5])))
show(lambda: store(memoryview(bytearray(4)), slice(0, 2), b'xyz'))
show(lambda: store(memoryview(b'abcd'), slice(0, 2), b'xy'))
show(lambda: store(memoryview(b'ab'), 0, 1))
show(lambda: array('i', [1])[1])


def delete():
    b = bytearray(b'ab')
    del b[0]


show(delete)

# cast
show(lambda: len(memoryview(bytearray(6)).cast('h')))
show(lambda: memoryview(bytearray(5)).cast('h'))
show(lambda: memoryview(bytearray(6))[1:5].cast('h'))
show(lambda: memoryview(bytearray(4)).cast('x'))
show(lambda: memoryview(bytearray(4)).cast('z'))

# comparisons and containment: any buffer compares, floats and signed ordering do not
show(lambda: array('B', b'ab') == b'ab')
show(lambda: bytearray(b'a') == memoryview(b'a'))
show(lambda: bytearray(b'a') == 'a')
show(lambda: array('f', [1]) == array('f', [1]))
show(lambda: array('b', [1]) < array('b', [2]))
show(lambda: array('B', [1]) < array('B', [2]))
show(lambda: array('h', [1]) == array('H', [1]))
show(lambda: 1 in bytearray(b'\x01'))
show(lambda: 1.5 in array('f', [1.5]))
show(lambda: b'a' in bytearray(b'ab'))
show(lambda: b'a' in array('B', b'ab'))
show(lambda: None in bytearray(b'ab'))
show(lambda: memoryview(b'a') + b'b')
show(lambda: array('h', [1]) + b'\x02\x00\x03')

# struct
show(lambda: struct.pack('<B', 256))
show(lambda: struct.pack('<h', 40000))
show(lambda: struct.pack('<HH', 1))
show(lambda: struct.pack('<H', 1, 2))
show(lambda: struct.pack('<x', 1))
show(lambda: struct.calcsize('<z'))
show(lambda: struct.calcsize('3'))
show(lambda: struct.calcsize('=hi'))
show(lambda: struct.pack('=hi', 1, 2))
show(lambda: struct.unpack('<H', b'\x01'))
show(lambda: struct.unpack('<H', b'\x01\x02\x03'))
show(lambda: struct.unpack_from('<H', b'\x01\x00\x02', offset=-1))
show(lambda: struct.unpack_from('<H', b'\x01\x00\x02', offset=-4))
show(lambda: struct.unpack_from('<H', b'\x01\x00\x02', offset=5))
show(lambda: struct.unpack_from(format='<b', buffer=b'\xff'))
show(lambda: struct.pack_into('<H', bytearray(2), 1, 5))
show(lambda: struct.pack_into('<H', bytearray(2), -3, 5))
show(lambda: struct.pack_into('<H', b'ab', 0, 5))
show(lambda: struct.pack('<i', 1.5))
