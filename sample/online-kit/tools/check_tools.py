"""The online sample kit's first step: proves that the tool overlay's programs run.

Run by the overlay's own environment interpreter with the overlay folder as its argument;
writes tools-check/report.txt in the work folder."""

import os
import subprocess
import sys

import meshoptimizer
import numpy
import PIL

overlay = sys.argv[1]
exe = ".exe" if os.name == "nt" else ""
blender_python = os.path.join(overlay, "tools", "blender", "5.2", "python", "bin", "python" + exe)
extras = os.path.join(overlay, "tools", "blender-extras")
blender = subprocess.run(
    [blender_python, "-I", "-c",
     "import sys; sys.path.insert(0, sys.argv[1]); import numpy; print(numpy.__version__)", extras],
    check=True, capture_output=True, text=True).stdout.strip()
ffmpeg = subprocess.run([os.path.join(overlay, "tools", "ffmpeg", "ffmpeg" + exe), "-version"],
                        check=True, capture_output=True, text=True).stdout.splitlines()[0]
os.makedirs("tools-check", exist_ok=True)
with open(os.path.join("tools-check", "report.txt"), "w", encoding="utf-8") as report:
    report.write(f"environment numpy {numpy.__version__}, meshoptimizer {meshoptimizer.__version__}\n")
    report.write(f"blender numpy {blender}\n{ffmpeg}\n")
print("tool overlay works")
