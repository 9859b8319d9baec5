#!/usr/bin/env python3
"""Writes the seed corpus of both fuzzers (fuzz/corpus/block, fuzz/corpus/args).

The encodings follow fuzz/harness.cpp (Reader) and the opcode tables of
fuzz_block.cpp and fuzz_args.cpp; every value here is written in its raw
form so the seeds keep their meaning when a palette grows.
Run: python3 fuzz/seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
BLOCK_SIZE = 35008

# --- Reader encodings ---------------------------------------------------------


def i32(v):  # Reader::Int, raw bits
    return bytes([255]) + struct.pack('<i', v)


def f64(v):  # Reader::Double, raw bits
    return bytes([255]) + struct.pack('<d', v)


def nan_bits(bits):
    return bytes([255]) + struct.pack('<Q', bits)


def date(v):  # Reader::Date falls through to Double
    return bytes([255]) + f64(v)


def wide(v):  # Reader::Wide, raw 64 bits
    return bytes([4]) + struct.pack('<q', v)


NAMES = ["EUR/USD", "EURUSD", "GER30", "EUR/USD/X", "/", "Demo", "demo", "DEMO", "Real", "1", "2", "0",
         "123456789012345", "1234567890123456", "GBP/JPY.m12345", "GBP/JPY.m123456", "Dem"]
LENGTHS = [0, 1, 14, 15, 16, 17, 253, 254, 255, 256, 257, 300, 480, 511, 512, 1023, 1024, 4096]


def name(s):  # Reader Text: a fixed name
    return bytes([NAMES.index(s)])


def null_text():
    return bytes([255])


def long_text(length, fill):  # fill: 0 digits, 1 'A', 2 EUR/USD, 3 '/', 4 8-bit
    return bytes([200, LENGTHS.index(length), fill])


# --- block layout ---------------------------------------------------------------

OFF = dict(heartbeat=0x0, hostLogins=0x4, ackLogins=0x8, timeShift=0xC, terminalWindow=0x10,
           requestCode=0x14, responseCode=0x18, requestText=0x1C, requestSeq=0x11C, requestValues=0x120,
           responseValues=0x170, responseSeq=0x198, terminalFeatures=0x19C, channelOwner=0x1A0,
           ownerTimeout=0x1A4, answerSignal=0x1A8, answerWaiters=0x1AC, lockingHosts=0x1B0,
           featuresBeat=0x1B4, buySeq=0x1B8, buyTrade=0x1BC, hostLockChanges=0x1C0, statusValues=0x1C8, claimValue=0x224, pendingAsset=0x228,
           cycleAsset=0x22C, assetNames=0x230, assetQuotes=0x1230, barCount=0x6230, bars=0x6238,
           terminalLabel=0x87B8, magic=0x88B8)


class Block:
    def __init__(self):
        self.b = bytearray(BLOCK_SIZE)

    def int(self, field, v):
        struct.pack_into('<i', self.b, OFF[field], v)

    def word(self, field, v):
        struct.pack_into('<I', self.b, OFF[field], v)

    def dbl(self, field, index, v):
        struct.pack_into('<d', self.b, OFF[field] + 8 * index, v)

    def raw(self, offset, data):
        self.b[offset:offset + len(data)] = data

    def name(self, slot, s):
        self.raw(OFF['assetNames'] + 16 * slot, s)

    def quote(self, slot, values):
        for k, v in enumerate(values):
            struct.pack_into('<d', self.b, OFF['assetQuotes'] + 80 * slot + 8 * k, v)

    def live(self):
        self.int('magic', 42380)
        self.int('hostLogins', 1)
        self.int('ackLogins', 1)
        self.int('heartbeat', 7)
        self.int('terminalWindow', 4242)
        for k, v in enumerate([10000.0, 9500.0, 250.0, 1.7e9, 0.0]):
            self.dbl('statusValues', k, v)
        self.raw(OFF['terminalLabel'], b'Fuzz Terminal\0')
        for slot, n in enumerate([b'EUR/USD\0', b'GER30\0', b'GBP/JPY\0']):
            self.name(slot, n)
            self.quote(slot, [1.1 + slot] + [0.5 + k for k in range(1, 10)])
        return self


# --- block fuzzer opcodes -------------------------------------------------------
(B_COMMAND, B_RESPOND, B_POKE, B_SUBSCRIBE, B_READ, B_HISTORY, B_TRADE, B_BUY, B_SELL, B_STOP, B_TIME,
 B_ACCOUNT, B_COMMAND_NUMBER, B_COMMAND_POINTER, B_LOGIN, B_LOGOUT, B_INIT, B_DEINIT) = range(18)
RESPOND_CODES = [170, 171, 173, 172, 174, 175, 176, 178, 179, 160, 161, 0, -1, 177, 180]
POKE_FIELDS = ['heartbeat', 'hostLogins', 'ackLogins', 'timeShift', 'terminalWindow', 'requestCode',
               'responseCode', 'claimValue', 'pendingAsset', 'cycleAsset', 'barCount', 'magic',
               'requestSeq', 'responseSeq', 'terminalFeatures', 'channelOwner', 'ownerTimeout',
               'answerSignal', 'answerWaiters', 'lockingHosts', 'featuresBeat', 'buySeq', 'buyTrade',
               'hostLockChanges']
POINTER_COMMANDS = [180, 131, 188, 181, 187, 189, 4000, 4999, 135, 280, 281, 282, 283, 289, 3000, 3999]


def respond(code, values, reserved=0):
    return bytes([B_RESPOND, RESPOND_CODES.index(code)]) + b''.join(f64(v) for v in values) + wide(reserved)


def poke(field, v):
    return bytes([B_POKE, POKE_FIELDS.index(field)]) + i32(v)


# The route (fuzz/harness.h): a heap block, or the harness's bridge file,
# chosen by the input's fingerprint; each seed's nonce byte is picked so
# the seed takes the route it was written for.
MEMORY = 0
FILE = 1
FILE_SHARE = 64
TAKING_MARKER = -42380
TWO_SECONDS = 250  # the header's timeout byte for 2 s
M64 = (1 << 64) - 1


def fingerprint(data):
    x = 0
    n = len(data)
    for i in range(0, n - n % 8, 8):
        x ^= struct.unpack_from('<Q', data, i)[0]
    tail = data[n - n % 8:]
    x ^= int.from_bytes(tail, 'little') ^ n
    x ^= x >> 33
    x = (x * 0xff51afd7ed558ccd) & M64
    x ^= x >> 33
    x = (x * 0xc4ceb9fe1a85ec53) & M64
    x ^= x >> 33
    return x


def routed(data, at, route):
    data = bytearray(data)
    for nonce in range(256):
        data[at] = nonce
        if (fingerprint(bytes(data)) % FILE_SHARE == 0) == (route == FILE):
            return bytes(data)
    raise SystemExit('no nonce gives the route')


def header(flags, timeout=0, poll=None, schedule=0, route=MEMORY):
    h = bytes([route, flags]) + struct.pack('<Q', schedule)  # the nonce byte holds the route until routed()
    if flags & 16:
        h += bytes([timeout])
    if flags & 32:
        h += i32(poll)
    return h


def decode_patches(data):
    """fuzz_block.cpp's ReadBlock for base 0: the image the encoding stands for."""
    img = bytearray(BLOCK_SIZE)
    assert data[0] == 0
    pos = 2
    for _ in range(data[1]):
        at = (data[pos] | data[pos + 1] << 8) % BLOCK_SIZE
        ctl = data[pos + 2]
        pos += 3
        if ctl < 0x80:
            n = ctl % 32 + 1
            chunk = data[pos:pos + n]
            pos += n
        elif ctl < 0xC0:
            n = ((ctl & 0x3F) + 1) * 16
            chunk = bytes([data[pos]]) * n
            pos += 1
        else:
            n = ((ctl & 0x3F) + 1) * 64
            chunk = (data[pos:pos + 8] * (n // 8 + 1))[:n]
            pos += 8
        chunk = chunk[:BLOCK_SIZE - at]
        img[at:at + len(chunk)] = chunk
    return bytes(img), pos


def encode_block(image):
    """The block as base 0 (zeros) and patches: fills for long runs of one
    byte or of one 8-byte pattern, raw bytes for the rest."""
    patches = []
    i = 0
    n = len(image)
    while i < n:
        if image[i] == 0:
            i += 1
            continue
        pattern = image[i:i + 8]
        k = 0
        while i + k < n and len(pattern) == 8 and image[i + k] == pattern[k % 8]:
            k += 1
        r = 0
        while i + r < n and image[i + r] == image[i]:
            r += 1
        if r >= 32:
            length = min(r // 16, 64) * 16
            patches.append(struct.pack('<HB', i, 0x80 | (length // 16 - 1)) + bytes([image[i]]))
            i += length
        elif k >= 128:
            length = min(k // 64, 64) * 64
            patches.append(struct.pack('<HB', i, 0xC0 | (length // 64 - 1)) + bytes(pattern))
            i += length
        else:
            j = i
            while j < n and j - i < 32 and image[j:j + 8] != bytes(8):
                j += 1
            j = max(j, i + 1)
            patches.append(struct.pack('<HB', i, j - i - 1) + bytes(image[i:j]))
            i = j
    assert len(patches) < 256, len(patches)
    data = bytes([0, len(patches)]) + b''.join(patches)
    img, used = decode_patches(data)
    assert img == bytes(image) and used == len(data)
    return data


def block_seed(block, head, ops):
    encoded = encode_block(block.b)
    return routed(encoded + head + b''.join(ops), len(encoded), head[0])


NAN = float('nan')
INF = float('inf')


def block_seeds():
    seeds = {}
    # A live bridge with a terminal answering every request within the wait.
    ops = [
        bytes([B_TIME, 1]) + date(45000.5),
        bytes([B_ACCOUNT]) + null_text() + bytes([7]),
        bytes([B_SUBSCRIBE]) + name("EUR/USD") + bytes([0, 0]), bytes([B_COMMAND]),
        respond(170, [1.2345] + [1.0] * 9),
        bytes([B_READ]) + name("EUR/USD") + bytes([0, 255]),
        bytes([B_BUY]) + name("EUR/USD") + i32(3) + f64(0.005) + bytes([1]),
        bytes([B_COMMAND]), respond(174, [17, 1.2345, 0, 0, 0]),
        bytes([B_TRADE]) + i32(17) + bytes([15]),
        bytes([B_COMMAND]), respond(175, [2.95, 1.3, 2.0, 3.0, 4.0]),
        bytes([B_SELL]) + i32(17) + i32(1) + f64(0) + bytes([15]),
        bytes([B_COMMAND]), respond(176, [17, 3.9, 1, 2, 3]),
        bytes([B_STOP]) + i32(17) + f64(1.1),
        bytes([B_COMMAND]), respond(178, [1, 0, 0, 0, 0]),
        bytes([B_HISTORY]) + name("EUR/USD") + date(45000.0) + date(45001.0) + i32(60) + i32(3) + bytes([1]),
        bytes([B_COMMAND]),
        respond(173, [1.1, 1.3, 1.0, 1.2, 1.7e9, 5.0, 6.0]),
        respond(173, [1.1, 1.3, 1.0, 1.2, 1.7e9 + 3600, 5.0, 6.0]),
        respond(172, [2, 0, 0, 0, 0]),
        bytes([B_COMMAND_POINTER, POINTER_COMMANDS.index(281), 0]) + f64(1.5) + f64(2.5) + f64(3.5) + f64(4.5),
        bytes([B_COMMAND]), respond(179, [7, 0, 0, 0, 0]),
        bytes([B_COMMAND_POINTER, POINTER_COMMANDS.index(180)]) + name("GER30"),
        bytes([B_COMMAND]), respond(160, [0] * 5),
        bytes([B_COMMAND_NUMBER]) + i32(171) + wide(7),
        bytes([B_LOGIN, 0, 0]),
    ]
    seeds['live-answered'] = block_seed(Block().live(), header(2 | 4 | 8 | 16, timeout=40), ops)

    # The same calls without waits (timeout 0): every post, no answer.
    seeds['live-no-wait'] = block_seed(Block().live(), header(2 | 4), ops)

    # Hostile block: nothing terminated, indices and counts out of range.
    hostile = Block().live()
    hostile.raw(OFF['requestText'], b'A' * 256)
    hostile.raw(OFF['terminalLabel'], b'L' * 256)
    for slot in range(256):
        hostile.name(slot, b'N' * 16)
        hostile.quote(slot, [1.0] * 10)
    hostile.int('cycleAsset', 300)
    hostile.int('pendingAsset', 1000)
    hostile.int('barCount', -5)
    hostile.int('requestCode', 179)
    for k in range(5):
        hostile.dbl('responseValues', k, NAN)
    hostile_ops = [
        bytes([B_COMMAND]), bytes([B_COMMAND]), bytes([B_COMMAND]),
        respond(170, [INF] * 10), respond(173, [NAN, INF, -INF, 1e300, 3e9, -1e300, 5e-324]),
        poke('barCount', 300), respond(173, [1.0] * 7), poke('barCount', 299), respond(173, [1.0] * 7),
        poke('cycleAsset', 255), respond(170, [1.0] * 10), respond(170, [1.0] * 10),
        poke('cycleAsset', -1), respond(170, [1.0] * 10),
        bytes([B_SUBSCRIBE]) + name("GER30") + bytes([0, 0]),
        bytes([B_READ]) + name("GER30") + bytes([0, 255]),
        bytes([B_HISTORY]) + name("GER30") + date(45000.0) + date(45001.0) + i32(1) + i32(500) + bytes([1]),
        poke('requestCode', 0), poke('responseCode', 172),
        bytes([B_LOGIN, 0, 0]), bytes([B_COMMAND]), bytes([B_TIME, 1]) + date(INF),
    ]
    seeds['hostile'] = block_seed(hostile, header(4 | 8 | 16, timeout=20), hostile_ops)
    seeds['hostile-file'] = block_seed(hostile, header(4 | 8 | 16, timeout=20, route=FILE), hostile_ops)

    # A history answer that claims more bars than the block holds.
    many = Block().live()
    struct.pack_into('<d', many.b, OFF['responseValues'], 1e9)
    many_ops = [
        bytes([B_HISTORY]) + name("EUR/USD") + date(45000.0) + date(45100.0) + i32(1440) + i32(301) + bytes([1]),
        bytes([B_COMMAND]), respond(172, [1e9, 0, 0, 0, 0]),
        bytes([B_HISTORY]) + name("EUR/USD") + date(45000.0) + date(45100.0) + i32(1440) + i32(-5) + bytes([1]),
        bytes([B_COMMAND]), respond(172, [-3, 0, 0, 0, 0]),
        bytes([B_HISTORY]) + name("EUR/USD") + date(45000.0) + date(45100.0) + i32(5) + i32(2) + bytes([1]),
        bytes([B_COMMAND]), respond(172, [300, 0, 0, 0, 0]),
    ]
    seeds['history-counts'] = block_seed(many, header(16, timeout=10), many_ops)

    # Time-zone shift detection with extreme server times and host times.
    shift = Block().live()
    shift_ops = [
        bytes([B_TIME, 1]) + date(25569.0 + 1.7e9 / 86400 + 2 / 24),
        respond(171, [1, 2, 3, 1.7e9 + 60, 0, 3e9]),
        bytes([B_TIME, 1]) + date(25569.0 + 1.7e9 / 86400 - 23 / 24),
        respond(171, [1, 2, 3, 1.7e9 + 120, 0, -1]),
        bytes([B_TIME, 1]) + date(1e18),
        respond(171, [1, 2, 3, -2147483649.0, 0, NAN]),
        bytes([B_TIME, 1]) + date(NAN),
        respond(171, [1, 2, 3, NAN, 0, INF]),
        bytes([B_TIME, 1]) + date(45000.0),
        poke('timeShift', 2147483647), respond(173, [1, 1, 1, 1, 2147483647.0, 1, 1]),
        bytes([B_TIME, 1]) + date(45000.0),
    ]
    seeds['time-shift'] = block_seed(shift, header(4 | 64), shift_ops)

    # Logins and logouts, the terminal detaching and attaching in between.
    logins = Block().live()
    login_ops = [
        bytes([B_LOGIN, 0, 0]), bytes([B_LOGIN, 3, 0]), bytes([B_LOGIN, 0, 7]),
        respond(171, [0] * 6), bytes([B_COMMAND]), bytes([B_LOGOUT]), bytes([B_COMMAND]),
        bytes([B_INIT]) + long_text(300, 1), bytes([B_LOGIN, 0, 0]), respond(171, [0] * 6),
        bytes([B_COMMAND]), bytes([B_COMMAND]), bytes([B_DEINIT]), bytes([B_LOGIN, 0, 0]),
        bytes([B_ACCOUNT]) + null_text() + bytes([7]),
    ]
    seeds['logins'] = block_seed(logins, header(2 | 4 | 8 | 16, timeout=8, schedule=0, route=FILE), login_ops)
    seeds['logins-memory'] = block_seed(logins, header(2 | 4 | 8 | 16, timeout=8, schedule=0), login_ops)

    # The words of the additions holding what a hostile or broken peer may
    # leave: every feature announced and echoed, the taking marker as the
    # pending request, an owner token with a negative timeout, waiter and
    # lock counts out of range; then the same words changing mid-wait.
    extra = Block().live()
    extra.word('terminalFeatures', 0xFFFFFFFF)
    extra.word('featuresBeat', 7)
    extra.int('requestCode', TAKING_MARKER)
    extra.word('requestSeq', 0xFFFFFFFF)
    extra.word('responseSeq', 0xFFFFFFFF)
    extra.word('channelOwner', 0xDEADBEEF)
    extra.int('ownerTimeout', -1)
    extra.word('answerSignal', 0xFFFFFFFF)
    extra.word('answerWaiters', 0x80000000)
    extra.int('lockingHosts', -2147483648)
    extra_ops = [
        bytes([B_TRADE]) + i32(3) + bytes([15]),
        bytes([B_COMMAND]), poke('requestCode', 0), respond(175, [3, 1, 2, 3, 4]),
        bytes([B_BUY]) + name("EUR/USD") + i32(2) + f64(0.5) + bytes([1]),
        poke('featuresBeat', 8), poke('requestCode', TAKING_MARKER), bytes([B_COMMAND]),
        poke('requestCode', 0), respond(174, [9, 1.5, 0, 0, 0]),
        bytes([B_TIME, 1]) + date(45000.5), respond(171, [1, 2, 3, 1.7e9, 0, 4242]),
        poke('terminalFeatures', 31), poke('channelOwner', 0), poke('ownerTimeout', 2147483647),
        bytes([B_STOP]) + i32(9) + f64(1.1), bytes([B_COMMAND]), respond(178, [1, 0, 0, 0, 0]),
        poke('featuresBeat', 1000), poke('answerWaiters', -1), poke('lockingHosts', 64),
        bytes([B_SUBSCRIBE]) + name("GER30") + bytes([0, 0]), bytes([B_COMMAND]), respond(170, [1.5] * 10),
        bytes([B_LOGIN, 0, 0]), bytes([B_LOGOUT]),
    ]
    seeds['additions'] = block_seed(extra, header(4 | 8 | 16, timeout=30), extra_ops)
    stale = Block().live()
    stale.word('terminalFeatures', 31)
    stale.word('featuresBeat', 3)  # a layout-only terminal serves the block now
    stale.word('channelOwner', 12345)
    stale.int('ownerTimeout', 25000)
    stale.word('answerWaiters', 3)
    stale.int('lockingHosts', 2)
    seeds['additions-stale'] = block_seed(stale, header(4 | 16, timeout=20), extra_ops)

    # The request channel held by another host: a stalled owner whose
    # timeout is negative (taken over after the grace), huge (never), or
    # garbage; the wait switched off (timeout 0 and below) with a foreign
    # owner; the request number about to wrap; answers and buy records that
    # carry another request's number; the taking marker pending as the
    # terminal's first take.
    owned = Block().live()
    owned.word('terminalFeatures', 127)
    owned.word('featuresBeat', 7)  # announced: the beat of the last status
    owned.int('requestCode', TAKING_MARKER)
    owned.word('requestSeq', 0xFFFFFFFF)
    owned.word('channelOwner', 0xDEADBEEF)
    owned.int('ownerTimeout', -5)
    owned.word('buySeq', 0xFFFFFFFF)
    owned.int('buyTrade', 77)
    owned_ops = [
        bytes([B_COMMAND]), poke('requestCode', 0),
        bytes([B_BUY]) + name("EUR/USD") + i32(2) + f64(0.5) + bytes([1]),
        bytes([B_COMMAND]), poke('responseSeq', 12345), respond(174, [9, 1.5, 0, 0, 0]),
        poke('buySeq', 0), respond(174, [10, 1.5, 0, 0, 0]),
        poke('channelOwner', 4242), poke('ownerTimeout', 2147483647),
        bytes([B_TRADE]) + i32(9) + bytes([15]),
        poke('ownerTimeout', -2147483648),
        bytes([B_STOP]) + i32(9) + f64(1.1), bytes([B_COMMAND]), respond(178, [1, 0, 0, 0, 0]),
        poke('channelOwner', 99), bytes([B_COMMAND_NUMBER]) + i32(170) + wide(0),
        bytes([B_BUY]) + name("GER30") + i32(1) + f64(0) + bytes([1]),
        bytes([B_COMMAND_NUMBER]) + i32(170) + wide(-1),
        bytes([B_SELL]) + i32(9) + i32(1) + f64(0) + bytes([15]),
        poke('featuresBeat', 3),  # void: a status came since, without the echo
        bytes([B_COMMAND_NUMBER]) + i32(170) + wide(3000),
        bytes([B_TRADE]) + i32(9) + bytes([15]), bytes([B_COMMAND]), respond(175, [2.95, 1.3, 2, 3, 4]),
    ]
    seeds['owner-stalled'] = block_seed(owned, header(4 | 16, timeout=TWO_SECONDS), owned_ops)
    seeds['owner-stalled-file'] = block_seed(owned, header(4 | 16, timeout=TWO_SECONDS, route=FILE), owned_ops)

    # The host logs out and in again from its progress callback while its
    # exchange owns the channel (entries 0xF4 out, 0xF8 in, 0xFC both).
    relog = Block().live()
    relog.word('terminalFeatures', 127)
    relog.word('featuresBeat', 7)
    relog_ops = [
        bytes([B_BUY]) + name("EUR/USD") + i32(3) + f64(0.005) + bytes([1]),
        bytes([B_COMMAND]), respond(174, [17, 1.2345, 0, 0, 0]),
        bytes([B_TRADE]) + i32(17) + bytes([15]),
        bytes([B_HISTORY]) + name("EUR/USD") + date(45000.0) + date(45001.0) + i32(60) + i32(3) + bytes([1]),
        bytes([B_LOGIN, 0, 0]), bytes([B_SUBSCRIBE]) + name("GER30") + bytes([0, 0]),
        bytes([B_TRADE]) + i32(17) + bytes([15]), bytes([B_COMMAND]), respond(175, [2.95, 1.3, 2, 3, 4]),
    ]
    relog_schedule = 0xF8F4FC02F8F4FCF4
    seeds['relogin-in-wait'] = block_seed(relog, header(8 | 16, timeout=40, schedule=relog_schedule), relog_ops)
    seeds['relogin-in-wait-file'] = block_seed(
        relog, header(8 | 16, timeout=40, schedule=relog_schedule, route=FILE), relog_ops)

    # Hosts counted in lockingHosts beyond the slots held (dead hosts) and
    # counts out of range, the terminal's count running between takes a
    # second apart on the fake clock.
    dead = Block().live()
    dead.word('terminalFeatures', 127)
    dead.word('featuresBeat', 7)
    dead.int('hostLogins', 6)
    dead.int('lockingHosts', 64)
    dead.word('hostLockChanges', 0xFFFFFFFF)
    # A wait nobody answers, past the second between two counts.
    pause = bytes([B_COMMAND_NUMBER]) + i32(170) + wide(1500) + bytes([B_TRADE]) + i32(5) + bytes([0])
    dead_ops = [
        bytes([B_COMMAND]), pause, bytes([B_COMMAND]),
        poke('lockingHosts', 2147483647), pause, bytes([B_COMMAND]),
        poke('lockingHosts', 5), poke('hostLogins', 1), pause, bytes([B_COMMAND]),
        poke('lockingHosts', -1), pause, bytes([B_COMMAND]),
        bytes([B_LOGIN, 0, 0]), bytes([B_LOGOUT]), pause, bytes([B_COMMAND]),
    ]
    seeds['dead-hosts'] = block_seed(dead, header(4 | 16, timeout=20), dead_ops)

    # Low-latency waits (poll interval 0 and negative) with a progress callback
    # that changes the interval and aborts now and then.
    waits = Block().live()
    wait_ops = [
        bytes([B_SUBSCRIBE]) + name("GBP/JPY.m12345") + bytes([0, 0]),
        bytes([B_BUY]) + name("EUR/USD") + i32(1) + f64(-1.0) + bytes([0]),
        bytes([B_COMMAND_NUMBER]) + i32(169) + wide(-20),
        bytes([B_TRADE]) + i32(1) + bytes([0]),
        bytes([B_COMMAND_NUMBER]) + i32(169) + wide(2147483647),
        bytes([B_STOP]) + i32(1) + f64(NAN),
    ]
    seeds['low-latency'] = block_seed(waits, header(8 | 16 | 32, timeout=64, poll=0, schedule=0x0106020A00000000),
                                      wait_ops)

    # The harness's own live block (base 1), and a block of generator bytes
    # (base 3) with a live magic patched in: every name unterminated, every
    # index and count anywhere.
    live_ops = ops[:12]
    live = bytes([1, 0])
    seeds['live-base'] = routed(live + header(2 | 4 | 8 | 16, timeout=40) + b''.join(live_ops), len(live), MEMORY)
    noise = bytes([3]) + struct.pack('<Q', 0x9E3779B97F4A7C15) + bytes([1]) + struct.pack('<HB', OFF['magic'], 3) + \
        struct.pack('<i', 42380)
    seeds['noise'] = routed(noise + header(4 | 16, timeout=20) + b''.join(hostile_ops), len(noise), MEMORY)

    # A dead, all-zero bridge: every host call refuses at once.
    zero_ops = [bytes([op]) + b'\0' * 12 for op in range(18)]
    seeds['zero'] = block_seed(Block(), header(0), zero_ops)
    return seeds


# --- argument fuzzer -------------------------------------------------------------
(A_OPEN, A_TEST, A_LOGIN, A_TIME, A_ASSET, A_ACCOUNT, A_BUY, A_TRADE, A_SELL, A_STOP, A_HISTORY, A_COMMAND,
 A_INIT, A_MT4COMMAND, A_RESPOND, A_DEINIT) = range(16)


def args_header(flags, timeout, poll, schedule=0, route=MEMORY, features=None):
    h = bytes([route, flags]) + struct.pack('<Q', schedule) + bytes([timeout]) + i32(poll)  # routed() below
    if flags & 8:
        h += struct.pack('<I', features)
    return h


def answers(*values):
    return b''.join(f64(v) for v in values)


def args_seeds():
    seeds = {}
    seeds['texts'] = args_header(1 | 2 | 4, 30, 5) + b''.join([
        bytes([A_OPEN, 7]), bytes([A_TEST]),
        bytes([A_LOGIN]) + name("1") + null_text() + name("Demo") + bytes([1]),
        bytes([A_LOGIN]) + long_text(511, 0) + null_text() + name("DEMO") + bytes([0]),
        bytes([A_LOGIN]) + long_text(0, 0) + null_text() + null_text() + bytes([0]),
        bytes([A_LOGIN]) + name("1") + null_text() + name("Demo") + bytes([1]),
        bytes([A_ASSET]) + name("123456789012345") + bytes([0, 0]),
        bytes([A_ASSET]) + name("1234567890123456") + bytes([0, 0]),
        bytes([A_ASSET]) + long_text(4096, 1) + bytes([1, 255]),
        bytes([A_ASSET]) + name("EUR/USD") + bytes([1, 255]),
        bytes([A_ACCOUNT]) + long_text(1024, 4) + bytes([7]),
        bytes([A_BUY]) + long_text(254, 2) + i32(-2147483648) + f64(-INF) + bytes([1]),
        answers(1e300, 2, 3, 4, 5),
        bytes([A_BUY]) + long_text(255, 2) + i32(1) + f64(1.0) + bytes([1]),
        bytes([A_COMMAND]) + i32(180) + long_text(254, 3),
        bytes([A_COMMAND]) + i32(4500) + long_text(255, 3),
        bytes([A_COMMAND]) + i32(3500) + bytes([0]) + answers(*[NAN] * 8),
        bytes([A_COMMAND]) + i32(135) + bytes([255]),
        bytes([A_MT4COMMAND, 3]), bytes([A_MT4COMMAND, 1]), bytes([A_MT4COMMAND, 0]),
    ])
    seeds['numbers'] = args_header(1, 20, 1) + b''.join([
        bytes([A_HISTORY]) + name("EUR/USD") + date(NAN) + date(45000.0) + i32(4) + i32(10) + bytes([1]),
        bytes([A_HISTORY]) + name("EUR/USD") + date(-1e18) + date(1e18) + i32(-2147483648) + i32(2147483647) + bytes([1]),
        bytes([255]) + answers(3e9),
        bytes([A_HISTORY]) + name("EUR/USD") + date(45000.0) + date(45000.0) + i32(60) + i32(10) + bytes([1]),
        bytes([A_HISTORY]) + name("EUR/USD") + date(45000.0) + date(INF) + i32(3000) + i32(-5) + bytes([1]),
        bytes([A_TRADE]) + i32(2147483647) + bytes([15]) + answers(-0.95, NAN, INF, -INF, 0),
        bytes([A_SELL]) + i32(-2147483648) + i32(2147483647) + f64(NAN) + bytes([15]) + answers(INF, 3e10, NAN, 1, 2),
        bytes([A_STOP]) + i32(0) + f64(-INF),
        bytes([A_TIME, 1]) + f64(1e300) + bytes([1]) + date(1e300),
        bytes([A_TIME, 1]) + f64(-3e9) + bytes([1]) + date(-1.0),
        bytes([A_TIME, 0]) + bytes([0]) + date(45000.0),
        bytes([A_COMMAND]) + i32(169) + wide(-9223372036854775808),
        bytes([A_COMMAND]) + i32(170) + wide(9223372036854775807),
        bytes([A_COMMAND]) + i32(171) + wide(-1),
        bytes([A_COMMAND]) + i32(171) + wide(9),
        bytes([A_COMMAND]) + i32(999) + wide(-1),
        bytes([A_RESPOND]) + i32(171) + wide(0) + bytes([0]) + answers(1, 2, 3, 4, 5, 9.3e18),
        bytes([A_RESPOND]) + i32(173) + wide(0) + bytes([255]),
        bytes([A_RESPOND]) + i32(-2147483648) + wide(-1) + bytes([0]) + answers(NAN, NAN, NAN, NAN, NAN),
    ])
    attach = b''.join([
        bytes([A_INIT]) + i32(1) + long_text(300, 1) + name("1"),
        bytes([A_INIT]) + i32(0) + null_text() + null_text(),
        bytes([A_INIT]) + i32(-1) + long_text(0, 0) + long_text(255, 0),
        bytes([A_INIT]) + i32(1) + name("Demo") + long_text(256, 0),
        bytes([A_INIT]) + i32(1) + name("Demo") + name("EUR/USD"),
        bytes([A_DEINIT]), bytes([A_MT4COMMAND, 3]),
        bytes([A_RESPOND]) + i32(171) + wide(0) + bytes([0]) + answers(1, 2, 3, 4, 5, 6),
        bytes([A_TIME, 0]) + bytes([1]) + date(45000.0),
        bytes([A_LOGIN]) + name("1") + null_text() + name("Real") + bytes([0]),
        bytes([A_COMMAND]) + i32(41) + wide(0),
    ])
    seeds['attach'] = args_header(2, 0, 20, route=FILE) + attach
    seeds['attach-memory'] = args_header(2, 0, 20) + attach
    # Our terminal answering under a block that announces every addition.
    seeds['features'] = args_header(1 | 8, 30, 1, features=0xFFFFFFFF) + b''.join([
        bytes([A_TRADE]) + i32(4) + bytes([15]) + answers(4, 1, 2, 3, 4),
        bytes([A_BUY]) + name("EUR/USD") + i32(5) + f64(0.25) + bytes([1]) + answers(11, 1.5, 0, 0, 0),
        bytes([A_TIME, 0]) + bytes([1]) + date(45000.5),
        bytes([A_COMMAND]) + i32(281) + bytes([0]) + answers(1.5, 2.5, 3.5, 4.5) + answers(7, 0, 0, 0, 0),
    ])
    # A terminal that knows only the layout answers: no responseSeq, no
    # announcement, a request taken by a plain store of 0.
    seeds['layout-only'] = args_header(1 | 16, 30, 1) + b''.join([
        bytes([A_TRADE]) + i32(4) + bytes([15]) + answers(4, 1, 2, 3, 4),
        bytes([A_BUY]) + name("EUR/USD") + i32(5) + f64(0.25) + bytes([1]) + answers(11, 1.5, 0, 0, 0),
        bytes([A_ASSET]) + name("GER30") + bytes([0, 0]),
        bytes([A_ASSET]) + name("EURUSD") + bytes([0, 0]),
        bytes([A_HISTORY]) + name("GER30") + date(45000.0) + date(46000.0) + i32(60) + i32(5) + bytes([1]) +
        bytes([3]) + answers(*[1.5] * 18) + bytes([1]),
        bytes([A_COMMAND]) + i32(1010) + wide(7) + answers(17, 0, 0, 0, 0),
        bytes([A_COMMAND]) + i32(180) + name("GER30") + answers(1, 0, 0, 0, 0),
    ])
    seeds['many-bars'] = args_header(1, 40, 1) + b''.join([
        bytes([A_HISTORY]) + name("GER30") + date(45000.0) + date(46000.0) + i32(1440) + i32(500) + bytes([1]),
        bytes([255]) + answers(400) + bytes([1]),
        bytes([A_HISTORY]) + name("GER30") + date(45000.0) + date(46000.0) + i32(5) + i32(7) + bytes([1]),
        bytes([5]) + answers(*[1.0] * 35) + answers(1e9) + bytes([0]),
    ])
    return seeds


def write(kind, seeds):
    if kind == 'args':
        seeds = {n: routed(data, 0, data[0]) for n, data in seeds.items()}
    d = os.path.join(HERE, 'corpus', kind)
    os.makedirs(d, exist_ok=True)
    for n, data in seeds.items():
        with open(os.path.join(d, n), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    write('block', block_seeds())
    write('args', args_seeds())
