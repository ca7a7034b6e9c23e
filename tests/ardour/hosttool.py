#!/usr/bin/env python3
"""Helpers for the Ardour host tests: test signals, exact WAV comparison, regions in
a session file, the factory presets' expected values. Standard library only."""
import math
import struct
import sys
import xml.etree.ElementTree as ET

RATE = 48000


# --- WAV files ---------------------------------------------------------------------

def write_wav(path, channels, rate=RATE):
    """32-bit float WAV; channels is a list of equally long lists of floats."""
    n = len(channels[0])
    nch = len(channels)
    frames = bytearray()
    for i in range(n):
        for ch in channels:
            frames += struct.pack('<f', ch[i])
    fmt = struct.pack('<HHIIHH', 3, nch, rate, rate * nch * 4, nch * 4, 32)
    body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt \
        + b'fact' + struct.pack('<II', 4, n) \
        + b'data' + struct.pack('<I', len(frames)) + bytes(frames)
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', len(body)) + body)


def read_wav(path):
    """(rate, channels, kind, frames) with frames as a list of per-channel tuples of
    the raw 32-bit words (float) or integers (PCM), so that comparisons are exact."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:4] not in (b'RIFF', b'RF64') or data[8:12] != b'WAVE':
        raise ValueError(f'{path} is not a WAV file')
    pos, fmt, payload = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        chunk = data[pos + 8:pos + 8 + size]
        if cid == b'fmt ':
            fmt = chunk
        elif cid == b'data':
            payload = chunk
        pos += 8 + size + (size & 1)
    if fmt is None or payload is None:
        raise ValueError(f'{path} has no fmt or data chunk')
    tag, nch, rate, _, align, bits = struct.unpack('<HHIIHH', fmt[:16])
    if tag == 0xFFFE:
        tag = struct.unpack('<H', fmt[24:26])[0]
    if tag == 3 and bits == 32:
        kind, width = 'float', 4
    elif tag == 1 and bits in (16, 24, 32):
        kind, width = f'pcm{bits}', bits // 8
    else:
        raise ValueError(f'{path}: unsupported WAV format {tag}/{bits}')
    n = len(payload) // align
    if kind == 'float':
        words = struct.unpack(f'<{n * nch}I', payload[:n * align])
    elif width == 3:
        words = [int.from_bytes(payload[i:i + 3], 'little', signed=True) for i in range(0, n * align, 3)]
    else:
        words = struct.unpack(f'<{n * nch}{"h" if width == 2 else "i"}', payload[:n * align])
    return rate, nch, kind, [tuple(words[c::nch]) for c in range(nch)]


def as_float(word):
    return struct.unpack('<f', struct.pack('<I', word))[0]


def compare(a_path, b_path, a_skip=0, b_skip=0, count=None):
    """Bit-exact comparison of float WAVs from the given offsets. Returns None if equal,
    else one line saying where and by how much they differ."""
    ra, ca, ka, fa = read_wav(a_path)
    rb, cb, kb, fb = read_wav(b_path)
    if (ra, ca, ka) != (rb, cb, kb):
        return f'formats differ: {ra} Hz {ca} ch {ka} against {rb} Hz {cb} ch {kb}'
    na, nb = len(fa[0]) - a_skip, len(fb[0]) - b_skip
    n = min(na, nb) if count is None else count
    if n <= 0 or n > na or n > nb:
        return f'too short: {na} and {nb} frames after the offsets, {n} compared'
    first, worst, ndiff = None, 0.0, 0
    for c in range(ca):
        xa, xb = fa[c][a_skip:a_skip + n], fb[c][b_skip:b_skip + n]
        if xa == xb:
            continue
        for i in range(n):
            if xa[i] != xb[i]:
                ndiff += 1
                d = abs(as_float(xa[i]) - as_float(xb[i])) if ka == 'float' else abs(xa[i] - xb[i])
                worst = max(worst, d)
                if first is None or i < first[0]:
                    first = (i, c, as_float(xa[i]) if ka == 'float' else xa[i],
                             as_float(xb[i]) if ka == 'float' else xb[i])
    if first is None:
        return None
    i, c, x, y = first
    return (f'{ndiff} of {n * ca} samples differ, first at frame {i} channel {c} '
            f'({x!r} against {y!r}), largest difference {worst:.3g}')


def frames(path):
    return len(read_wav(path)[3][0])


# --- test signals -------------------------------------------------------------------

class Noise:
    """A fixed linear congruential generator, so that every run gets the same audio."""
    def __init__(self, seed):
        self.state = seed

    def __call__(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7fffffff
        return self.state / 0x3fffffff - 1.0


def programme(seconds):
    """Stereo material that a compressor has work with: drum-like hits, a bass line,
    a chord whose level swells and falls, a quiet stretch, side-only and
    centre-only passages; peaks near -1 dBFS."""
    n = int(seconds * RATE)
    noise = Noise(20240601)
    left, right = [0.0] * n, [0.0] * n
    for i in range(n):
        t = i / RATE
        beat = t % 0.5
        kick = math.exp(-beat * 30) * math.sin(2 * math.pi * (50 + 120 * math.exp(-beat * 40)) * beat)
        snare_t = (t - 0.25) % 0.5
        snare = math.exp(-snare_t * 45) * noise() if t >= 0.25 else 0.0
        bass = 0.25 * math.sin(2 * math.pi * (55 if int(t * 2) % 2 else 73.4) * t)
        swell = 0.5 - 0.5 * math.cos(2 * math.pi * t / seconds)
        chord = swell * 0.3 * (math.sin(2 * math.pi * 220 * t) + 0.7 * math.sin(2 * math.pi * 277.2 * t))
        quiet = 0.1 if 0.55 * seconds < t < 0.7 * seconds else 1.0
        mid = quiet * (0.55 * kick + 0.3 * snare + bass)
        side = 0.35 * chord if t > 0.3 * seconds else 0.0
        l = mid + chord * 0.8 + side
        r = mid + chord * 0.6 - side
        left[i], right[i] = l, r
    peak = max(max(map(abs, left)), max(map(abs, right)))
    g = 10 ** (-1 / 20) / peak
    return [[x * g for x in left], [x * g for x in right]]


def key(seconds):
    """A kick on every beat of 120 bpm, offset from the programme's own hits."""
    n = int(seconds * RATE)
    out = [0.0] * n
    for i in range(n):
        t = (i / RATE + 0.125) % 0.5
        out[i] = 0.9 * math.exp(-t * 25) * math.sin(2 * math.pi * (45 + 90 * math.exp(-t * 35)) * t)
    return [out, list(out)]


