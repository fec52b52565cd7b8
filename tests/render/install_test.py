#!/usr/bin/python3
"""cmake --install and the uninstall target, into a scratch DESTDIR.

    install_test.py BUILD_DIR CMAKE

Installs the build tree under a temporary DESTDIR, checks that the bundle and
velmora-render arrived, runs `cmake --build BUILD_DIR --target uninstall` and
checks that no installed file is left. The build tree's own install manifest
(from a real install) is put back afterwards.
"""
import functools
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from velmora_checks import check, failures  # noqa: E402
import velmora_checks  # noqa: E402

run = functools.partial(velmora_checks.run, echo=True)


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, names in os.walk(root) for f in names)


def main():
    build, cmake = sys.argv[1:3]
    manifest = os.path.join(build, "install_manifest.txt")
    dest = tempfile.mkdtemp(prefix="velmora-install.")
    saved = None
    if os.path.exists(manifest):
        saved = manifest + ".saved-by-test"
        shutil.copy2(manifest, saved)
    try:
        proc = run([cmake, "--install", build], env={"DESTDIR": dest})
        check(proc.returncode == 0, "cmake --install: " + proc.stdout + proc.stderr)
        installed = files_under(dest)
        print("\n".join(installed))
        check(any(f.endswith("/bin/velmora-render") for f in installed), "velmora-render installed")
        check(any(f.endswith("/share/man/man1/velmora-render.1.gz") for f in installed),
              "the manual page installed")
        for name in ("manifest.ttl", "velmora.ttl", "velmora.so"):
            check(any(f.endswith("velmora.lv2/" + name) for f in installed), name + " installed")

        # DESTDIR again, as for the install: the manifest lists the paths
        # without it.
        proc = run([cmake, "--build", build, "--target", "uninstall"], env={"DESTDIR": dest})
        check(proc.returncode == 0, "uninstall: " + proc.stdout + proc.stderr)
        left = files_under(dest)
        check(not left, "nothing left after uninstall: %s" % left)
        bundles = [d for d, _, _ in os.walk(dest) if d.endswith("velmora.lv2")]
        check(not bundles, "bundle directory removed: %s" % bundles)

        # Again: everything is already gone, which is not an error.
        proc = run([cmake, "--build", build, "--target", "uninstall"], env={"DESTDIR": dest})
        check(proc.returncode == 0, "second uninstall: " + proc.stdout + proc.stderr)
    finally:
        if saved:
            shutil.move(saved, manifest)
        elif os.path.exists(manifest):
            os.unlink(manifest)
        shutil.rmtree(dest, ignore_errors=True)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
