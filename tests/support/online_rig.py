#!/usr/bin/env python3
"""The PC and the network that an online kit meets, made of small stand-ins.

    online_rig.py OUT BASE_URL SOURCE_DIR

BASE_URL is the test HTTPS server's address for OUT/server/files ("https://127.0.0.1:PORT/files").
Writes:
  OUT/server/files/simple/     a package index: tiny wheels of numpy 2.5.3 (and 2.4.0), meshoptimizer
                               0.2.30a0, pillow (module PIL), zstandard, playwright (whose
                               "python -m playwright install chromium-headless-shell" writes a
                               browser stand-in under PLAYWRIGHT_BROWSERS_PATH), and the two
                               soulstruct wheels
  OUT/server/files/soulstruct-source.zip, soulstruct-native-donor.zip
  OUT/kit/                     the sample online kit: sample/kit with sample/online-kit laid over
                               it, dependencies.json and requirements-soulstruct.txt made for
                               this server; kit.json still needs its "files" (gloamreach-kit)
The installed applications are the discovery rig's (support/tool_rig.h).
"""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import zipfile

OUT, BASE_URL, SOURCE_DIR = os.path.abspath(sys.argv[1]), sys.argv[2].rstrip("/"), sys.argv[3]
FILES = os.path.join(OUT, "server", "files")
INDEX = os.path.join(FILES, "simple")
KIT = os.path.join(OUT, "kit")
DATE = (2020, 1, 1, 0, 0, 0)
BROWSER = b"#!/bin/sh\necho 'headless browser stand-in'\n"
NATIVE = "soulstruct/havok/fromsoft/wavelet.pyd"

PLAYWRIGHT_MAIN = '''import os, sys
if sys.argv[1:] != ["install", "chromium-headless-shell"]:
    sys.exit("usage: python -m playwright install chromium-headless-shell")
folder = os.path.join(os.environ["PLAYWRIGHT_BROWSERS_PATH"], "chromium_headless_shell-1169",
                      "chrome-linux")
os.makedirs(folder, exist_ok=True)
name = "chrome-headless-shell" + (".exe" if os.name == "nt" else "")
with open(os.path.join(folder, name), "wb") as f:
    f.write(%r)
os.chmod(os.path.join(folder, name), 0o755)
with open(os.path.join(folder, "resources.pak"), "w") as f:
    f.write("browser resources")
print("installed chromium-headless-shell")
''' % BROWSER


def digest(data):
    return hashlib.sha256(data).hexdigest()


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    os.chmod(path, mode)


def zip_bytes(path, members):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in members.items():
            archive.writestr(zipfile.ZipInfo(name, DATE), data)
    with open(path, "rb") as f:
        return f.read()


def wheel(folder, name, version, members, tag="py3-none-any"):
    """Writes a wheel with its dist-info and RECORD; returns its file name."""
    project = name.replace("-", "_")
    dist = f"{project}-{version}.dist-info"
    members = dict(members)
    members[f"{dist}/METADATA"] = f"Metadata-Version: 2.1\nName: {name}\nVersion: {version}\n"
    members[f"{dist}/WHEEL"] = f"Wheel-Version: 1.0\nGenerator: rig\nRoot-Is-Purelib: true\nTag: {tag}\n"
    rows = []
    for member, data in members.items():
        data = data.encode() if isinstance(data, str) else data
        hashed = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        rows.append(f"{member},sha256={hashed},{len(data)}")
    rows.append(f"{dist}/RECORD,,")
    members[f"{dist}/RECORD"] = "\n".join(rows) + "\n"
    file_name = f"{project}-{version}-{tag}.whl"
    zip_bytes(os.path.join(folder, file_name), members)
    return file_name


LINKS = {}


def index_project(name, version, members):
    """Adds a version of a project to the index; returns the wheel's name and digest."""
    folder = os.path.join(INDEX, name)
    file_name = wheel(folder, name, version, members)
    with open(os.path.join(folder, file_name), "rb") as f:
        data = f.read()
    LINKS.setdefault(name, []).append(f'<a href="{file_name}#sha256={digest(data)}">{file_name}</a>')
    write(os.path.join(folder, "index.html"),
          "<html><body>" + "".join(LINKS[name]) + "</body></html>\n")
    return file_name, digest(data)