# --- session editing ----------------------------------------------------------------

SUPERCLOCK_PER_SECOND = 282240000


def add_region(session_file, audio_dir, track, name, wav, fades):
    """Places WAV on TRACK's playlist at the session start as Ardour keeps an imported
    file: one mono source per channel in the session's audio folder."""
    rate, nch, kind, data = read_wav(wav)
    assert kind == 'float' and rate == RATE
    n = len(data[0])
    tree = ET.parse(session_file)
    root = tree.getroot()
    next_id = int(root.get('id-counter'))

    def new_id():
        nonlocal next_id
        next_id += 1
        return str(next_id)

    sources = root.find('Sources')
    ids = []
    for c in range(nch):
        fname = f'{name}-{c}.wav'
        write_wav(f'{audio_dir}/{fname}', [[as_float(w) for w in data[c]]], rate)
        sid = new_id()
        ids.append(sid)
        ET.SubElement(sources, 'Source', {
            'name': fname, 'type': 'audio', 'flags': '', 'id': sid, 'captured-for': track,
            'take-id': '', 'channel': '0', 'origin': '', 'gain': '1'})

    # Durations are kept as a distance at a position.
    length = f'a{n * SUPERCLOCK_PER_SECOND // RATE}@a0'
    attrs = {
        'name': name, 'muted': '0', 'opaque': '1', 'locked': '0', 'automatic': '0',
        'whole-file': '1', 'import': '0', 'external': '0', 'hidden': '0',
        'start': 'a0', 'length': length, 'position': 'a0', 'sync-position': 'a0',
        'ancestral-start': 'a0', 'ancestral-length': 'a0@a0', 'stretch': '1', 'shift': '1',
        'layering-index': '0', 'envelope-active': '0', 'default-fade-in': '0',
        'default-fade-out': '0', 'fade-in-active': '1' if fades else '0',
        'fade-out-active': '1' if fades else '0', 'scale-amplitude': '1', 'type': 'audio',
        'channels': str(nch)}
    for c, sid in enumerate(ids):
        attrs[f'source-{c}'] = sid
        attrs[f'master-source-{c}'] = sid
    whole = dict(attrs, id=new_id())
    ET.SubElement(root.find('Regions'), 'Region', whole)

    playlist = next((p for p in root.find('Playlists') if p.get('name') == track), None)
    if playlist is None:
        raise SystemExit(f'no playlist named {track} in {session_file}')
    ET.SubElement(playlist, 'Region', dict(attrs, id=new_id(), **{'whole-file': '0', 'name': name + '.1'}))
    root.set('id-counter', str(next_id + 1))
    tree.write(session_file, encoding='UTF-8', xml_declaration=True)


