#!/usr/bin/python3
"""Builds the Debian package from a build tree and checks what it installs.

    package_test.py BUILD_DIR PLUGIN_URI CPACK SOURCE_DIR release|instrumented

The last says whether the build is an ordinary one or a sanitizer build,
whose plug-in keeps its shared run-times and whose instrumentation keeps
full source paths; those two checks are for ordinary builds only.

cpack makes the package into a temporary directory, dpkg -x unpacks it into
a temporary root, and the unpacked bundle and velmora-render are used from
there: lv2info loads the bundle through LV2_PATH, velmora-render finds the
bundle next to itself and renders with it.
"""
import functools
import glob
import gzip
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from velmora_checks import check, failures  # noqa: E402
import velmora_checks  # noqa: E402

# The unpacked velmora-render finds the unpacked bundle by itself.
run = functools.partial(velmora_checks.run, echo=True, clear_lv2_path=True)


def gunzipped(root, name):
    """The text of a gzip file in the package, or None if it is not one."""
    try:
        with gzip.open(os.path.join(root, name), "rt") as f:
            return f.read()
    except (OSError, EOFError):
        return None


def check_documents(root, files, changelog, man_page):
    """The changelog and the manual page, compressed as Debian policy asks;
    man reads the page without errors."""
    for name in (changelog, man_page):
        check(name in files, name + " installed")
    if changelog in files:
        text = gunzipped(root, changelog)
        check(text is not None and "1.0.0" in text, "changelog.gz is gzip text naming the version")
    if man_page not in files:
        return
    text = gunzipped(root, man_page)
    check(text is not None and text.startswith(".\\\"") and '.TH VELMORA-RENDER "1"' in text,
          "the manual page is gzip roff for section 1")
    for option in ("--plugin", "--set", "--tail", "--ir", "standard input"):
        check(text is not None and option.replace("-", "\\-") in text,
              "the manual page describes %s" % option)
    man = shutil.which("man")
    if man:
        proc = run([man, "-l", "-Tutf8", os.path.join(root, man_page)],
                   env={"MANWIDTH": "80", "MAN_KEEP_FORMATTING": ""})
        check(proc.returncode == 0 and "velmora-render" in proc.stdout and not proc.stderr.strip(),
              "man -l reads the page: " + proc.stderr)


def main():
    build, uri, cpack, source, kind = sys.argv[1:6]
    release = kind == "release"
    work = tempfile.mkdtemp(prefix="velmora-package.")
    try:
        proc = run([cpack, "-G", "DEB", "-B", work, "--config",
                    os.path.join(build, "CPackConfig.cmake")], cwd=build)
        if proc.returncode != 0:
            print(proc.stdout, proc.stderr)
            return 1
        debs = glob.glob(os.path.join(work, "*.deb"))
        check(len(debs) == 1, "one package built: %s" % debs)
        if not debs:
            return 1
        deb = debs[0]
        check(os.path.basename(deb).startswith("velmora_"), "package file name: " + deb)

        fields = run(["dpkg-deb", "--field", deb, "Package", "Depends", "Architecture"]).stdout
        print(fields)
        check("Package: velmora" in fields, "package name")
        depends = fields.split("Depends:", 1)[-1].split("\n")[0]
        for lib in ("libc6", "libstdc++6", "liblilv-0-0", "libsndfile1"):
            check(lib in depends, "depends on %s: %s" % (lib, depends))

        root = os.path.join(work, "root")
        proc = run(["dpkg", "-x", deb, root])
        check(proc.returncode == 0, "dpkg -x: " + proc.stderr)
        files = sorted(os.path.relpath(os.path.join(d, f), root)
                       for d, _, names in os.walk(root) for f in names)
        print("\n".join(files))
        bundle = "usr/lib/lv2/velmora.lv2/"
        for name in ("usr/bin/velmora-render", bundle + "manifest.ttl", bundle + "velmora.ttl",
                     bundle + "velmora.so"):
            check(name in files, name + " installed")
        check(any(f.startswith(bundle + "preset-") for f in files), "presets installed")
        copyright = "usr/share/doc/velmora/copyright"
        changelog = "usr/share/doc/velmora/changelog.gz"
        man_page = "usr/share/man/man1/velmora-render.1.gz"
        docs = (copyright, changelog, man_page)
        strays = [f for f in files if not f.startswith(("usr/bin/", bundle)) and f not in docs]
        check(not strays, "nothing outside /usr/bin, the bundle and the documents: %s" % strays)
        check_documents(root, files, changelog, man_page)
        if copyright in files:
            with open(os.path.join(root, copyright)) as f:
                text = f.read()
            check(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/"
                                  "copyright-format/1.0/"), "copyright is machine-readable")
            check("License: ISC\n Copyright (c)" in text and "\n .\n" in text,
                  "copyright holds the ISC licence text:\n" + text)
        else:
            check(False, copyright + " installed")

        # Both binaries stripped; the plug-in needs only libc and libm (not
        # even the dynamic loader), exports only its descriptor.
        library = os.path.join(root, bundle, "velmora.so")
        for path in (library, os.path.join(root, "usr/bin/velmora-render")):
            sections = run(["readelf", "-S", "-W", path]).stdout
            check(".symtab" not in sections and ".debug_" not in sections,
                  os.path.basename(path) + " is stripped")
        needed = re.findall(r"\(NEEDED\).*\[(.*)\]", run(["readelf", "-d", library]).stdout)
        extra = [n for n in needed if n not in ("libc.so.6", "libm.so.6")]
        if release:
            check("libc.so.6" in needed and not extra,
                  "the plug-in needs only libc and libm: %s" % needed)
        else:
            print("instrumented build: the plug-in keeps its shared run-times %s" % needed)
        exported = run(["nm", "-D", "--defined-only", library]).stdout.split()
        check(exported[2::3] == ["lv2_descriptor"], "exports only lv2_descriptor: %s" % exported)

        # No trace of where it was built or of anyone's home directory.
        home = os.path.expanduser("~")
        marks = [os.path.realpath(build), os.path.realpath(source), os.path.abspath(build),
                 os.path.abspath(source)]
        if len(home) > 1:
            marks.append(home.rstrip("/") + "/")
        for name in files if release else []:
            with open(os.path.join(root, name), "rb") as f:
                data = f.read()
            found = sorted(set(m for m in marks if m.encode() in data))
            check(not found, "%s mentions %s" % (name, found))
        render = os.path.join(root, "usr/bin/velmora-render")
        check(os.access(render, os.X_OK), "velmora-render is executable")

        proc = run(["lv2info", uri], env={"LV2_PATH": os.path.join(root, "usr/lib/lv2")})
        check(proc.returncode == 0 and uri in proc.stdout,
              "lv2info loads the unpacked bundle:\n" + proc.stdout + proc.stderr)
        check(os.path.join(root, bundle) in proc.stdout, "lv2info uses the unpacked bundle")
        check("Presets:" in proc.stdout, "lv2info lists the presets")

        proc = run([render, "--help"])
        check(proc.returncode == 0 and "Usage: velmora-render" in proc.stdout,
              "velmora-render --help: " + proc.stderr)

        # Without LV2_PATH the unpacked binary uses the bundle beside it.
        ir = os.path.join(work, "ir.wav")
        proc = run([render, "--verbose", "--tail", "0.2", "--ir", ir])
        check(proc.returncode == 0, "unpacked velmora-render renders: " + proc.stderr)
        check(os.path.realpath(os.path.join(root, bundle)) in proc.stderr,
              "unpacked velmora-render uses the unpacked bundle: " + proc.stderr)
        check(os.path.isfile(ir), "IR written")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
