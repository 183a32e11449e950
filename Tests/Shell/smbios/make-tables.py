#!/usr/bin/env python3
# Writes the SMBIOS dump files of the hardware scenarios, in the layout of
# "dmidecode --dump-bin": the 32-bit entry point at 0, the table at 0x20.
#   hardware32.bin  one structure of each type from 3 to 17, 19, 20 and 32, values that
#                   dmidecode reads back;
#   edges32.bin     structures at the edges of their decoding: reserved
#                   status bits, slot IDs out of range, an odd device list;
#   more32.bin      one structure of each type 18, 21 to 31, 33 to 43 and
#                   126, values that dmidecode reads back, then the edges of
#                   their decoding: reserved bits, lists that claim more
#                   than the structure holds, a short memory device;
#   eventlog32.bin  system event logs in memory (access method 3), each
#                   area in the file at the offset its structure names
#                   (hostvm places it with the table): records of every
#                   data format, a record of length 0, one running past
#                   its area.
import struct
import sys
from pathlib import Path


def structure(kind, handle, body, strings):
    data = struct.pack('<BBH', kind, 4 + len(body), handle) + body
    if strings:
        return data + b''.join(text.encode() + b'\0' for text in strings) + b'\0'
    return data + b'\0\0'


def dump(structures, major, minor):
    table = b''.join(structures)
    dmi = bytearray(b'_DMI_\0' + struct.pack('<HIHB', len(table), 0x20, len(structures), major << 4 | minor))
    dmi[5] = -sum(dmi) & 0xFF
    entry = bytearray(b'_SM_\0' + bytes([0x1F, major, minor]) +
                      struct.pack('<HB', max(len(each) for each in structures), 0) + bytes(5)) + dmi
    entry[4] = -sum(entry) & 0xFF
    return bytes(entry) + b'\0' + table


