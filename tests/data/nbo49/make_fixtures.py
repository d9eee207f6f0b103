#!/usr/bin/env python3
"""Writes the small NBO7 .49 archives used by the archive-lane tests (standard library only).

    python3 make_fixtures.py            # writes the .49 files next to this script
    python3 make_fixtures.py --refresh-nao-export PRAVIK
                                        # first rewrites h2o_hf_ccpvdz.nao_debug.txt with the
                                        # given program binary, then writes the .49 files

Fixtures whose numbers can be checked by hand or against psi4:
  h2.49            H2, one s primitive (alpha = 1) per atom at R = 1.4 bohr: S12 = exp(-0.98),
                   AONAO = S^-1/2, DMNAO of sigma_g^2 = [[1, 1], [1, 1]].
  h2_crlf.49       the same bytes with CR LF line ends.
  h2_noaoinfo.49   H2 without the basis section.
  h2_open.49       H2+ (sigma_g^1) as ALPHA and BETA blocks; h2_alfa.49 with ALFA and a spin marker.
  water.49         psi4 HF/cc-pVDZ water (pure d): the Loewdin-orthogonalised AOs stand in for NAOs,
                   AONAO = S^-1/2 = (C C^T)^1/2, DMNAO = S^1/2 D S^1/2 (C, D from the psi4 FCHK).
  water_cart.49    psi4 HF/6-31G* water with Cartesian d, built the same way.
  water_own_nao.49 the same HF/cc-pVDZ water with the NAOs the program itself builds from the FCHK
                   file: AONAO = T as printed by `pravik -q --nao-debug-atom A` after the last
                   rediagonalisation (h2o_hf_ccpvdz.nao_debug.txt, seven decimals),
                   DMNAO = T^T S D S T with S = (C C^T)^-1; core and valence NAOs form the NMB.
  sp.49            one atom with an s and an SP shell.
  cart_d.49        one atom with a Cartesian d shell whose whole density sits on the xy function.
  i_shell.49       one atom with an s and a pure i shell.
  ag.49            Ag whose natural minimal basis holds only 4s, 5s, 4p and 4d (ECP-like core).
  err_*.49         one damaged archive per reader message.

Contraction coefficients are written as the lane evaluates them: each primitive's contraction
coefficient times its normalisation (2a/pi)^(3/4) (4a)^(L/2) / sqrt((2L-1)!!), divided by the
factor c_L = 1, 1, 2, 2, 8, 8 (L = 0..5) that the lane's polynomials carry.
"""
import math
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BOHR = 0.529177210903  # Angstrom per bohr
C_L = [1, 1, 2, 2, 8, 8, 16]


def dfact(n):
    r = 1
    while n > 1:
        r *= n
        n -= 2
    return r


def prim_norm(a, l):
    return (2 * a / math.pi) ** 0.75 * math.sqrt((4 * a) ** l) / math.sqrt(dfact(2 * l - 1))


def normalised(d, exps, l):
    """Contraction coefficients of normalised primitives scaled so that the contraction is normalised."""
    s = sum(di * dj * (2 * math.sqrt(a * b) / (a + b)) ** (l + 1.5) for di, a in zip(d, exps) for dj, b in zip(d, exps))
    return [x / math.sqrt(s) for x in d]


# ---------------------------------------------------------------------------------------------
# Small dense linear algebra

def matmul(a, b):
    n, m, p = len(a), len(b), len(b[0])
    bt = [[b[k][j] for k in range(m)] for j in range(p)]
    return [[sum(x * y for x, y in zip(a[i], bt[j])) for j in range(p)] for i in range(n)]


def transpose(a):
    return [list(r) for r in zip(*a)]