# --- expected preset values ---------------------------------------------------------

# The knob's reading -> 0..1 value, as the README's parameter table gives it.
KNOBS = {
    'HPF': ('Hz', 20000, 0), 'LPF': ('Hz', 20000, 0), 'CH Link': ('%', 100, 0),
    'Peak/RMS': ('%', 100, 0), 'Threshold': ('dB', 50, -50), 'Ratio': (':1', 19.5, 0.5),
    'Knee': ('dB', 45, 0), 'Attack': ('ms', 50, 0), 'Release': ('ms', 1500, 0),
    'Input': ('dB', 40, -20), 'Output': ('dB', 40, -20), 'Dry/Wet': ('%', 100, 0),
}


def table_value(name, text):
    """A presets.md setting as the plug-in keeps it: on its 0.001 grid."""
    if text in ('on', 'off'):
        return 1.0 if text == 'on' else 0.0
    unit, scale, offset = KNOBS[name]
    if text.endswith(unit):
        text = text[:-len(unit)]
    elif unit != ':1':
        raise SystemExit(f'presets.md: {name}={text} has no unit {unit}')
    v = (float(text) - offset) / scale
    if not 0 <= v <= 1:
        raise SystemExit(f'presets.md: {name}={text} is out of range')
    return math.floor(v * 1000 + 0.5) / 1000


def preset_table(path):
    """[(name, {parameter: value})] from the rows of presets.md."""
    presets = []
    for line in open(path, encoding='utf-8'):
        cells = [c.strip() for c in line.split('|')]
        if not line.startswith('|') or len(cells) < 4 or cells[1] == 'Name' or cells[1].startswith('-'):
            continue
        values = {}
        for setting in cells[2].split(','):
            name, text = (s.strip() for s in setting.split('=', 1))
            values[name] = table_value(name, text)
        presets.append((cells[1], values))
    return presets


def list_values(text):
    """velmo-render --list: {name: 0..1 value} from its parameter table."""
    values, rows = {}, False
    for line in text.splitlines():
        if line.startswith('index'):
            rows = True
            continue
        if rows and line.strip():
            # index, VST3 id, name (may hold one space), value, ...
            cells = line.split()
            idx = 2
            name = cells[idx]
            while not _is_number(cells[idx + 1]):
                idx += 1
                name += ' ' + cells[idx]
            values[name] = float(cells[idx + 1])
    return values


def _is_number(s):
    try:
        float(s)
        return True
    except ValueError:
        return False


def main(argv):
    cmd = argv[1]
    if cmd == 'signals':
        out, seconds = argv[2], float(argv[3])
        write_wav(f'{out}/input.wav', programme(seconds))
        write_wav(f'{out}/key.wav', key(seconds))
    elif cmd == 'add-region':
        add_region(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7] == 'fades')
    elif cmd == 'compare':
        skip_a, skip_b = int(argv[4]), int(argv[5])
        count = int(argv[6]) if len(argv) > 6 else None
        diff = compare(argv[2], argv[3], skip_a, skip_b, count)
        if diff:
            print(diff)
            return 1
    elif cmd == 'frames':
        print(frames(argv[2]))
    elif cmd == 'expected-presets':
        # presets.md over the defaults that velmo-render --list reads from the bundle.
        defaults = list_values(sys.stdin.read())
        defaults.pop('Bypass', None)
        for name, values in preset_table(argv[2]):
            unknown = set(values) - set(defaults)
            if unknown:
                raise SystemExit(f'presets.md: {name} sets unknown parameters {sorted(unknown)}')
            for param, default in defaults.items():
                print(f'{name}\t{param}\t{values.get(param, default)}')
    else:
        raise SystemExit(f'unknown command {cmd}')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