def hardware():
    S = []
    # type 3, version 2.7 fields: one contained element of 3 bytes, SKU after it
    S.append(structure(3, 0x0300, bytes([1, 0x97, 2, 3, 4, 3, 3, 5, 5]) + struct.pack('<I', 0x12345678) + bytes([2, 2, 1, 3, 0x03, 1, 2, 5]),
               ['Chassis Maker', 'C1', 'CSN-7', 'CAT-3', 'CSKU']))
    # type 4, 3.0 length 0x30, family 0xFE -> family 2 0x118
    b = bytes([1, 3, 0xFE, 2]) + bytes([0xA9, 6, 3, 0, 0xFF, 0xFB, 0xEB, 0xBF]) + bytes([3, 0x8B]) + struct.pack('<HHH', 100, 3800, 2400) \
        + bytes([0x41, 0x2D]) + struct.pack('<HHH', 0x0700, 0x0701, 0x0702) + bytes([4, 5, 6, 8, 6, 16]) + struct.pack('<HH', 0xEC, 0x118) \
        + struct.pack('<HHH', 8, 6, 16)
    S.append(structure(4, 0x0400, b, ['CPU0', 'Chip Maker', 'Model 9 CPU', 'PSN-4', 'PAT-4', 'PPN-4']))
    # type 5 with two slots
    b = bytes([6, 0x0A, 4, 3, 10]) + struct.pack('<HH', 0x0006, 0x0500) + bytes([0x02, 2]) + struct.pack('<HH', 0x0600, 0x0601) + bytes([0x08])
    S.append(structure(5, 0x0500, b, []))
    # type 6
    b = bytes([1, 0x01, 60]) + struct.pack('<H', 0x0104) + bytes([0x0A, 0x8A, 0x02])
    S.append(structure(6, 0x0600, b, ['DIMM0']))
    # type 7, 3.1 length 0x1B
    b = bytes([1]) + struct.pack('<HHHHH', 0x0181, 0x8040, 0x0040, 0x0022, 0x0020) + bytes([0, 5, 5, 9]) + struct.pack('<II', 0x80000040, 0x40)
    S.append(structure(7, 0x0700, b, ['L1 Cache']))
    # type 8
    S.append(structure(8, 0x0800, bytes([1, 0x12, 2, 0x12, 0x10]), ['J1', 'USB0']))
    # type 9, 2.6 length 0x11, slot type 0xAA
    b = bytes([1, 0xAA, 0x0D, 4, 4]) + struct.pack('<H', 3) + bytes([0x04, 0x03]) + struct.pack('<H', 0) + bytes([2, 0x08])
    S.append(structure(9, 0x0900, b, ['PCIE0']))
    # type 10 with two devices
    S.append(structure(10, 0x0A00, bytes([0x83, 1, 0x05, 2]), ['Onboard Video', 'Onboard NIC']))
    # type 11, type 12
    S.append(structure(11, 0x0B00, bytes([2]), ['OEM one', 'OEM two']))
    S.append(structure(12, 0x0C00, bytes([1]), ['Jumper 1 open']))
    # type 13
    S.append(structure(13, 0x0D00, bytes([2, 1]) + bytes(15) + bytes([1]), ['en|US|iso8859-1', 'fr|FR|iso8859-1']))
    # type 14 with two items
    S.append(structure(14, 0x0E00, bytes([1]) + bytes([4]) + struct.pack('<H', 0x0400) + bytes([7]) + struct.pack('<H', 0x0700), ['Cpu Module']))
    # type 15, access method 0, two descriptors
    b = struct.pack('<HHH', 0x400, 0, 0x10) + bytes([0, 0x01]) + struct.pack('<I', 0x1234) + struct.pack('<I', 0xCF8) \
        + bytes([1, 2, 2]) + bytes([0x01, 0x01, 0x9C, 0x02])
    S.append(structure(15, 0x0F00, b, []))
    # type 16, 2.7 length 0x17: 16 GB in KB, two devices
    b = bytes([3, 3, 5]) + struct.pack('<IHH', 0x01000000, 0xFFFE, 2) + struct.pack('<Q', 0)
    S.append(structure(16, 0x1000, b, []))
    # type 17, 2.8 length 0x28: 512 MB DDR4, synchronous
    b = struct.pack('<HHHHH', 0x1000, 0xFFFE, 72, 64, 512) + bytes([9, 0, 1, 2, 0x1A]) + struct.pack('<HH', 0x0080, 2400) \
        + bytes([3, 4, 5, 6, 1]) + struct.pack('<IH', 0, 2400) + struct.pack('<HHH', 1200, 1200, 1200)
    S.append(structure(17, 0x1100, b, ['DIMM 0', 'BANK 0', 'Dimm Maker', 'DSN-17', 'DAT-17', 'DPN-17']))
    # type 19, 2.7 length 0x1F: the first 512 MB, in KB
    b = struct.pack('<IIHB', 0, 0x7FFFF, 0x1000, 1) + struct.pack('<QQ', 0, 0)
    S.append(structure(19, 0x1300, b, []))
    # type 20, 2.7 length 0x23
    b = struct.pack('<IIHHBBB', 0, 0x7FFFF, 0x1100, 0x1300, 1, 1, 1) + struct.pack('<QQ', 0, 0)
    S.append(structure(20, 0x1400, b, []))
    # type 32: no errors
    S.append(structure(32, 0x2000, bytes(6) + bytes([0]), []))
    S.append(structure(127, 0xFEFF, b'', []))
    return dump(S, 3, 2)


