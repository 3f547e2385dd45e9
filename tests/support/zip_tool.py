#!/usr/bin/env python3
"""Builds and inspects ZIP archives for the add-on tests, independently of the program.

    zip_tool.py build SPEC.json OUT      write the archive that SPEC describes
    zip_tool.py inspect ARCHIVE          print the archive as JSON

SPEC: {"members": [MEMBER, ...]} where MEMBER is
    {"name": ..., "text": ... | "hex": ... | "zeros": COUNT | "archive": SPEC,
     "time": [Y, M, D, h, m, s] (default 2020-02-02 02:02:02), "stored": true|false}
A member with "archive" holds the ZIP archive that its SPEC describes (a wheel).

inspect prints {"members": [...]} with, per member: name, time, method ("deflate"/"store"),
attributes (the external attribute word), size, sha256; and for a member ending in ".whl"
that is a ZIP archive its "wheel": the same listing of the wheel, plus "record", the check of
its RECORD member:
    {"name": ..., "ok": true|false, "problems": [...], "text": ...}
which recomputes every row with hashlib and base64 and checks the order, the quoting and the
line ends.
"""

import base64
import csv
import hashlib
import io
import json
import sys
import zipfile

DEFAULT_TIME = (2020, 2, 2, 2, 2, 2)


def build(spec):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for member in spec["members"]:
            if "archive" in member:
                data = build(member["archive"])
            elif "hex" in member:
                data = bytes.fromhex(member["hex"])
            elif "zeros" in member:
                data = bytes(member["zeros"])
            else:
                data = member.get("text", "").encode()
            info = zipfile.ZipInfo(member["name"], tuple(member.get("time", DEFAULT_TIME)))
            info.compress_type = zipfile.ZIP_STORED if member.get("stored") else zipfile.ZIP_DEFLATED
            info.external_attr = 0o100644 << 16
            archive.writestr(info, data)
    return buffer.getvalue()


def record_rows(members):
    """The RECORD text that the wheel's other members call for."""
    record = next(name for name in members if name.endswith(".dist-info/RECORD"))
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    for name in sorted((n for n in members if n != record), key=lambda n: n.encode("utf-8")):
        digest = base64.urlsafe_b64encode(hashlib.sha256(members[name]).digest()).rstrip(b"=")
        writer.writerow([name, "sha256=" + digest.decode(), str(len(members[name]))])
    writer.writerow([record, "", ""])
    return record, out.getvalue()


def check_record(archive):
    members = {info.filename: archive.read(info) for info in archive.infolist()}
    record, expected = record_rows(members)
    actual = members[record].decode("utf-8")
    problems = []
    if "\r" in actual:
        problems.append("carriage return in RECORD")
    if actual != expected:
        problems.append("RECORD differs from the recomputed rows")
    for row in csv.reader(io.StringIO(actual)):
        if len(row) == 3 and row[1].startswith("sha256=") and len(row[1]) != len("sha256=") + 43:
            problems.append("digest of " + row[0] + " is not 43 characters")
    return {"name": record, "ok": not problems, "problems": problems, "text": actual}


def listing(data):
    archive = zipfile.ZipFile(io.BytesIO(data))
    result = []
    for info in archive.infolist():
        content = archive.read(info)
        entry = {
            "name": info.filename,
            "time": list(info.date_time),
            "method": {zipfile.ZIP_DEFLATED: "deflate", zipfile.ZIP_STORED: "store"}.get(
                info.compress_type, str(info.compress_type)),
            "attributes": info.external_attr,
            "size": len(content),
            "sha256": hashlib.sha256(content).hexdigest(),
        }
        if info.filename.endswith(".whl") and zipfile.is_zipfile(io.BytesIO(content)):
            inner = zipfile.ZipFile(io.BytesIO(content))
            entry["wheel"] = listing(content)
            entry["record"] = check_record(inner) if any(
                n.endswith(".dist-info/RECORD") for n in inner.namelist()) else None
        result.append(entry)
    return result


def main():
    if sys.argv[1] == "build":
        with open(sys.argv[2]) as f:
            spec = json.load(f)
        with open(sys.argv[3], "wb") as f:
            f.write(build(spec))
    else:
        with open(sys.argv[2], "rb") as f:
            data = f.read()
        print(json.dumps({"members": listing(data)}))


if __name__ == "__main__":
    main()
