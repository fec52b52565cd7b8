"""What the Python render, package, install and host tests share: running a
command, collecting failed checks, and the factory presets as velmora-render
lists them (the one place the tests read presets from the tool).

A script puts this directory on sys.path and imports what it uses.
"""
import os
import re
import subprocess

# Messages of the checks that failed, in order; a script's exit status.
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def run(cmd, env=None, timeout=240, echo=False, clear_lv2_path=False, **kwargs):
    """cmd with its output captured as text (unless text=False), env added to
    this process's environment. clear_lv2_path drops the caller's LV2_PATH,
    for programs that find the build tree's bundle by themselves."""
    full_env = dict(os.environ)
    if clear_lv2_path:
        full_env.pop("LV2_PATH", None)
    full_env.update(env or {})
    kwargs.setdefault("text", True)
    proc = subprocess.run(cmd, capture_output=True, env=full_env, timeout=timeout, **kwargs)
    if echo:
        print("$ " + " ".join(cmd) + "  -> %d" % proc.returncode)
    return proc


def list_presets(render, *options):
    """[(name, label, {control: value})] from `render [options] --list-presets`
    (options such as --plugin velmora-studio)."""
    proc = run([render] + list(options) + ["--list-presets"], timeout=120, clear_lv2_path=True)
    assert proc.returncode == 0, proc.stderr
    presets = []
    for line in proc.stdout.splitlines():
        match = re.match(r'(\S+)\s+"([^"]*)"(.*)', line)
        assert match, "unexpected --list-presets line: %r" % line
        values = dict((k, float(v)) for k, v in re.findall(r"(\w+)=([-0-9.e]+)", match.group(3)))
        presets.append((match.group(1), match.group(2), values))
    return presets


def readme_t30(readme, heading):
    """{label: (left, right)} from the T30 column of the table under the
    README's heading (e.g. "## Factory presets"), up to the next heading."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    section = text.split(heading + "\n", 1)[1].split("\n#", 1)[0]
    header = None
    stated = {}
    for line in section.splitlines():
        if not line.startswith("|") or set(line) <= set("|-: "):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if header is None:
            header = cells
            continue
        row = dict(zip(header, cells))
        left, right = row["T30 L / R (s)"].split("/")
        stated[row["Preset"]] = (float(left), float(right))
    return stated
