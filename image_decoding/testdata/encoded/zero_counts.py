#!/usr/bin/python3
# Sets the StripByteCounts of a one-strip classic TIFF to 0, as Plexus and other writers did.
import struct, sys
src, dst = sys.argv[1], sys.argv[2]
b = bytearray(open(src, 'rb').read())
e = '<' if b[:2] == b'II' else '>'
ifd = struct.unpack(e + 'I', b[4:8])[0]
n = struct.unpack(e + 'H', b[ifd:ifd + 2])[0]
for i in range(n):
    at = ifd + 2 + 12 * i
    tag, typ, count = struct.unpack(e + 'HHI', b[at:at + 8])
    if tag == 279:
        assert count == 1, 'more than one strip'
        b[at + 8:at + 12] = b'\0\0\0\0'
open(dst, 'wb').write(b)
