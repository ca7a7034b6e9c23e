#!/usr/bin/env python3
"""The built LV2 bundle in Audacity 3.2 (Debian's audacity, which hosts LV2 only),
driven through its scripting module mod-script-pipe under a private Xvfb:

    audacity_host.py LV2_BUNDLE PRESETS_BUNDLE VELMO_RENDER PRESET_TABLE

Audacity must list the plug-in and apply it to a file, at its defaults and with
factory presets chosen from the presets bundle; each export must equal velmo-render's
LV2 render of the same file with the preset table's settings, bit for bit and from
the same first frame. Everything happens in a scratch home that is removed at
the end; the last line says what differed. Standard library only."""
import glob
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'ardour'))
import hosttool  # noqa: E402

# Audacity's answer to one command, or its start, must come within this long.
ANSWER_SECONDS = 60
PLUGIN = 'VelmoCompressor'
MODULE = '/usr/lib/audacity/modules/mod-script-pipe.so'
SYSTEM_LV2 = ['/usr/lib/lv2', '/usr/local/lib/lv2', '/usr/lib/x86_64-linux-gnu/lv2']

# The defaults, then factory presets. Audacity 3.2 took none of the parameter forms
# tried in a scripted LV2 effect (port names, quoted or not, and symbols: the effect
# ran at its current settings), so presets are what set the plug-in here; one that
# keys the sidechain would compress only as much as silence makes it.
PRESETS = ['Drum Bus Glue', 'Mid-Side Width Control', 'Vocal Leveller', 'Punchy Drums (Parallel)']


class Failure(Exception):
    pass


class Pipe:
    """mod-script-pipe's two FIFOs, one command at a time, each with a time-out."""

    def __init__(self, uid, deadline):
        self.to_path = f'/tmp/audacity_script_pipe.to.{uid}'
        self.from_path = f'/tmp/audacity_script_pipe.from.{uid}'
        while not (os.path.exists(self.to_path) and os.path.exists(self.from_path)):
            if time.monotonic() > deadline:
                raise Failure(f'Audacity made no script pipe in {ANSWER_SECONDS} s '
                              '(mod-script-pipe not loaded?)')
            time.sleep(0.2)
        signal.alarm(ANSWER_SECONDS)
        try:
            self.to = open(self.to_path, 'w')
            self.fd = os.open(self.from_path, os.O_RDONLY)
        finally:
            signal.alarm(0)
        self.pending = b''

    def wait_until_ready(self, deadline):
        # Audacity opens the pipe before its main loop runs, and drops what comes
        # before: a no-op is sent until one is answered, and a late second answer
        # is read off before the first real command.
        while True:
            try:
                self.command('Message: Text=ready', 2)
                break
            except Failure:
                if time.monotonic() > deadline:
                    raise Failure(f'Audacity answered no command in {ANSWER_SECONDS} s')
        while select.select([self.fd], [], [], 1)[0]:
            if not os.read(self.fd, 65536):
                break
        self.pending = b''

    def command(self, text, seconds=ANSWER_SECONDS):
        self.to.write(text + '\n')
        self.to.flush()
        lines, end = [], time.monotonic() + seconds
        while True:
            while b'\n' in self.pending:
                line, self.pending = self.pending.split(b'\n', 1)
                line = line.decode('utf-8', 'replace')
                if line == '' and lines and lines[-1].startswith('BatchCommand finished:'):
                    if lines[-1] != 'BatchCommand finished: OK':
                        raise Failure(f"Audacity refused '{text}': {' / '.join(lines)}")
                    return lines[:-1]
                lines.append(line)
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise Failure(f"Audacity did not answer '{text}' in {seconds:.0f} s "
                              '(a dialog may be open)')
            chunk = os.read(self.fd, 65536)
            if not chunk:
                raise Failure(f"Audacity closed its script pipe during '{text}'")
            self.pending += chunk


def installed_copies(bundle):
    """Bundles in the system's LV2 folders with the built bundle's plug-in URI: Audacity
    adds those folders to LV2_PATH, and would load a copy instead of the build."""
    with open(os.path.join(bundle, 'manifest.ttl')) as f:
        uri = re.search(r'<(https?://[^>]*)>\s*a lv2:Plugin', f.read())
    found = []
    for folder in SYSTEM_LV2:
        for manifest in glob.glob(os.path.join(folder, '*', 'manifest.ttl')):
            with open(manifest, errors='replace') as f:
                if uri and f'<{uri.group(1)}>' in f.read():
                    found.append(os.path.dirname(manifest))
    return found


