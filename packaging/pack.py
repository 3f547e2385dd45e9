#!/usr/bin/env python3
"""Packs a folder into a release archive whose bytes depend only on the files' names and
contents: entries sorted by name, one time for all of them (SOURCE_DATE_EPOCH), owner 0,
mode 0755 for folders and for files with any execute bit, 0644 for other files.

    pack.py zip FOLDER ARCHIVE           the folder's contents at the archive's top
    pack.py tar.gz FOLDER ARCHIVE TOP    the folder's contents in one folder TOP

A link refuses the folder: a player's unpacking tool may not make it.
"""
import gzip
import io
import os
import stat
import sys
import tarfile
import time
import zipfile


def entries(folder):
    """(name, path, is_folder) of everything below `folder`, sorted by name's bytes."""
    found = []
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(root, name)
            relative = os.path.relpath(path, folder).replace(os.sep, "/")
            if os.path.islink(path):
                sys.exit(f"pack.py: {relative} is a link; a package holds files and folders only")
            found.append((relative, path, os.path.isdir(path)))
    return sorted(found, key=lambda entry: entry[0].encode())


def mode_of(path, is_folder):
    if is_folder or os.stat(path).st_mode & (stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH):
        return 0o755
    return 0o644


def epoch():
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if not value:
        sys.exit("pack.py: set SOURCE_DATE_EPOCH (the commit's time) for a reproducible archive")
    return int(value)


def write_zip(folder, archive):
    # ZIP holds local times from 1980 on, with even seconds.
    when = max(epoch(), 315532800)
    date_time = time.gmtime(when)[:6]
    with zipfile.ZipFile(archive, "w") as out:
        for name, path, is_folder in entries(folder):
            info = zipfile.ZipInfo(name + "/" if is_folder else name, date_time)
            info.create_system = 3  # Unix, so that the modes below are read
            kind = stat.S_IFDIR if is_folder else stat.S_IFREG
            info.external_attr = ((kind | mode_of(path, is_folder)) << 16) | (0x10 if is_folder else 0)
            if is_folder:
                out.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as source:
                    out.writestr(info, source.read(), compresslevel=9)


def write_tar_gz(folder, archive, top):
    when = epoch()
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as tar:
        listed = [("", folder, True)] + entries(folder)
        for name, path, is_folder in listed:
            info = tarfile.TarInfo(top + ("/" + name if name else ""))
            info.mtime = when
            info.mode = mode_of(path, is_folder)
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            if is_folder:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = os.path.getsize(path)
                with open(path, "rb") as source:
                    tar.addfile(info, source)
    with open(archive, "wb") as raw:
        # No file name and a fixed time in the gzip header.
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9,
                           mtime=when) as packed:
            packed.write(buffer.getvalue())


def main(args):
    if len(args) == 3 and args[0] == "zip":
        write_zip(args[1], args[2])
    elif len(args) == 4 and args[0] == "tar.gz":
        write_tar_gz(args[1], args[2], args[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
