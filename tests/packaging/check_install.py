#!/usr/bin/env python3
"""Installs a build tree into a temporary root and checks what a desktop gets from it.

    check_install.py BUILD_DIR APP_ID VERSION

The installed tree must hold exactly the two programs, the manual page, the desktop entry, the
icon (scalable and every PNG size, each PNG as large as its folder says) and the metainfo; the
desktop entry and the metainfo must name each other, the icon and the installed programs, and
pass desktop-file-validate and appstreamcli validate where those are installed.
"""

import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

PNG_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)


class Checker:
    def __init__(self):
        self.failures = []

    def expect(self, ok, what):
        if not ok:
            self.failures.append(what)
        return ok


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def installed_files(root):
    files = set()
    for top, _, names in os.walk(root):
        for name in names:
            files.add(os.path.relpath(os.path.join(top, name), root))
    return files


def check_tree(c, root, app_id):
    expected = {
        "usr/bin/zelvi",
        "usr/bin/zelvi-cli",
        "usr/share/man/man1/zelvi-cli.1",
        f"usr/share/applications/{app_id}.desktop",
        f"usr/share/metainfo/{app_id}.metainfo.xml",
        f"usr/share/icons/hicolor/scalable/apps/{app_id}.svg",
    }
    expected |= {f"usr/share/icons/hicolor/{s}x{s}/apps/{app_id}.png" for s in PNG_SIZES}
    files = installed_files(root)
    for missing in sorted(expected - files):
        c.expect(False, f"not installed: {missing}")
    for extra in sorted(files - expected):
        c.expect(False, f"installed but not expected: {extra}")
    for prog in ("zelvi", "zelvi-cli"):
        path = os.path.join(root, "usr/bin", prog)
        c.expect(os.path.isfile(path) and os.access(path, os.X_OK), f"{prog} is not an executable file")
    man = os.path.join(root, "usr/share/man/man1/zelvi-cli.1")
    if os.path.isfile(man):
        with open(man, encoding="utf-8") as f:
            c.expect(f.read().lstrip().startswith(".TH"), "the manual page has no .TH header")
    for s in PNG_SIZES:
        png = os.path.join(root, f"usr/share/icons/hicolor/{s}x{s}/apps/{app_id}.png")
        if os.path.isfile(png):
            c.expect(png_size(png) == (s, s), f"{s}x{s} icon is {png_size(png)}")
    svg = os.path.join(root, f"usr/share/icons/hicolor/scalable/apps/{app_id}.svg")
    if os.path.isfile(svg):
        c.expect(ET.parse(svg).getroot().tag.endswith("svg"), "the scalable icon is not an SVG")


def check_desktop_entry(c, root, app_id):
    path = os.path.join(root, f"usr/share/applications/{app_id}.desktop")
    if not os.path.isfile(path):
        return
    entry = configparser.ConfigParser(interpolation=None, strict=True)
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    if not c.expect(entry.has_section("Desktop Entry"), "no [Desktop Entry] group"):
        return
    e = entry["Desktop Entry"]
    c.expect(e.get("Type") == "Application", f"Type is {e.get('Type')!r}")
    c.expect(e.get("Name") == "Zelvi", f"Name is {e.get('Name')!r}")
    c.expect(e.get("Exec") == "zelvi %F", f"Exec is {e.get('Exec')!r}")
    program = (e.get("Exec") or "").split(" ")[0]
    c.expect(os.path.isfile(os.path.join(root, "usr/bin", program)), f"Exec names {program!r}, which is not installed")
    icon = e.get("Icon")
    c.expect(icon == app_id, f"Icon is {icon!r}, not the installed icon {app_id!r}")
    mime = [m for m in (e.get("MimeType") or "").split(";") if m]
    for needed in ("application/octet-stream", "inode/directory"):
        c.expect(needed in mime, f"MimeType lacks {needed} (open-with of any file and folder)")
    categories = [x for x in (e.get("Categories") or "").split(";") if x]
    c.expect("Network" in categories, f"Categories {categories} lack Network")


def check_metainfo(c, root, app_id, version):
    path = os.path.join(root, f"usr/share/metainfo/{app_id}.metainfo.xml")
    if not os.path.isfile(path):
        return
    comp = ET.parse(path).getroot()
    c.expect(comp.tag == "component" and comp.get("type") == "desktop-application", "not a desktop-application")
    c.expect(comp.findtext("id") == app_id, f"id is {comp.findtext('id')!r}")
    launchable = comp.find("launchable")
    desktop_id = launchable.text if launchable is not None else None
    c.expect(desktop_id == f"{app_id}.desktop", f"launchable is {desktop_id!r}")
    if desktop_id:
        c.expect(os.path.isfile(os.path.join(root, "usr/share/applications", desktop_id)), "launchable not installed")
    releases = [r.get("version") for r in comp.findall("releases/release")]
    c.expect(releases[:1] == [version], f"newest release is {releases[:1]}, the project is {version}")
    for binary in comp.findall("provides/binary"):
        c.expect(os.path.isfile(os.path.join(root, "usr/bin", binary.text)), f"provides {binary.text}, not installed")
    c.expect(comp.find("content_rating") is not None, "no content rating")


def run_validators(c, root, app_id):
    checks = [
        ("desktop-file-validate", [f"usr/share/applications/{app_id}.desktop"]),
        ("appstreamcli", ["validate", "--no-net", f"usr/share/metainfo/{app_id}.metainfo.xml"]),
    ]
    for tool, args in checks:
        exe = shutil.which(tool)
        if not exe:
            print(f"check_install: {tool} not installed, not run")
            continue
        argv = [exe] + [os.path.join(root, a) if a.startswith("usr/") else a for a in args]
        r = subprocess.run(argv, capture_output=True, text=True)
        print(f"check_install: {tool}: status {r.returncode}\n{r.stdout}{r.stderr}".rstrip())
        c.expect(r.returncode == 0, f"{tool} refuses the installed file (status {r.returncode})")


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    build, app_id, version = sys.argv[1:]
    c = Checker()
    with tempfile.TemporaryDirectory(prefix="zelvi-install-") as dest:
        env = dict(os.environ, DESTDIR=dest)
        r = subprocess.run(["cmake", "--install", build, "--prefix", "/usr"], env=env, capture_output=True, text=True)
        if r.returncode != 0:
            print(r.stdout + r.stderr, file=sys.stderr)
            print("check_install: cmake --install failed", file=sys.stderr)
            return 1
        check_tree(c, dest, app_id)
        check_desktop_entry(c, dest, app_id)
        check_metainfo(c, dest, app_id, version)
        run_validators(c, dest, app_id)
    for f in c.failures:
        print(f"check_install: {f}", file=sys.stderr)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
