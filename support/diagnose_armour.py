"""Armour diagnostic: compares the armour that a kit's export step rebuilt with the reference
sizes shipped with the setup, and writes armour-diagnostic.json for the setup log.

Run by Blender (or the kit's stand-in for it) as
    blender --background --factory-startup --python-exit-code 1 --python diagnose_armour.py \
        -- WORK_FOLDER DIAGNOSTIC_FOLDER REFERENCE.json
It needs nothing but the Python standard library.
"""
import hashlib
import json
import os
import sys

REBUILT = os.path.join("armour", "elite_knight_sizing.json")
RECIPES = {
    "script": os.path.join("tools", "gr_character", "armour_reconstruction.py"),
    "data": os.path.join("data", "equipment", "elite_knight_reconstruction.json"),
}


def own_arguments(argv):
    """The arguments after "--": Blender keeps its own in front of them."""
    if "--" not in argv:
        raise SystemExit("diagnose_armour: expected WORK DIAGNOSTIC REFERENCE after --")
    arguments = argv[argv.index("--") + 1:]
    if len(arguments) != 3:
        raise SystemExit("diagnose_armour: expected WORK DIAGNOSTIC REFERENCE after --")
    return arguments


def load(path):
    with open(path, encoding="utf-8") as source:
        return json.load(source)


def digest(path):
    if not os.path.isfile(path):
        return None
    sha = hashlib.sha256()
    with open(path, "rb") as source:
        for chunk in iter(lambda: source.read(1 << 20), b""):
            sha.update(chunk)
    return sha.hexdigest()


def compare(rebuilt, reference):
    """One component per piece and axis, and the differences beyond the tolerance."""
    tolerance = reference["tolerance"]
    axes = reference["axes"]
    components, differences = [], []
    for piece, expected in reference["sizing"].items():
        actual = rebuilt.get("sizing", {}).get(piece)
        if actual is None or len(actual) != len(expected):
            differences.append({"piece": piece, "problem": "missing from the rebuilt armour"})
            continue
        for axis, want, got in zip(axes, expected, actual):
            delta = round(got - want, 4)
            component = {"piece": piece, "axis": axis, "reference": want, "rebuilt": got,
                         "difference": delta}
            components.append(component)
            if abs(delta) > tolerance:
                differences.append(component)
    for piece in rebuilt.get("sizing", {}):
        if piece not in reference["sizing"]:
            differences.append({"piece": piece, "problem": "not in the reference"})
    return components, differences


def main(argv):
    work, folder, reference_path = own_arguments(argv)
    reference = load(reference_path)
    rebuilt_path = os.path.join(work, REBUILT)
    report = {"armour": reference["armour"], "units": reference["units"],
              "tolerance": reference["tolerance"]}
    report["recipe"] = {name: digest(os.path.join(work, path)) for name, path in RECIPES.items()}
    if not os.path.isfile(rebuilt_path):
        report["verdict"] = "no rebuilt armour"
        report["rebuilt"] = REBUILT.replace(os.sep, "/")
        report["components"] = []
    else:
        rebuilt = load(rebuilt_path)
        components, differences = compare(rebuilt, reference)
        report["verdict"] = "differs" if differences else "matches"
        report["pieces_checked"] = len(reference["sizing"])
        report["differences"] = differences
        report["components"] = components
    with open(os.path.join(folder, "armour-diagnostic.json"), "w", encoding="utf-8") as out:
        json.dump(report, out, indent=2)
        out.write("\n")
    print("diagnose_armour: {} ({} differences)".format(
        report["verdict"], len(report.get("differences", []))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