def jacobi(a):
    """Eigenvalues and eigenvectors (columns) of a symmetric matrix by cyclic Jacobi sweeps."""
    n = len(a)
    a = [row[:] for row in a]
    v = [[1.0 if i == j else 0.0 for j in range(n)] for i in range(n)]
    for _ in range(100):
        off = sum(a[i][j] ** 2 for i in range(n) for j in range(n) if i != j)
        if off < 1e-30:
            break
        for p in range(n - 1):
            for q in range(p + 1, n):
                if abs(a[p][q]) < 1e-300:
                    continue
                theta = (a[q][q] - a[p][p]) / (2 * a[p][q])
                t = (1.0 if theta >= 0 else -1.0) / (abs(theta) + math.sqrt(theta * theta + 1))
                c = 1 / math.sqrt(t * t + 1)
                s = t * c
                for k in range(n):
                    akp, akq = a[k][p], a[k][q]
                    a[k][p] = c * akp - s * akq
                    a[k][q] = s * akp + c * akq
                for k in range(n):
                    apk, aqk = a[p][k], a[q][k]
                    a[p][k] = c * apk - s * aqk
                    a[q][k] = s * apk + c * aqk
                for k in range(n):
                    vkp, vkq = v[k][p], v[k][q]
                    v[k][p] = c * vkp - s * vkq
                    v[k][q] = s * vkp + c * vkq
    return [a[i][i] for i in range(n)], v


def matfunc(a, f):
    w, v = jacobi(a)
    n = len(a)
    return [[sum(v[i][k] * f(w[k]) * v[j][k] for k in range(n)) for j in range(n)] for i in range(n)]


def identity(n):
    return [[1.0 if i == j else 0.0 for j in range(n)] for i in range(n)]


# ---------------------------------------------------------------------------------------------
# Archive writer

def fmt_reals(values, per_line=5):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append(" " + " ".join("%23.16E" % x for x in values[i:i + per_line]))
    return lines


def fmt_ints(values, per_line=10):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append(" " + " ".join("%5d" % x for x in values[i:i + per_line]))
    return lines


class Shell:
    def __init__(self, atom, codes, exps, coefs, l, p_coefs=None):
        self.atom, self.codes, self.exps, self.coefs, self.l = atom, codes, exps, coefs, l
        self.p_coefs = p_coefs  # SP shells: the p coefficients (coefs are the s ones)


def aoinfo_lines(atoms, shells):
    n_prims = sum(len(s.exps) for s in shells)
    out = [" Basis set information needed for plotting:", " " + "-" * 44,
           " %5d %5d %5d %5d" % (len(atoms), len(shells), n_prims, 0), " " + "-" * 20]
    for z, x, y, zc in atoms:
        out.append(" %5d %20.12f %20.12f %20.12f" % (z, x, y, zc))
    out.append(" " + "-" * 20)
    first = 1
    for s in shells:
        out.append(" %5d %5d %5d %5d" % (s.atom, len(s.codes), first, len(s.exps)))
        for i in range(0, len(s.codes), 10):
            out.append(" " + " ".join("%4d" % c for c in s.codes[i:i + 10]))
        first += len(s.exps)
    out.append(" " + "-" * 20)
    out += fmt_reals([e for s in shells for e in s.exps])
    for l in range(7):
        block = []
        for s in shells:
            if l == 0 and s.p_coefs is not None:
                block += s.coefs
            elif l == 1 and s.p_coefs is not None:
                block += s.p_coefs
            elif s.l == l and s.p_coefs is None:
                block += s.coefs
            else:
                block += [0.0] * len(s.exps)
        out += fmt_reals(block)
    return out


def aonao_lines(aonao, nao_atom, nao_label, nmb):
    n_ao, n_nao = len(aonao), len(aonao[0])
    out = [" NAOs in the AO basis:", " " + "-" * 44]
    out += fmt_reals([aonao[i][j] for j in range(n_nao) for i in range(n_ao)])
    out += fmt_ints(nao_atom) + fmt_ints(nao_label) + fmt_ints(nmb)
    return out


def lower(d):
    return [d[r][c] for r in range(len(d)) for c in range(r + 1)]


def dmnao_lines(total=None, alpha=None, beta=None, alpha_word="ALPHA"):
    out = [" NAO density matrix:", " " + "-" * 44]
    if alpha is None:
        out += fmt_reals(lower(total))
    else:
        out.append(" %s SPIN" % alpha_word)
        out += fmt_reals(lower(alpha))
        out.append(" BETA SPIN")
        out += fmt_reals(lower(beta))
    return out


def write(name, lines, crlf=False, raw=None):
    path = os.path.join(HERE, name)
    data = raw if raw is not None else ("\r\n" if crlf else "\n").join(lines) + ("\r\n" if crlf else "\n")
    with open(path, "wb") as f:
        f.write(data.encode("utf-8") if isinstance(data, str) else data)


