#!/usr/bin/python3
"""Independent evaluation of the GFN2-xTB coordination numbers for the xtb test molecules.

Usage: cn_reference.py TESTDATA_XTB_DIR GFN2_PARAMS_JSON > cn_reference.txt

Reads each molecule's geometry from the [Atoms] AU block of <mol>/<mol>.xtb.molden (bohr) and the
D3 covalent radii (Angstrom) from the parameter file, and evaluates, with numpy over the full
distance matrix,
    CN_A = sum_{B != A} 1/(1 + exp(-10 (Rcov/R - 1))) * 1/(1 + exp(-20 ((Rcov + 2)/R - 1))),
    Rcov = 4/3 (r_A + r_B) in bohr.
Output lines: "<mol> <atom> <cn>" with cn in shortest round-trip form."""
import json
import pathlib
import sys

import numpy as np

BOHR_PER_ANGSTROM = 1.8897261246204404


def atoms_au(path):
    z, xyz, inside = [], [], False
    for line in path.read_text().splitlines():
        if line.strip().startswith("["):
            inside = line.strip().lower().startswith("[atoms]")
            continue
        if inside and line.split():
            f = line.split()
            z.append(int(f[2]))
            xyz.append([float(v) for v in f[3:6]])
    return np.array(z), np.array(xyz)


def main():
    root = pathlib.Path(sys.argv[1])
    rcov_d3 = np.array(json.loads(pathlib.Path(sys.argv[2]).read_text())["tables"]["gfn2_rcov_d3"]["values"])
    for mol in sorted(p.name for p in root.iterdir() if p.is_dir()):
        z, xyz = atoms_au(root / mol / f"{mol}.xtb.molden")
        r = np.sqrt(((xyz[:, None, :] - xyz[None, :, :]) ** 2).sum(axis=2))
        rad = rcov_d3[z - 1] * (4.0 / 3.0) * BOHR_PER_ANGSTROM
        rc = rad[:, None] + rad[None, :]
        np.fill_diagonal(r, np.inf)
        f = 1.0 / (1.0 + np.exp(-10.0 * (rc / r - 1.0))) / (1.0 + np.exp(-20.0 * ((rc + 2.0) / r - 1.0)))
        for a, cn in enumerate(f.sum(axis=1)):
            print(f"{mol} {a + 1} {float(cn)!r}")


if __name__ == "__main__":
    main()