def edges():
    S = []
    # processor: reserved status bits 7, 5 and 3 with a populated idle CPU;
    # family 2 without a name
    b = bytes([1, 3, 0xFE, 2]) + bytes(8) + bytes([3, 0x03]) + struct.pack('<HHH', 100, 0, 0) \
        + bytes([0xEC, 0x01]) + struct.pack('<HHH', 0xFFFF, 0xFFFF, 0xFFFF) + bytes([0, 0, 0, 1, 1, 1]) \
        + struct.pack('<HH', 0x04, 0x200) + struct.pack('<HHH', 1, 1, 1)
    S.append(structure(4, 0x0400, b, ['CPU1']))
    # memory module: double-bank 32 MB installed, not installed when enabled
    S.append(structure(6, 0x0600, bytes([1, 0x3F, 0]) + struct.pack('<H', 0x0800) + bytes([0x85, 0x7F, 0x07]),
                       ['SIMM3']))
    # cache with a reserved configuration bit
    S.append(structure(7, 0x0700, bytes([0]) + struct.pack('<HHHHH', 0x0C00, 0, 0, 0, 0) + bytes([0, 0, 0, 0]),
                       []))
    # Micro Channel slots: ID 15, then ID 0; an adapter-numbered PC Card slot
    for handle, kind, slot in ((0x0900, 4, 15), (0x0901, 4, 0), (0x0902, 7, 2)):
        S.append(structure(9, handle, bytes([0, kind, 3, 3, 3]) + struct.pack('<H', slot) + bytes([0x01, 0x00]), []))
    # onboard devices, length 7: one device and a byte to spare; its string missing
    S.append(structure(10, 0x0A00, bytes([0x85, 2, 0]), ['only one']))
    # memory controller with no slots and a largest module beyond 32 bits
    S.append(structure(5, 0x0500, bytes([3, 4, 3, 3, 40]) + struct.pack('<HH', 0, 0) + bytes([0, 0, 0]), []))
    S.append(structure(127, 0xFEFF, b'', []))
    return dump(S, 2, 8)