def title(text="NBO 7 archive of the Pravik test generator"):
    return [" " + text]


# ---------------------------------------------------------------------------------------------
# H2 with one s primitive per atom

def h2_parts():
    r_bohr = 1.4
    atoms = [(1, 0.0, 0.0, 0.0), (1, 0.0, 0.0, r_bohr * BOHR)]
    shells = [Shell(1, [1], [1.0], [prim_norm(1.0, 0)], 0), Shell(2, [1], [1.0], [prim_norm(1.0, 0)], 0)]
    s = math.exp(-0.98)
    p, m = 1 / math.sqrt(1 + s), 1 / math.sqrt(1 - s)
    aonao = [[(p + m) / 2, (p - m) / 2], [(p - m) / 2, (p + m) / 2]]
    return atoms, shells, aonao


def write_h2():
    atoms, shells, aonao = h2_parts()
    ints = ([1, 2], [51, 51], [1, 1])
    sigma2 = [[1.0, 1.0], [1.0, 1.0]]
    body = aoinfo_lines(atoms, shells) + aonao_lines(aonao, *ints) + dmnao_lines(total=sigma2)
    write("h2.49", title() + body)
    write("h2_crlf.49", title() + body, crlf=True)
    write("h2_noaoinfo.49", title() + aonao_lines(aonao, *ints) + dmnao_lines(total=sigma2))
    half = [[0.5, 0.5], [0.5, 0.5]]
    zero = [[0.0, 0.0], [0.0, 0.0]]
    write("h2_open.49", title() + aoinfo_lines(atoms, shells) + aonao_lines(aonao, *ints) +
          dmnao_lines(alpha=half, beta=zero))
    write("h2_alfa.49", title() + [" ALFA SPIN orbitals follow"] + aoinfo_lines(atoms, shells) +
          aonao_lines(aonao, *ints) + dmnao_lines(alpha=half, beta=zero, alpha_word="ALFA"))
    return atoms, shells, aonao, ints, sigma2


# ---------------------------------------------------------------------------------------------
# Water from psi4 FCHK files

def read_fchk(path):
    rec, key, kind, need, vals = {}, None, None, 0, []
    with open(path) as f:
        lines = f.read().split("\n")[2:]
    for line in lines:
        if key is not None:
            vals += [int(x) if kind == "I" else float(x) for x in line.split()]
            if len(vals) >= need:
                rec[key] = vals
                key = None
            continue
        if len(line) < 44:
            continue
        name, kind_ = line[:43].strip(), line[43]
        rest = line[44:].split()
        if rest and rest[0] == "N=":
            key, kind, need, vals = name, kind_, int(rest[1]), []
        elif rest:
            rec[name] = int(rest[0]) if kind_ == "I" else float(rest[0])
    return rec


# NBO codes of each shell type in the FCHK function order, and the archive order of the codes.
FCHK_CODES = {0: [1], 1: [101, 102, 103], -2: [255, 252, 253, 254, 251],
              2: [201, 204, 206, 202, 203, 205]}  # Cartesian d: FCHK xx, yy, zz, xy, xz, yz


def water_basis(r):
    """Atoms, archive shells, FCHK codes and atoms of the AOs, and perm[i] = FCHK position of archive AO i."""
    nat = r["Number of atoms"]
    xyz = r["Current cartesian coordinates"]
    atoms = [(r["Atomic numbers"][a], xyz[3 * a] * BOHR, xyz[3 * a + 1] * BOHR, xyz[3 * a + 2] * BOHR)
             for a in range(nat)]
    types, nprim, s2a = r["Shell types"], r["Number of primitives per shell"], r["Shell to atom map"]
    exps, coefs = r["Primitive exponents"], r["Contraction coefficients"]
    shells, fchk_codes, ao_atom, k = [], [], [], 0
    for t, npr, a in zip(types, nprim, s2a):
        l = abs(t)
        e = exps[k:k + npr]
        c = [d * prim_norm(x, l) / C_L[l] for d, x in zip(coefs[k:k + npr], e)]
        k += npr
        codes = FCHK_CODES[t]
        shells.append(Shell(a, sorted(codes), e, c, l))
        fchk_codes += codes
        ao_atom += [a] * len(codes)
    # Archive AO order: each shell's codes ascending.
    perm, start = [], 0
    for s in shells:
        block = fchk_codes[start:start + len(s.codes)]
        perm += [start + block.index(c) for c in s.codes]
        start += len(s.codes)
    return atoms, shells, fchk_codes, ao_atom, perm


