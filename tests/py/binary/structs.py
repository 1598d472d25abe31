# struct: sizes, byte orders, alignment, every code, counts, pack_into and unpack_from
import struct

for fmt in ['<HI', 'HI', '4s', '2x', '>bhiq', 'bhiq', '<3H', 'b3H', '<e', '@e', 'bd', '<bd', '!I', 'BBH', 'x', 's', '0s', '']:
    print(repr(fmt), struct.calcsize(fmt))

cases = [
    ('>H', (1,)), ('<h', (-1,)), ('<bB', (-128, 255)), ('>hH', (-32768, 65535)),
    ('<iI', (-2147483648, 4294967295)), ('>lL', (2147483647, 0)), ('<qQ', (-2**63, 2**64 - 1)),
    ('>q', (1 << 40,)), ('<f', (1.5,)), ('>d', (-0.25,)), ('<e', (1.5,)), ('>e', (-2.0,)),
    ('<e', (65504.0,)), ('!H', (258,)), ('<3B', (1, 2, 3)), ('<2xB', (9,)),
    ('3s', (b'abcdef',)), ('3s', (b'a',)), ('<B2sB', (1, b'xy', 2)), ('bi', (1, 2)), ('bh', (-1, 2)),
    ('<Bi', (1, 2)), ('bq', (1, 2)), ('hd', (3, 0.5)), ('5s', (bytearray(b'ba'),)),
]
for fmt, values in cases:
    packed = struct.pack(fmt, *values)
    print(fmt, packed, struct.unpack(fmt, packed))

print(struct.unpack('<e', struct.pack('<e', 1.5)))
print(struct.unpack('<3e', bytes.fromhex('003c00c0ff7b')), struct.unpack('>3e', bytes.fromhex('7c00fc000000')))
# subnormal and smallest normal halves
tiny = struct.unpack('<2e', bytes.fromhex('01000004'))
print(tiny[0] == 2.0 ** -24, tiny[1] == 2.0 ** -14, struct.pack('<e', 2.0 ** -24), struct.pack('>e', 2.0 ** -14))
print(struct.unpack_from('<H', b'\x01\x00\x02', offset=1), struct.unpack_from('<H', b'\x01\x00\x02'))
print(struct.unpack_from('<B', b'\x01\x00\x02', offset=-1), struct.unpack_from('>H', b'abcd', 2))
print(struct.unpack_from('<b', buffer=b'\x00\xfe', offset=1))

buf = bytearray(8)
struct.pack_into('<HI', buf, 1, 0x0102, 0x03040506)
print(buf)
struct.pack_into('>H', buf, -2, 0xabcd)
print(buf)
struct.pack_into('bi', buf, 0, 1, 2)
print(buf)
mv = memoryview(bytearray(4))
struct.pack_into('<I', mv, 0, 7)
print(bytes(mv))
print(struct.unpack('<I', memoryview(b'\x01\x02\x03\x04')), struct.unpack('4B', bytearray(b'\x01\x02\x03\x04')))
