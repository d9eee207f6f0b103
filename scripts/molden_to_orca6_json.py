#!/usr/bin/env python3
"""Write a pure-basis Molden file (as psi4 writes it) in the layout of an ORCA 6 JSON file.

Used to make test inputs for the JSON reader from calculations that also exist as FCHK and
Molden files. What ORCA does differently from Molden, and what is undone here:
  - p functions are ordered z, x, y (Molden: x, y, z);
  - the functions m = +-3 (l >= 3), m = +-4 (l >= 4) and m = +-7 (l = 7) carry the opposite sign;
  - contraction coefficients refer to normalised primitives and give a normalised contraction
    (psi4 writes library coefficients of general contractions, which are not normalised);
  - coordinates are in Angstrom ("CoordinateUnits": "Angs"); UHF files list alpha then beta MOs.

usage: molden_to_orca6_json.py IN.molden OUT.json [--charge Q] [--mult M]
       molden_to_orca6_json.py --check-layout OURS.json REAL_ORCA6.json
"""
import json
import math
import sys

ANGSTROM_PER_BOHR = 0.5291772489940979
LETTERS = "spdfghik"


def flipped(l, pos):
    """ORCA's opposite sign at in-shell position pos (1-based, order m = 0, +1, -1, ...)."""
    return (l >= 3 and pos in (6, 7)) or (l >= 4 and pos in (8, 9)) or (l == 7 and pos in (14, 15))


def renormalise(exps, coefs, l):
    s = 0.0
    for ai, ci in zip(exps, coefs):
        for aj, cj in zip(exps, coefs):
            s += ci * cj * (2.0 * math.sqrt(ai * aj) / (ai + aj)) ** (l + 1.5)
    return [c / math.sqrt(s) for c in coefs]


def read_molden(path):
    lines = open(path).read().splitlines()
    atoms, shells, mos = [], [], []
    section, k = None, 0
    cur_atom = 0
    while k < len(lines):
        ln = lines[k].strip()
        k += 1
        if not ln:
            continue
        if ln.startswith("["):
            u = ln.upper()
            section = "atoms" if "[ATOMS]" in u else "gto" if "[GTO]" in u else "mo" if "[MO]" in u else None
            if section == "atoms" and "ANGS" in u:
                raise SystemExit("expected [Atoms] in bohr")
            continue
        f = ln.replace("=", " = ").split()
        if section == "atoms":
            atoms.append((f[0], int(f[2]), [float(x) for x in f[3:6]]))
        elif section == "gto":
            if len(f) == 2 and f[0].isdigit():
                cur_atom = int(f[0])
                continue
            label, n = f[0].lower(), int(f[1])
            exps, coefs = [], []
            for _ in range(n):
                e, c = lines[k].split()[:2]
                k += 1
                exps.append(float(e.replace("D", "E")))
                coefs.append(float(c.replace("D", "E")))
            shells.append((cur_atom, LETTERS.index(label), exps, coefs))
        elif section == "mo":
            key = ln.split("=")[0].strip().lower() if "=" in ln else None
            if key == "sym":
                mos.append({"ene": 0.0, "spin": "Alpha", "occ": 0.0, "c": {}})
            elif key == "ene":
                mos[-1]["ene"] = float(ln.split("=")[1])
            elif key == "spin":
                mos[-1]["spin"] = ln.split("=")[1].strip()
            elif key == "occup":
                mos[-1]["occ"] = float(ln.split("=")[1])
            else:
                i, v = ln.split()[:2]
                mos[-1]["c"][int(i)] = float(v)
    return atoms, shells, mos


def convert(src, dst, charge, mult):
    atoms, shells, mos = read_molden(src)
    nbf = sum(2 * l + 1 for _, l, _, _ in shells)
    # Each file row of the ORCA order, as (Molden row, sign).
    order = []
    row = 0
    for _, l, _, _ in shells:
        if l == 1:
            order += [(row + 2, 1.0), (row, 1.0), (row + 1, 1.0)]
        else:
            order += [(row + p - 1, -1.0 if flipped(l, p) else 1.0) for p in range(1, 2 * l + 2)]
        row += 2 * l + 1
    out_atoms = []
    for ia, (label, z, xyz) in enumerate(atoms, start=1):
        basis = [{"Coefficients": renormalise(e, c, l), "Exponents": e, "Shell": LETTERS[l]}
                 for a, l, e, c in shells if a == ia]
        out_atoms.append({"Basis": basis, "Coords": [x * ANGSTROM_PER_BOHR for x in xyz], "ElementLabel": label,
                          "ElementNumber": z, "Idx": ia - 1, "NuclearCharge": float(z)})
    unrestricted = any(m["spin"].lower() == "beta" for m in mos)
    out_mos = []
    for m in sorted(mos, key=lambda m: m["spin"].lower() == "beta"):
        coef = [m["c"].get(r + 1, 0.0) * s for r, s in order]
        out_mos.append({"MOCoefficients": coef, "Occupancy": m["occ"], "OrbitalEnergy": m["ene"],
                        "OrbitalSymLabel": "A", "OrbitalSymmetry": 0})
    doc = {"ORCA Header": {"Version": "6.1.0 layout (converted from %s)" % src.split("/")[-1]},
           "Molecule": {"Atoms": out_atoms, "BaseName": "converted",
                        "MolecularOrbitals": {"EnergyUnit": "Eh", "MOs": out_mos, "OrbitalLabels": []},
                        "CoordinateUnits": "Angs", "Multiplicity": mult, "Charge": charge,
                        "HFTyp": "UHF" if unrestricted else "RHF", "PointGroup": "C1"}}
    assert all(len(m["MOCoefficients"]) == nbf for m in out_mos)
    with open(dst, "w") as f:
        json.dump(doc, f, separators=(",", ":"))


def layout(obj):
    """Key paths of a document, lists reduced to their first element."""
    if isinstance(obj, dict):
        return {k + ("/" + p if p else "") for k, v in obj.items() for p in (layout(v) or {""})}
    if isinstance(obj, list) and obj:
        return layout(obj[0])
    return set()


def check_layout(ours, real):
    a, b = layout(json.load(open(ours))), layout(json.load(open(real)))
    # Keys the reader reads must sit where the real file has them.
    needed = {p for p in b if p.split("/")[-1] in (
        "CoordinateUnits", "HFTyp", "Charge", "Multiplicity", "ElementNumber", "NuclearCharge", "ElementLabel",
        "Coords", "Shell", "Exponents", "Coefficients", "Occupancy", "OrbitalEnergy", "MOCoefficients")}
    missing = sorted(needed - a)
    if missing:
        print("missing in converted file:", *missing, sep="\n  ")
        return 1
    print("layout matches the real ORCA 6 file for every key the reader uses (%d paths)" % len(needed))
    return 0


if __name__ == "__main__":
    args = sys.argv[1:]
    if args and args[0] == "--check-layout":
        sys.exit(check_layout(args[1], args[2]))
    charge = int(args[args.index("--charge") + 1]) if "--charge" in args else 0
    mult = int(args[args.index("--mult") + 1]) if "--mult" in args else 1
    convert(args[0], args[1], charge, mult)
