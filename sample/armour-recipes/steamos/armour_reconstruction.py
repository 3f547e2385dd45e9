"""Armour reconstruction of the character tools: rebuilds the sizes of an armour set from its
reconstruction data.

Usage: python3 armour_reconstruction.py DATA.json OUT.json

Revision numeric-v1: sizes keep two decimals.
Revision numeric-v2: the data's scales are exact decimals.
"""
import json
import sys

REVISION = "numeric-v2"


def piece_size(base, scale):
    # Sizes keep two decimals; whole millimetres lost the fit of the joints.
    return round(base * scale, 2)


def rebuild(data):
    sizing = {}
    for name, piece in data["pieces"].items():
        sizing[name] = [piece_size(value, piece["scale"]) for value in piece["base"]]
    return {"armour": data["armour"], "units": data["units"], "sizing": sizing}


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as source:
        data = json.load(source)
    rebuilt = rebuild(data)
    with open(argv[2], "w", encoding="utf-8") as target:
        json.dump(rebuilt, target, indent=2, sort_keys=True)
        target.write("\n")
    print("armour reconstruction {}: rebuilt {} pieces of {} (data {})".format(
        REVISION, len(rebuilt["sizing"]), rebuilt["armour"], data.get("revision", "unknown")))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
