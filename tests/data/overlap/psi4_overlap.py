#!/usr/bin/python3
"""Reference AO overlap matrices from psi4 (Debian psi4 1.3.2) for the overlap tests.

Run:  OPENBLAS_NUM_THREADS=1 PYTHONPATH=/usr/lib/x86_64-linux-gnu /usr/bin/python3 psi4_overlap.py
Writes one <name>.psi4ovl file per case into the current directory:
  line "# psi4 <version> ao_overlap <description>"
  "atoms N", then N lines "Z x y z" (bohr, psi4's own coordinates)
  "shells N", then per shell "center l pure nprim" (center 1-based) and nprim lines
     "exponent original_coefficient" (the basis-file contraction coefficient of normalised primitives)
  "nbf N", then the lower triangle of mints.ao_overlap() by rows, 4 values per line.
psi4's AO order: pure shells m = 0, +1, -1, +2, -2, ... (p included: z, x, y);
Cartesian shells lx descending, then ly descending (xx, xy, xz, yy, yz, zz), each component
normalised like x^l.
"""
import psi4

GEOMETRY = """
units bohr
symmetry c1
no_com
no_reorient
O   0.000000000000   0.000000000000  -0.124038860300
H   0.000000000000  -1.431430901356   0.984293362719
H   0.000000000000   1.431430901356   0.984293362719
"""

# Two-centre basis with one contracted shell of high angular momentum per line, to reach l = 7.
O_FH = """F 2 1.00
  1.90 0.60
  0.55 0.50
H 2 1.00
  1.40 0.70
  0.45 0.40
"""
O_IK = """I 2 1.00
  1.10 0.55
  0.38 0.60
K 2 1.00
  0.95 0.50
  0.33 0.65
"""
H_G = """G 2 1.00
  1.20 0.45
  0.41 0.70
"""
H_K = """K 2 1.00
  0.80 0.66
  0.29 0.47
"""
HIGH_L = {
    "pure": "spherical\n****\nO 0\n" + O_FH + O_IK + "****\nH 0\n" + H_G + H_K + "****\n",
    "cart": "cartesian\n****\nO 0\n" + O_IK + "****\nH 0\n" + H_G + "****\n",
}

CASES = [
    ("water_ccpvdz", "cc-pvdz", True, "water cc-pVDZ (pure)"),
    ("water_631gs_cart", "6-31g*", False, "water 6-31G* puream false (Cartesian d)"),
    ("water_ccpvtz", "cc-pvtz", True, "water cc-pVTZ (pure, f)"),
    ("water_qz_o", None, True, "water, O cc-pVQZ (g) and H cc-pVDZ (pure)"),
    ("ohh_high_l_pure", "high_l_pure", True, "O f,h,i,k and one H g,k (pure, l up to 7)"),
    ("ohh_high_l_cart", "high_l_cart", False, "O i,k and one H g (Cartesian, L up to 7)"),
]


def dump(name, bs, mol, text):
    S = psi4.core.MintsHelper(bs).ao_overlap().np
    n = bs.nbf()
    out = ["# psi4 %s ao_overlap %s" % (psi4.__version__, text), "atoms %d" % mol.natom()]
    for a in range(mol.natom()):
        out.append("%d %.15f %.15f %.15f" % (round(mol.Z(a)), mol.x(a), mol.y(a), mol.z(a)))
    out.append("shells %d" % bs.nshell())
    for i in range(bs.nshell()):
        sh = bs.shell(i)
        out.append("%d %d %d %d" % (bs.shell_to_center(i) + 1, sh.am, 1 if sh.is_pure() else 0, sh.nprimitive))
        for k in range(sh.nprimitive):
            out.append("%r %r" % (sh.exp(k), sh.original_coef(k)))
    out.append("nbf %d" % n)
    vals = [S[i, j] for i in range(n) for j in range(i + 1)]
    for k in range(0, len(vals), 4):
        out.append(" ".join("%.17g" % v for v in vals[k:k + 4]))
    with open(name + ".psi4ovl", "w") as f:
        f.write("\n".join(out) + "\n")


psi4.core.set_output_file("psi4_overlap.out", False)
for name, basis, pure, text in CASES:
    psi4.core.clean_options()
    if name.startswith("ohh"):
        mol = psi4.geometry("""
units bohr
symmetry c1
no_com
no_reorient
O   0.10  -0.20   0.30
H   1.30   1.10  -0.90
""")
    else:
        mol = psi4.geometry(GEOMETRY)
    mol.update_geometry()
    if basis is None:
        psi4.basis_helper("""
assign cc-pvdz
assign O cc-pvqz
""", name="qz_o")
        bs = psi4.core.BasisSet.build(mol, "ORBITAL", "QZ_O", puream=True)
    elif basis.startswith("high_l"):
        psi4.basis_helper(HIGH_L[basis.split("_")[-1]], name=basis)
        bs = psi4.core.BasisSet.build(mol, "ORBITAL", basis.upper(), puream=pure)
    else:
        psi4.set_options({"basis": basis, "puream": pure})
        bs = psi4.core.BasisSet.build(mol, "ORBITAL", basis, puream=pure)
    dump(name, bs, mol, text)
    print(name, bs.nbf(), bs.nshell(), bs.has_puream(), bs.max_am())