def fchk_matrices(r):
    """MO coefficients C (AO x MO) and the total density D of an FCHK record."""
    nbf, nmo = r["Number of basis functions"], r["Number of independent functions"]
    cflat = r["Alpha MO coefficients"]
    C = [[cflat[j * nbf + i] for j in range(nmo)] for i in range(nbf)]
    dl = r["Total SCF Density"]
    D = [[0.0] * nbf for _ in range(nbf)]
    k = 0
    for i in range(nbf):
        for j in range(i + 1):
            D[i][j] = D[j][i] = dl[k]
            k += 1
    return C, D


def water(fchk_name, out_name):
    r = read_fchk(os.path.join(HERE, fchk_name))
    nbf = r["Number of basis functions"]
    types, s2a = r["Shell types"], r["Shell to atom map"]
    atoms, shells, fchk_codes, ao_atom, perm = water_basis(r)
    C, D = fchk_matrices(r)
    sinv = matmul(C, transpose(C))                 # S^-1
    s_mhalf = matfunc(sinv, math.sqrt)             # S^-1/2: Loewdin AOs, column j = NAO j
    s_half = matfunc(sinv, lambda w: 1 / math.sqrt(w))
    dmnao = matmul(matmul(s_half, D), s_half)
    aonao = [s_mhalf[perm[i]] for i in range(nbf)]
    # Natural minimal basis: the two inner s shells and the first p shell of O, the first s of H.
    nmb, seen = [], {}
    first_ao = 0
    for t, a in zip(types, s2a):
        n = len(FCHK_CODES[t])
        key = (a, abs(t))
        seen[key] = seen.get(key, 0) + 1
        heavy = r["Atomic numbers"][a - 1] > 2
        limit = {0: 2, 1: 1}.get(abs(t), 0) if heavy else {0: 1}.get(abs(t), 0)
        nmb += [1 if seen[key] <= limit else 0] * n
        first_ao += n
    labels = [51 if c == 1 else c for c in fchk_codes]
    write(out_name, title("psi4 water, Loewdin AOs as NAOs") + aoinfo_lines(atoms, shells) +
          aonao_lines(aonao, ao_atom, labels, nmb) + dmnao_lines(total=dmnao))


# Water whose NAOs are the program's own, read from its NAO debug print of the same FCHK file
# (T_aonao after the last rediagonalisation, seven decimals; entries below 1e-6 are not printed).

NAO_EXPORT = "h2o_hf_ccpvdz.nao_debug.txt"
NAO_CODE = {(0, 0): 51, (1, 1): 101, (1, -1): 102, (1, 0): 103,
            (2, -2): 251, (2, 1): 252, (2, -1): 253, (2, 2): 254, (2, 0): 255}


def refresh_nao_export(pravik, fchk_name="h2o_hf_ccpvdz.fchk", atoms=3):
    """Rewrites the NAO export from the program's debug print, one run per atom."""
    out = []
    for a in range(1, atoms + 1):
        text = subprocess.run([pravik, "-q", "--nao-debug-atom", str(a), "-i", os.path.join(HERE, fchk_name)],
                              check=True, capture_output=True, text=True).stdout
        block = text[text.index("T_aonao columns for atom %d \u2014 post-rediag:" % a):]
        block = block[:block.index("\n\n")]
        out.append("  [DEBUG] " + block)
    with open(os.path.join(HERE, NAO_EXPORT), "w") as f:
        f.write("\n".join(out) + "\n")


def read_nao_export(nbf):
    """T (AO x NAO; the program's AO order, here the FCHK order), and per NAO its atom, label code and NMB flag."""
    T = [[0.0] * nbf for _ in range(nbf)]
    nao_atom, labels, nmb = [0] * nbf, [0] * nbf, [0] * nbf
    atom, p = 0, None
    with open(os.path.join(HERE, NAO_EXPORT), encoding="utf-8") as f:
        for line in f:
            w = line.replace("=", " ").split()
            if w[:3] == ["[DEBUG]", "T_aonao", "columns"]:
                atom = int(w[5])
            elif w[0] == "NAO":
                p = int(w[1]) - 1
                nao_atom[p], labels[p] = atom, NAO_CODE[(int(w[3]), int(w[5]))]
                nmb[p] = 1 if w[8] in ("Cor", "Val") else 0
            elif w[0] == "AO":
                T[int(w[1]) - 1][p] = float(w[-1])
    return T, nao_atom, labels, nmb