def write_config(home, scratch):
    folder = os.path.join(home, '.config', 'audacity')
    os.makedirs(folder)
    module_time = time.strftime('%Y-%m-%dT%H:%M:%S', time.localtime(os.path.getmtime(MODULE)))
    with open(os.path.join(folder, 'audacity.cfg'), 'w') as f:
        # Settings of this version (a first start shows a modal welcome); the module
        # enabled as Audacity records it (path and date, or it asks); recovery files in
        # the scratch folder; WAV exports as 32-bit float (libsndfile's WAV type,
        # 0x10000, with its float encoding, 6).
        f.write(f"""PrefsVersion=1.1.1r1
[Version]
Major=3
Minor=2
Micro=4
[GUI]
ShowSplashScreen=0
[Module]
mod-script-pipe=1
[ModulePath]
mod-script-pipe={MODULE}
[ModuleDateTime]
mod-script-pipe={module_time}
[Directories]
TempDir={scratch}/audacity-temp
[FileFormats/ExportFormat_SF1_Type]
WAV_10000=6
""")


def try_xvfb(display):
    """An Xvfb on that display, or None where it would not start (the display taken)."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(['Xvfb', f':{display}', '-displayfd', str(write_end), '-screen', '0', '1600x1000x24',
                             '-nolisten', 'tcp'],
                            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    # The number and its newline may come in two writes; the pipe stays open until both
    # are in, or the server dies of the second.
    text = b''
    while not text.endswith(b'\n') and select.select([read_end], [], [], 30)[0]:
        chunk = os.read(read_end, 32)
        if not chunk:
            break
        text += chunk
    os.close(read_end)
    if not text.endswith(b'\n'):
        xvfb.kill()
        xvfb.wait()
        return None
    return xvfb


def start_xvfb(env):
    # Far from :0, where X clients without a DISPLAY of their own (a plug-in's library
    # inside a headless host running beside this test) look first: they would die with
    # this server.
    first = 3400 + os.getpid() * 7 % 3000
    for display in range(first, first + 20):
        xvfb = try_xvfb(display)
        if xvfb is not None:
            env['DISPLAY'] = f':{display}'
            return xvfb
    raise Failure('Xvfb did not start')


def run(bundle, presets, velmo_render, preset_table, scratch):
    uid = os.getuid()
    if os.path.exists(f'/tmp/audacity_script_pipe.to.{uid}'):
        raise Failure(f'/tmp/audacity_script_pipe.to.{uid} exists: another Audacity of this user is running, '
                      'or one died without removing it')
    copies = installed_copies(bundle)
    if copies:
        raise Failure(f'{", ".join(copies)} has the same plug-in, and Audacity would load it instead of the build: '
                      'remove it to run this test')
    home = os.path.join(scratch, 'home')
    lv2 = os.path.join(scratch, 'lv2')
    os.makedirs(lv2)
    shutil.copytree(bundle, os.path.join(lv2, os.path.basename(bundle.rstrip('/'))))
    shutil.copytree(presets, os.path.join(lv2, os.path.basename(presets.rstrip('/'))))
    write_config(home, scratch)
    # Audacity and velmo-render alike see only the scratch home and these bundles.
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f'{home}/.config', XDG_DATA_HOME=f'{home}/.local/share',
               XDG_CACHE_HOME=f'{home}/.cache', LV2_PATH=lv2)
    hosttool.write_wav(f'{scratch}/input.wav', hosttool.programme(3.0))
    frames = hosttool.frames(f'{scratch}/input.wav')

    processes = []
    log_path = f'{scratch}/audacity.log'
    try:
        processes.append(start_xvfb(env))
        start = time.monotonic()
        with open(log_path, 'w') as log:
            processes.append(subprocess.Popen(['audacity'], env=env, stdout=log, stderr=subprocess.STDOUT,
                                              stdin=subprocess.DEVNULL))
        pipe = Pipe(uid, start + ANSWER_SECONDS)
        pipe.wait_until_ready(start + ANSWER_SECONDS)
        print(f'Audacity answers its script pipe after {time.monotonic() - start:.1f} s', flush=True)

        listed = '\n'.join(pipe.command('GetInfo: Type=Commands Format=Brief'))
        if f'"{PLUGIN}"' not in listed and f' {PLUGIN}' not in listed:
            raise Failure(f'Audacity does not list {PLUGIN} among its effects')
        print(f'Audacity lists {PLUGIN}', flush=True)
        command = PLUGIN.capitalize()

        bundle_copy = os.path.join(lv2, os.path.basename(bundle.rstrip('/')))
        table = dict(hosttool.preset_table(preset_table))
        for name in PRESETS:
            if name not in table:
                raise Failure(f'no preset {name} in {preset_table}')
        # The effect keeps its settings from one use to the next: the defaults go first.
        for name in [None] + PRESETS:
            label = name or 'defaults'
            out = f'{scratch}/{label}.wav'
            pipe.command(f'Import2: Filename="{scratch}/input.wav"')
            pipe.command('SelectAll:')
            pipe.command(f'{command}: Use_Preset="Factory Preset:{name}"' if name else f'{command}:')
            pipe.command(f'Export2: Filename="{out}" NumChannels=2')
            pipe.command('SelectAll:')
            pipe.command('RemoveTracks:')

            sets = [a for n, v in table.get(name, {}).items() for a in ('--set', f'{n}={v:g}')]
            reference = f'{scratch}/{label}-velmo.wav'
            subprocess.run([velmo_render, '--plugin', bundle_copy, '--quiet', '--force', *sets,
                            f'{scratch}/input.wav', reference], env=env, check=True, stdin=subprocess.DEVNULL)
            if hosttool.frames(out) != frames:
                raise Failure(f'{label}: Audacity exported {hosttool.frames(out)} frames of {frames}')
            # Audacity hands the plug-in the selection from its first frame and the
            # plug-in reports no latency, so both renders start at frame 0. Audacity's
            # blocks (8192 frames) are not velmo-render's (512): with settings that stay
            # put, the plug-in's output does not depend on them.
            diff = hosttool.compare(out, reference, 0, 0)
            if diff:
                raise Failure(f'{label}: Audacity and velmo-render differ: {diff}')
            if name and not hosttool.compare(out, f'{scratch}/defaults.wav', 0, 0):
                raise Failure(f'{label}: the preset changed nothing in Audacity')
            if not hosttool.compare(out, f'{scratch}/input.wav', 0, 0):
                raise Failure(f'{label}: the plug-in in Audacity left the audio untouched')
            print(f'{label}: Audacity and velmo-render agree bit for bit ({frames} frames)', flush=True)
        return time.monotonic() - start
    except Failure:
        # What the screen showed, for a dialog that Audacity waited on.
        if shutil.which('import') and 'DISPLAY' in env:
            subprocess.run(['import', '-window', 'root', 'audacity-failure.png'], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            print(f'  the screen at the failure: {os.path.abspath("audacity-failure.png")}')
        with open(log_path) as log:
            tail = [line.rstrip() for line in log if 'Gdk-CRITICAL' not in line and line.strip()][-5:]
        for line in tail:
            print(f'  audacity: {line}')
        raise
    finally:
        # Terminated, so that Xvfb removes its lock file and socket.
        for p in reversed(processes):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for suffix in ('to', 'from'):
            path = f'/tmp/audacity_script_pipe.{suffix}.{uid}'
            if os.path.exists(path) and processes:
                os.remove(path)


def main(argv):
    if len(argv) != 5:
        print(__doc__)
        return 2
    bundle, presets, velmo_render, preset_table = argv[1:]
    for tool in ('audacity', 'Xvfb'):
        if shutil.which(tool) is None:
            print(f'FAIL: {tool} is not installed (bash tools/setup.sh installs it)')
            return 1
    if not os.path.exists(MODULE):
        print(f'FAIL: no {MODULE} (Debian\'s audacity package has it)')
        return 1
    scratch = tempfile.mkdtemp(prefix='velmo-audacity.')
    try:
        seconds = run(bundle, presets, velmo_render, preset_table, scratch)
        print(f'audacity-host: passed in {seconds:.0f} s')
        return 0
    except (Failure, subprocess.CalledProcessError) as e:
        print(f'FAIL: {e}')
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
