#!/usr/bin/python3
"""Writes one calculation of a formatted checkpoint file (pure shells, as psi4 writes them) in the
concatenated Turbomole form: control, coord, basis and mos (or alpha and beta) in one text.

Run:  python3 fchk_to_tmol.py nh3_rhf_dfg.fchk nh3_rhf_dfg.tmol

What changes between the two forms:
  - coordinates stay in bohr; element symbols are written in lower case;
  - the basis is written per element as in a Turbomole basis file, with the contraction
    coefficients of normalised primitives as the checkpoint file holds them; the shells of each
    element are listed with the highest L first (equal L in checkpoint order), so that a reader
    has to bring them into ascending L, the order of the AO rows of the orbital section;
  - orbital coefficients: the checkpoint file orders the components of a pure shell
    m = 0, +1, -1, +2, -2, ... with Racah-normalised real solid harmonics; Turbomole's spherical
    components differ by exchanged m = +2k / -2k pairs and by the signs of m = -3 (f) and of
    m = +2, -3 (g). The conversion here undoes those changes: sign first, then the exchange;
  - orbital coefficients are written four to a line in fixed 20-character fields
    (Fortran D20.14), energies likewise after "eigenvalue=";
  - occupations become "$closed shells" (restricted) or "$alpha shells" / "$beta shells".
"""
import sys
from decimal import Decimal

SYMBOLS = ("h he li be b c n o f ne na mg al si p s cl ar k ca sc ti v cr mn fe co ni cu zn ga ge "
           "as se br kr").split()
LETTERS = "spdfghik"


def read_fchk(path):
    """Records of a formatted checkpoint file: name -> int, float or list."""
    rec = {}
    lines = open(path).read().splitlines()
    i = 2
    while i < len(lines):
        line = lines[i]
        name, rest = line[:43].strip(), line[43:].split()
        i += 1
        if not rest:
            continue
        kind = rest[0]
        if len(rest) >= 3 and rest[1] == "N=":
            n = int(rest[2])
            vals = []
            while len(vals) < n:
                vals.extend(lines[i].split())
                i += 1
            rec[name] = [int(v) for v in vals] if kind == "I" else [float(v) for v in vals]
        elif len(rest) >= 2:
            rec[name] = int(rest[1]) if kind == "I" else (float(rest[1]) if kind == "R" else rest[1])
    return rec


def fortran_d(x, digits=14):
    """x in Fortran D20.14: 0.ddddddddddddddD+ee, '-.' for negative values."""
    if x == 0.0:
        return "0." + "0" * digits + "D+00"
    d = Decimal(repr(abs(x)))
    e = d.adjusted() + 1
    m = (d.scaleb(-e)).quantize(Decimal(1).scaleb(-digits))
    if m >= 1:
        e += 1
        m = (d.scaleb(-e)).quantize(Decimal(1).scaleb(-digits))
    text = f"{m:.{digits}f}"[1:]  # ".dddd"
    lead = "-" if x < 0 else "0"
    return f"{lead}{text}D{'+' if e >= 0 else '-'}{abs(e):02d}"


def to_turbomole_components(col, L):
    """Internal (checkpoint) components of one pure shell into Turbomole's order and signs."""
    v = list(col)
    negate = {3: [7], 4: [4, 7]}.get(L, [])
    for c in negate:
        v[c - 1] = -v[c - 1]
    for k in range(1, L // 2 + 1):
        v[4 * k - 1], v[4 * k] = v[4 * k], v[4 * k - 1]
    return v


def main(src, dst):
    r = read_fchk(src)
    z = r["Atomic numbers"]
    xyz = r["Current cartesian coordinates"]
    types = r["Shell types"]
    nprim = r["Number of primitives per shell"]
    atom_of = r["Shell to atom map"]
    exps = r["Primitive exponents"]
    coefs = r["Contraction coefficients"]
    nbf = r["Number of basis functions"]
    if any(t > 1 or t == -1 for t in types):
        sys.exit("only s, p and pure shells can be written in Turbomole's spherical form")

    # Shells of every atom in checkpoint order, and the first primitive of each.
    shells, p = [], 0
    for t, n, a in zip(types, nprim, atom_of):
        shells.append((a, abs(t), p, n))
        p += n
    # One library entry per element: the shells of its first atom.
    first_atom = {}
    for a, zz in enumerate(z, start=1):
        first_atom.setdefault(zz, a)

    out = []
    unrestricted = "Beta MO coefficients" in r
    mo_key = "$uhfmo_alpha" if unrestricted else "$scfmo"
    out += ["$title", "converted from " + src.split("/")[-1], "$symmetry c1",
            "$coord    file=coord", "$atoms"]
    for zz, a in first_atom.items():
        members = ",".join(str(k) for k, x in enumerate(z, start=1) if x == zz)
        out += [f"{SYMBOLS[zz - 1]}  {members}", f"   basis ={SYMBOLS[zz - 1]} converted"]
    out += ["$basis    file=basis"]
    if unrestricted:
        out += ["$uhfmo_alpha   file=alpha", "$uhfmo_beta   file=beta", "$uhf"]
        out += ["$alpha shells", f" a       1-{r['Number of alpha electrons']}        ( 1 )"]
        if r["Number of beta electrons"] > 0:
            out += ["$beta shells", f" a       1-{r['Number of beta electrons']}        ( 1 )"]
    else:
        out += ["$scfmo   file=mos", "$closed shells", f" a       1-{r['Number of alpha electrons']}        ( 2 )"]
    out += ["$end"]

    out += ["$coord"]
    for a, zz in enumerate(z):
        x, y, w = xyz[3 * a:3 * a + 3]
        out += [f"{x:22.14f}{y:22.14f}{w:22.14f}      {SYMBOLS[zz - 1]}"]
    out += ["$end"]

    out += ["$basis", "*"]
    for zz, a in first_atom.items():
        own = [s for s in shells if s[0] == a]
        out += [f"{SYMBOLS[zz - 1]} converted", "*"]
        for _, L, p0, n in sorted(own, key=lambda s: -s[1]):
            out += [f"{n:4d}  {LETTERS[L]}"]
            for k in range(p0, p0 + n):
                out += [f"{exps[k]:20.10f}{coefs[k]:20.10f}"]
        out += ["*"]
    out += ["$end"]

    def mo_section(key, energies, coef):
        nmo = len(energies)
        lines = [f"{key}    scfconv=10   format(4d20.14)", "# converted orbitals"]
        for j in range(nmo):
            col = coef[j * nbf:(j + 1) * nbf]
            conv, row = [], 0
            for a in range(1, len(z) + 1):
                for _, L, _, _ in [s for s in shells if s[0] == a]:
                    conv += to_turbomole_components(col[row:row + 2 * L + 1], L)
                    row += 2 * L + 1
            lines.append(f"{j + 1:6d}  a      eigenvalue={fortran_d(energies[j])}   nsaos={nbf}")
            for k in range(0, nbf, 4):
                lines.append("".join(fortran_d(v) for v in conv[k:k + 4]))
        lines.append("$end")
        return lines

    # Shells of one atom must be in ascending L for the row-by-row mapping; checkpoint files of
    # pure shells from psi4 already are.
    for a in range(1, len(z) + 1):
        ls = [s[1] for s in shells if s[0] == a]
        if ls != sorted(ls):
            sys.exit("shells of atom %d are not in ascending L" % a)
    out += mo_section(mo_key, r["Alpha Orbital Energies"], r["Alpha MO coefficients"])
    if unrestricted:
        out += mo_section("$uhfmo_beta", r["Beta Orbital Energies"], r["Beta MO coefficients"])
    open(dst, "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