def water_own_naos(fchk_name, out_name):
    r = read_fchk(os.path.join(HERE, fchk_name))
    nbf = r["Number of basis functions"]
    atoms, shells, _, _, perm = water_basis(r)
    C, D = fchk_matrices(r)
    T, nao_atom, labels, nmb = read_nao_export(nbf)
    S = matfunc(matmul(C, transpose(C)), lambda w: 1 / w)  # S = (C C^T)^-1
    ST = matmul(S, T)
    dmnao = matmul(matmul(transpose(ST), D), ST)          # T^T S D S T
    aonao = [T[perm[i]] for i in range(nbf)]
    write(out_name, title("psi4 water, the program's own NAOs") + aoinfo_lines(atoms, shells) +
          aonao_lines(aonao, nao_atom, labels, nmb) + dmnao_lines(total=dmnao))


# ---------------------------------------------------------------------------------------------
# Synthetic one-atom archives (Loewdin-orthogonalised AOs as NAOs, diagonal DMNAO)

# NBO numbers the Cartesian d components lexically.
CART_D = {201: (2, 0, 0), 202: (1, 1, 0), 203: (1, 0, 1), 204: (0, 2, 0), 205: (0, 1, 1), 206: (0, 0, 2)}
P_XYZ = {1: (1, 0, 0), 2: (0, 1, 0), 3: (0, 0, 1)}


def one_centre_aos(shells):
    """The AOs of one atom's shells in the archive's order: (kind, key, l, exps, archive coefficients),
    kind 'mono' with the exponent triple of a monomial (s, p, Cartesian d) or 'pure' with the code's
    last two digits (its component)."""
    aos = []
    for sh in shells:
        for code in sh.codes:
            l = code // 100
            coefs = sh.p_coefs if (sh.p_coefs is not None and l == 1) else sh.coefs
            if l == 0:
                aos.append(("mono", (0, 0, 0), 0, sh.exps, coefs))
            elif l == 1:
                aos.append(("mono", P_XYZ[code % 10], 1, sh.exps, coefs))
            elif code in CART_D:
                aos.append(("mono", CART_D[code], 2, sh.exps, coefs))
            else:
                aos.append(("pure", code % 100, l, sh.exps, coefs))
    return aos