def more():
    S = []
    # type 18: a read found OK at the device level
    S.append(structure(18, 0x1200, bytes([3, 3, 3]) + struct.pack('<IIII', 0x11223344, 0x80000000, 0x1000, 0x40), []))
    # type 21: a three-button PS/2 mouse
    S.append(structure(21, 0x1500, bytes([3, 4, 3]), []))
    # type 22: a lithium-ion battery with its SBDS serial number and date (2021-03-15)
    b = bytes([1, 2, 0, 0, 3, 6]) + struct.pack('<HH', 3000, 11100) + bytes([4, 5]) + struct.pack('<H', 0x1234) \
        + struct.pack('<H', 41 << 9 | 3 << 5 | 15) + bytes([0, 1]) + struct.pack('<I', 0)
    S.append(structure(22, 0x1600, b, ['Bay 1', 'Battery Maker', 'BAT-22', '1.1']))
    # type 23: a watchdog, the operating system on limit and on reset, enabled
    S.append(structure(23, 0x1700, bytes([0x2B]) + struct.pack('<HHHH', 2, 5, 10, 3), []))
    # type 24: power-on and keyboard passwords enabled, administrator unknown, front panel not implemented
    S.append(structure(24, 0x1800, bytes([0x5E]), []))
    # type 25: the next power-on, in BCD
    S.append(structure(25, 0x1900, bytes([0x12, 0x25, 0x07, 0x30, 0x00]), []))
    # types 26, 28, 29: probes at the motherboard, the processor and the power unit, all OK
    probe = struct.pack('<HHHHHIH', 1500, 800, 10, 5, 50, 0, 1200)
    S.append(structure(26, 0x1A00, bytes([1, 0x67]) + probe, ['CPU Voltage']))
    # type 27, 2.7 length 0x0F: a fan in order, cooling the first probe
    S.append(structure(27, 0x1B00, struct.pack('<HBBIH', 0x1C00, 0x63, 1, 0, 2400) + bytes([1]), ['CPU Fan']))
    S.append(structure(28, 0x1C00, bytes([1, 0x63]) + probe, ['CPU Temp']))
    S.append(structure(29, 0x1D00, bytes([1, 0x6A]) + probe, ['PSU Current']))
    # type 30: both connections enabled
    S.append(structure(30, 0x1E00, bytes([1, 0x03]), ['Remote Co']))
    # type 31: its body is not read
    S.append(structure(31, 0x1F00, bytes(0x18), []))
    # type 33: a corrected single-bit error above 4 GiB
    b = bytes([6, 4, 4]) + struct.pack('<IQQI', 0, 0x100000000, 0x2000, 8)
    S.append(structure(33, 0x2100, b, []))
    # type 34: a sensor chip at an I/O port
    S.append(structure(34, 0x2200, bytes([1, 4]) + struct.pack('<I', 0x290) + bytes([3]), ['LM78-1']))
    # type 35: a component of it, measured by the first probe, with thresholds
    S.append(structure(35, 0x2300, bytes([1]) + struct.pack('<HHH', 0x2200, 0x1A00, 0x2400), ['Component']))
    # type 36
    S.append(structure(36, 0x2400, struct.pack('<HHHHHH', 10, 20, 5, 25, 1, 30), []))
    # type 37: a RamBus channel with two devices
    S.append(structure(37, 0x2500, bytes([3, 4, 2]) + bytes([1]) + struct.pack('<H', 0x1100) + bytes([2]) + struct.pack('<H', 0x1101), []))
    # type 38: a KCS interface of IPMI 2.0 at I/O port 0xCA2
    S.append(structure(38, 0x2600, bytes([1, 0x20, 0x20, 0xFF]) + struct.pack('<Q', 0xCA3) + bytes([0, 0]), []))
    # type 39: a hot-replaceable switching supply, present and OK, auto-switching
    b = bytes([1, 1, 2, 3, 4, 5, 6, 7]) + struct.pack('<HHHHH', 500, 4 << 10 | 3 << 7 | 4 << 3 | 3, 0x1A00, 0x1B00, 0x1D00)
    S.append(structure(39, 0x2700, b, ['PSU1', 'Power Supply 1', 'PSU Maker', 'PSN-39', 'PAT-39', 'PPN-39', 'R1']))
    # type 40: two entries, the second with no value
    b = bytes([2]) + bytes([6]) + struct.pack('<HB', 0x1100, 0x10) + bytes([1, 0x42]) + bytes([5]) + struct.pack('<HB', 0x2700, 4) + bytes([0])
    S.append(structure(40, 0x2800, b, ['Extra']))
    # type 41: an enabled Ethernet controller at 00:03.0
    S.append(structure(41, 0x2900, bytes([1, 0x85, 1]) + struct.pack('<H', 0) + bytes([0, 0x18]), ['Onboard LAN']))
    # type 42: a network host interface with no data and no protocols
    S.append(structure(42, 0x2A00, bytes([0x40, 0, 0]), []))
    # type 43: a TPM 2.0, configurable by platform software
    b = b'ABCD' + bytes([2, 0]) + struct.pack('<II', 0x00070002, 0) + bytes([1]) + struct.pack('<QI', 0x10, 0)
    S.append(structure(43, 0x2B00, b, ['TPM 2.0 Device']))
    S.append(structure(126, 0x7E00, b'', []))
    # The edges. A memory device of length 0x22: no voltages.
    b = struct.pack('<HHHHH', 0x1000, 0xFFFE, 72, 64, 512) + bytes([9, 0, 1, 2, 0x1A]) + struct.pack('<HH', 0x0080, 2400) \
        + bytes([0, 0, 0, 0, 1]) + struct.pack('<IH', 0, 2400)
    S.append(structure(17, 0x1101, b, ['DIMM 1', 'BANK 1']))
    # reserved reset capability bits, no reboot on limit or on reset
    S.append(structure(23, 0x1701, bytes([0xDE]) + struct.pack('<HHHH', 0, 0, 0, 0), []))
    # reserved connection bits
    S.append(structure(30, 0x1E01, bytes([0, 0xFC]), []))
    # channels with no device, and with five claimed where one fits
    S.append(structure(37, 0x2501, bytes([1, 0, 0]), []))
    S.append(structure(37, 0x2502, bytes([1, 0, 5]) + bytes([9]) + struct.pack('<H', 0x1100), []))
    # a regulator with reserved bits, an undefined status and a reserved range
    b = bytes([1, 0, 0, 0, 0, 0, 0, 0]) + struct.pack('<HHHHH', 0x8000, 0xC000 | 8 << 10 | 7 << 7 | 0 << 3, 0, 0, 0)
    S.append(structure(39, 0x2701, b, []))
    # an entry too short for its own fields, then one running past the structure
    S.append(structure(40, 0x2801, bytes([2]) + bytes([3, 0, 0]), []))
    S.append(structure(40, 0x2802, bytes([1]) + bytes([9]) + struct.pack('<HB', 0, 0) + bytes([0, 1]), []))
    # TPM characteristics: every bit the decoder names, and a reserved one above 32 bits
    b = bytes(4) + bytes([1, 2]) + struct.pack('<II', 0, 0) + bytes([0]) + struct.pack('<QI', 0x10000003F, 0)
    S.append(structure(43, 0x2B01, b, []))
    S.append(structure(127, 0xFEFF, b'', []))
    return dump(S, 3, 2)


