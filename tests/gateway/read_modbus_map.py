#!/usr/bin/python3
"""Reads the gateway's whole register map with pymodbus, an implementation of the protocol of its
own, and prints it as text lines for the gateway's bus test:
  header VERSION TANKS PLANES HEARTBEAT STATUS SECONDS ALARMS UNACKNOWLEDGED
  plane SLOT LOWEST HIGHEST AVERAGE LINE_OF_LOWEST LINE_OF_HIGHEST FIRST_EMPTY ALARM AGE LINES
        LOWEST_VALID LINE_OF_LOWEST_VALID EMPTY_LINES
  alarms SLOT ACTIVE UNACKNOWLEDGED LOWEST
  line SLOT LINE LOWEST HIGHEST AVERAGE
Floats are decoded here from two registers, high word first, and printed exactly (repr).
Usage: read_modbus_map.py PORT [UNIT]"""
import struct
import sys

from pymodbus.client import ModbusTcpClient

PLANE_BASE, PLANE_BLOCK, SLOTS = 100, 12, 12
VALID_BASE, VALID_BLOCK = 250, 4
ALARM_BASE, ALARM_BLOCK = 300, 4
LINE_BASE, LINE_AREA, LINE_BLOCK = 1000, 3000, 6


def main():
    port = int(sys.argv[1])
    unit = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=5)
    if not client.connect():
        print("cannot connect", file=sys.stderr)
        return 1

    def read(address, count):
        answer = client.read_holding_registers(address, count, slave=unit)
        if answer.isError():
            raise RuntimeError("read of %d at %d: %s" % (count, address, answer))
        return answer.registers

    def real(words, i):
        return repr(struct.unpack(">f", struct.pack(">HH", words[i], words[i + 1]))[0])

    print("header", *read(0, 8))
    planes = read(PLANE_BASE, 120) + read(PLANE_BASE + 120, SLOTS * PLANE_BLOCK - 120)
    valid = read(VALID_BASE, SLOTS * VALID_BLOCK)
    alarms = read(ALARM_BASE, SLOTS * ALARM_BLOCK)
    for slot in range(SLOTS):
        b = planes[slot * PLANE_BLOCK:(slot + 1) * PLANE_BLOCK]
        v = valid[slot * VALID_BLOCK:(slot + 1) * VALID_BLOCK]
        a = alarms[slot * ALARM_BLOCK:(slot + 1) * ALARM_BLOCK]
        print("plane", slot, real(b, 0), real(b, 2), real(b, 4), *b[6:12], real(v, 0), *v[2:4])
        print("alarms", slot, a[0], a[1], real(a, 2))
        lines = b[11]
        for first in range(0, lines, 20):
            count = min(20, lines - first)
            words = read(LINE_BASE + LINE_AREA * slot + LINE_BLOCK * first, LINE_BLOCK * count)
            for i in range(count):
                print("line", slot, first + i, real(words, 6 * i), real(words, 6 * i + 2), real(words, 6 * i + 4))
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