def package_index():
    index_project("numpy", "2.5.3", {"numpy/__init__.py": '__version__ = "2.5.3"\n'})
    # Not the version the conversion tools are built for: a kit that asks for it must fail.
    index_project("numpy", "2.4.0", {"numpy/__init__.py": '__version__ = "2.4.0"\n'})
    index_project("meshoptimizer", "0.2.30a0",
                  {"meshoptimizer/__init__.py": '__version__ = "0.2.30a0"\n'})
    index_project("pillow", "11.0.0", {"PIL/__init__.py": '__version__ = "11.0.0"\n'})
    index_project("zstandard", "0.23.0", {"zstandard/__init__.py": '__version__ = "0.23.0"\n'})
    # The browsers that the installer fetches ride along in the package, where an interpreter
    # stand-in that runs no Python code copies them from.
    browser = "playwright/driver/browsers/chromium_headless_shell-1169/chrome-win/"
    index_project("playwright", "1.50.0", {"playwright/__init__.py": "",
                                           "playwright/__main__.py": PLAYWRIGHT_MAIN,
                                           browser + "chrome-headless-shell.exe": BROWSER,
                                           browser + "resources.pak": "browser resources"})
    write(os.path.join(INDEX, "index.html"), "<html><body></body></html>\n")
    main = index_project("soulstruct", "2.2", {
        "soulstruct/__init__.py": "",
        "soulstruct/darksouls1r/models/resources/Mtd.mtdbnd.dcx": "game container",
        "soulstruct/darksouls1r/models/resources/MtdPatch.mtdbnd.dcx": "game container",
        "soulstruct/darksouls1r/params/resources/paramdef.paramdefbnd.dcx": "game container",
        "soulstruct/base/ai/lua/x64/LuaC.exe": "upstream compiler",
    })
    havok = index_project("soulstruct-havok", "1.0", {
        "soulstruct/havok/__init__.py": "",
        "soulstruct/havok/utilities/maths/trs_transform.py": "upstream transform\n",
    })
    return [main, havok]


def soulstruct_record(wheels):
    source = zip_bytes(os.path.join(FILES, "soulstruct-source.zip"), {
        "io_soulstruct-main/__init__.py": "bl_info = {}\n",
        "io_soulstruct-main/panels.py": "panels\n",
    })
    native = b"native module stand-in"
    donor_wheel_path = os.path.join(OUT, "donor-build", "donor-1.0-py3-none-any.whl")
    donor_wheel = zip_bytes(donor_wheel_path, {NATIVE: native, "donor/__init__.py": ""})
    donor = zip_bytes(os.path.join(FILES, "soulstruct-native-donor.zip"),
                      {"wheels/donor-1.0-py3-none-any.whl": donor_wheel})
    return {
        "url": BASE_URL + "/soulstruct-source.zip", "sha256": digest(source),
        "prefix": "io_soulstruct-main/",
        "wheels": [{"wheel": name, "sha256": sha} for name, sha in wheels],
        "native_donor": {"url": BASE_URL + "/soulstruct-native-donor.zip", "sha256": digest(donor),
                         "wheel": "wheels/donor-1.0-py3-none-any.whl", "member": NATIVE,
                         "member_sha256": digest(native)},
    }


def interpreter_version():
    """The version of the python3 that runs this script, which the rig's Python also runs."""
    return subprocess.run([sys.executable, "-I", "-c", "import platform; print(platform.python_version())"],
                          check=True, capture_output=True, text=True).stdout.strip()


def kit(wheels, soulstruct):
    shutil.copytree(os.path.join(SOURCE_DIR, "sample", "kit"), KIT)
    shutil.copytree(os.path.join(SOURCE_DIR, "sample", "online-kit"), KIT, dirs_exist_ok=True)
    os.remove(os.path.join(KIT, "README.md"))
    # The recipe repair knows the offline sample kit by its digest only; this kit carries the
    # repaired recipes from the start.
    for name in ("armour_reconstruction.py", "elite_knight_reconstruction.json"):
        shutil.copyfile(os.path.join(SOURCE_DIR, "support", "armour-repair", name),
                        os.path.join(KIT, "recipes", name))
    wheel(os.path.join(KIT, "tools", "soulstruct-support"), "pyrelink", "0.2.0",
          {"pyrelink/__init__.py": ""}, tag="cp313-cp313-win_amd64")
    write(os.path.join(KIT, "requirements-soulstruct.txt"),
          "".join(f"{name.split('-')[0].replace('_', '-')}=={name.split('-')[1]} --hash=sha256:{sha}\n"
                  for name, sha in wheels))
    python = interpreter_version()
    spec = {
        "schema": 1,
        "winget": {
            "python": {"id": "Python.Python.3", "version": python, "scope": "user"},
            "blender": {"id": "BlenderFoundation.Blender", "version": "5.2.0"},
            "ffmpeg": {"id": "Gyan.FFmpeg", "version": "7.1.1"},
            "cpp": {"id": "Microsoft.VisualStudio.2022.BuildTools", "version": "17.14.0",
                    "override": "--quiet --add Microsoft.VisualStudio.Workload.VCTools"},
        },
        "browser_exe_sha256": digest(BROWSER),
        "soulstruct": soulstruct,
    }
    write(os.path.join(KIT, "dependencies.json"), json.dumps(spec, indent=2) + "\n")
    with open(os.path.join(KIT, "kit.json")) as f:
        manifest = json.load(f)
    manifest["dependency_mode"] = "winget-pip"
    manifest["steps"].insert(0, {
        "id": "check-tools", "phase": "Tools", "label": "Checking the acquired tools",
        "executable": "tools/python/" + ("Scripts/python.exe" if os.name == "nt" else "bin/python"),
        "args": ["{kit}/tools/check_tools.py", "{kit}"], "outputs": ["tools-check/report.txt"]})
    write(os.path.join(KIT, "kit.json"), json.dumps(manifest, indent=2) + "\n")


def main():
    wheels = package_index()
    soulstruct = soulstruct_record(wheels)
    kit(wheels, soulstruct)


if __name__ == "__main__":
    main()