def event_log():
    # The log area of the first structure: a type 1 header at 0, records
    # from 0x10 of each data format, then an end mark.
    header = bytes([1, 2, 3, 4, 5, 6, 7, 0x70, 5, 0x40, 0x10, 0x55, 0xA, 0xB, 0xC, 1])

    def record(kind, data=b'', read=False, year=0x26):
        body = bytes([kind, 0, year, 0x12, 0x27, 0x09, 0x41, 0x30]) + data
        return bytes([body[0], len(body) | (0x80 if read else 0)]) + body[2:]
    records = [
        record(0x01),                                            # no data at all (length 8)
        record(0x02, bytes([0])),                                # format 0
        record(0x07, bytes([1]) + struct.pack('<H', 0x1100)),    # a structure's handle
        record(0x08, bytes([2]) + struct.pack('<I', 7), read=True),
        record(0x09, bytes([3]) + struct.pack('<HH', 0x1200, 3)),  # handle and counter from one place
        record(0x0B, bytes([4]) + struct.pack('<II', 0x01000009, 0x80000080), read=True),
        record(0x0C, bytes([5]) + struct.pack('<I', 0x24)),      # fan 4
        record(0x0D, bytes([6]) + struct.pack('<II', 0x10000, 2)),
        record(0x0E, bytes([0x80]) + bytes(9), read=True),       # OEM data: 18 bytes, read
        record(0x10, bytes([0]), year=0x55),                     # a year of the last century
        record(0x11, bytes([0]), year=0x70),                     # no century: the record ends at its date
    ]
    log = header + b''.join(records) + b'\xff' * 6
    # The second log ends at a record of length 0; the third runs past its area.
    zero = bytes([0x02, 0x00]) + bytes(14)
    past = record(0x02, bytes([0])) + bytes([0x02, 0x20]) + bytes(6)

    def log_structure(handle, length, data_start, address, header_format):
        b = struct.pack('<HHH', length, 0, data_start) + bytes([3, 0x01]) + struct.pack('<I', 0x77) \
            + struct.pack('<I', address) + bytes([header_format, 1, 2]) + bytes([0x02, 0x00])
        return structure(15, handle, b, [])
    Area = 0x400
    S = [log_structure(0x0F00, len(log), 0x10, Area, 1),
         log_structure(0x0F01, len(zero), 0, Area + 0x100, 0),
         log_structure(0x0F02, len(past), 0, Area + 0x180, 0x80),
         structure(127, 0xFEFF, b'', [])]
    data = bytearray(dump(S, 2, 8))
    assert len(data) <= Area
    data += bytes(Area - len(data)) + log
    data += bytes(Area + 0x100 - len(data)) + zero
    data += bytes(Area + 0x180 - len(data)) + past
    return bytes(data)


if __name__ == '__main__':
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    (folder / 'hardware32.bin').write_bytes(hardware())
    (folder / 'edges32.bin').write_bytes(edges())
    (folder / 'more32.bin').write_bytes(more())
    (folder / 'eventlog32.bin').write_bytes(event_log())