def gauss_moment(n, p):
    """Integral of x^n exp(-p x^2) over the line."""
    return 0.0 if n % 2 else dfact(n - 1) / (2 * p) ** (n // 2) * math.sqrt(math.pi / p)


def monomial_factor(q):
    """Normalisation of x^a y^b z^c relative to that of x^L (L = a + b + c): each Cartesian function
    of the lane is normalised on its own."""
    return math.sqrt(dfact(2 * sum(q) - 1) / (dfact(2 * q[0] - 1) * dfact(2 * q[1] - 1) * dfact(2 * q[2] - 1)))


def one_centre_overlap(aos):
    """Overlap of one atom's AOs as the lane evaluates them: c_L times the archive's coefficient times
    the normalised monomial (s, p, Cartesian d), or the normalised solid harmonic (pure shells)."""
    n = len(aos)
    S = [[0.0] * n for _ in range(n)]
    for i, (ki, qi, li, ei, ci) in enumerate(aos):
        for j, (kj, qj, lj, ej, cj) in enumerate(aos):
            v = 0.0
            if ki == kj == "mono":
                f = monomial_factor(qi) * monomial_factor(qj) * C_L[li] * C_L[lj]
                for a, x in zip(ei, ci):
                    for b, y in zip(ej, cj):
                        v += f * x * y * math.prod(gauss_moment(qi[k] + qj[k], a + b) for k in range(3))
            elif ki == kj == "pure" and li == lj and qi == qj:
                for a, x in zip(ei, ci):
                    for b, y in zip(ej, cj):
                        v += (x * C_L[li] / prim_norm(a, li)) * (y * C_L[lj] / prim_norm(b, lj)) * \
                             (2 * math.sqrt(a * b) / (a + b)) ** (li + 1.5)
            S[i][j] = v
    return S


def one_atom(name, z, shells, labels, nmb, occ, atoms=None, nao_to_ao=None):
    """NAO j is the Loewdin-orthogonalised AO nao_to_ao[j] (j by default): orthonormal in the
    overlap of the archive's own AOs, as every archive's NAOs are."""
    n = len(labels)
    atoms = atoms or [(z, 0.0, 0.0, 0.0)]
    nao_to_ao = nao_to_ao or list(range(n))
    s_mhalf = matfunc(one_centre_overlap(one_centre_aos(shells)), lambda w: w ** -0.5)
    aonao = [[s_mhalf[i][nao_to_ao[j]] for j in range(n)] for i in range(n)]
    d = [[occ[i] if i == j else 0.0 for j in range(n)] for i in range(n)]
    write(name, title() + aoinfo_lines(atoms, shells) + aonao_lines(aonao, [1] * n, labels, nmb) +
          dmnao_lines(total=d))


def write_synthetic():
    # Ne: s shell and an SP shell (two primitives).
    e = [5.0, 1.2]
    ds, dp = normalised([0.4, 0.7], e, 0), normalised([0.3, 0.8], e, 1)
    sp = Shell(1, [1, 101, 102, 103], e, [d * prim_norm(x, 0) for d, x in zip(ds, e)], 0,
               p_coefs=[d * prim_norm(x, 1) for d, x in zip(dp, e)])
    one_atom("sp.49", 10, [Shell(1, [1], [40.0], [prim_norm(40.0, 0)], 0), sp], [51, 51, 151, 152, 153], [1] * 5,
             [2.0] * 5)
    # He with a Cartesian d shell; the density sits on the xy function (code 202).
    cart = Shell(1, [201, 202, 203, 204, 205, 206], [0.8], [prim_norm(0.8, 2) / 2], 2)
    occ = [0.0, 0.0, 2.0, 0.0, 0.0, 0.0, 0.0]
    one_atom("cart_d.49", 2, [Shell(1, [1], [0.5], [prim_norm(0.5, 0)], 0), cart],
             [51, 201, 202, 203, 204, 205, 206], [1, 0, 0, 0, 0, 0, 0], occ)
    # He with an s and a pure i shell.
    ish = Shell(1, list(range(651, 664)), [1.5], [1.0], 6)
    one_atom("i_shell.49", 2, [Shell(1, [1], [0.5], [prim_norm(0.5, 0)], 0), ish], [51] + list(range(651, 664)),
             [1] + [0] * 13, [2.0] + [0.0] * 13)
    # Ag: NMB 4s, 5s, 4p, 4d; 5p Rydberg. NAOs listed per component with increasing n.
    shells = [Shell(1, [1], [3.0], [1.0], 0), Shell(1, [1], [0.1], [1.0], 0),
              Shell(1, [101, 102, 103], [2.0], [1.0], 1), Shell(1, [101, 102, 103], [0.1], [1.0], 1),
              Shell(1, [251, 252, 253, 254, 255], [1.0], [1.0], 2)]
    # AO order: s4 s5 p4x p4y p4z p5x p5y p5z d1..d5; NAO order: s4 s5 p4x p5x p4y p5y p4z p5z d1..d5.
    nao_to_ao = [0, 1, 2, 5, 3, 6, 4, 7, 8, 9, 10, 11, 12]
    labels = [51, 51, 151, 151, 152, 152, 153, 153, 251, 252, 253, 254, 255]
    nmb = [1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1]
    occ = [2.0, 1.0, 2.0, 0.0, 2.0, 0.0, 2.0, 0.0, 2.0, 2.0, 2.0, 2.0, 2.0]
    one_atom("ag.49", 47, shells, labels, nmb, occ, nao_to_ao=nao_to_ao)


# ---------------------------------------------------------------------------------------------
# One damaged archive per reader message

def write_errors(h2):
    atoms, shells, aonao, ints, sigma2 = h2
    aoinfo = aoinfo_lines(atoms, shells)
    aon = aonao_lines(aonao, *ints)
    dm = dmnao_lines(total=sigma2)
    t = title()
    W = write
    W("err_empty.49", [], raw=b"")
    W("err_not_archive.49", [" just some text", " nothing here"])
    W("err_one_line.49", [" NAOs in the AO basis NAO density matrix"])
    W("err_no_dmnao.49", t + aoinfo + aon)
    W("err_empty_aonao.49", t + [" NAOs in the AO basis:", " ----", "    1    2"] + dm)
    W("err_no_ints.49", t + aon[:3] + dm)
    W("err_n_nao.49", t + aon[:3] + [" 1 2 1 1 1 1 1"] + dm)
    W("err_not_divisible.49", t + [" NAOs in the AO basis:", " ----", " 0.5 0.5 0.5", " 1 2 51 51 1 1"] + dm)
    W("err_count_vs_basis.49", t + aoinfo_lines(atoms, shells[:1]) + aon + dm)
    W("err_dmnao_first.49", t + dm + aon)
    W("err_dmnao_short.49", t + aon + [" NAO density matrix:", " ----", "  1.0 1.0"])
    W("err_beta_short.49", t + aon + [" NAO density matrix:", " ----", " ALPHA SPIN", " 0.5 0.5 0.5", " BETA SPIN",
                                      " 0.0"])
    W("err_dmnao_trace.49", t + aon + [" NAO density matrix:", " ----", "  1.0E+300 0.0 1.0E+300"])
    W("err_beta_trace.49", t + aon + [" NAO density matrix:", " ----", " ALPHA SPIN", " 0.5 0.0 0.5", " BETA SPIN",
                                      " -1.0E+308 0.0 -1.0E+308"])
    W("err_duplicate_aonao.49", t + aon + [" PNAOs in the AO basis:"] + aon[1:] + dm)
    # Basis-section messages.
    W("err_aoinfo_eof.49", t + [" Basis set information needed for plotting:"])
    W("err_aoinfo_header.49", t + [" Basis set information needed for plotting:", " 2 2 2"] + aon + dm)
    W("err_xyz_eof.49", t + aoinfo[:5])
    W("err_xyz_parse.49", t + aoinfo[:4] + ["    1  0.0  zero  0.0"] + aoinfo[5:] + aon + dm)
    W("err_shell_eof.49", t + aoinfo[:7])
    W("err_shell_parse.49", t + aoinfo[:7] + ["    1  one  1  1"] + aoinfo[8:] + aon + dm)
    W("err_codes_eof.49", t + aoinfo[:8])
    W("err_exponents.49", t + aoinfo[:11] + [" 1.0", " :"] + aon + dm)
    W("err_coefficients.49", t + aoinfo[:13] + [" 0.7"] + aon + dm)
    W("err_negative_counts.49", t + [aoinfo[0], aoinfo[1], "   -2 2 2 0"] + aoinfo[4:] + aon + dm)
    # Consistency of the basis with the NAOs.
    bad_atom = [Shell(1, [1], [1.0], [1.0], 0), Shell(3, [1], [1.0], [1.0], 0)]
    W("err_shell_atom.49", t + aoinfo_lines(atoms, bad_atom) + aon + dm)
    unknown = [Shell(1, [1], [1.0], [1.0], 0), Shell(2, [1, 7], [1.0], [1.0], 0)]
    W("err_shell_codes.49", t + aoinfo_lines(atoms, unknown) + aon + dm)
    pointer = aoinfo[:]
    pointer[9] = " %5d %5d %5d %5d" % (2, 1, 1, 1)  # second shell starts at primitive 1 again
    W("err_prim_pointer.49", t + pointer + aon + dm)
    W("err_nao_atom.49", t + aoinfo + aonao_lines(aonao, [1, 3], [51, 51], [1, 1]) + dm)
    W("err_aoinfo_after.49", t + aon + aoinfo_lines(atoms, shells[:1]) + dm)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--refresh-nao-export":
        refresh_nao_export(sys.argv[2])
    h2 = write_h2()
    water("h2o_hf_ccpvdz.fchk", "water.49")
    water("h2o_hf_631gd_cart.fchk", "water_cart.49")
    water_own_naos("h2o_hf_ccpvdz.fchk", "water_own_nao.49")
    write_synthetic()
    write_errors(h2)


if __name__ == "__main__":
    main()
