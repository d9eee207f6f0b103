#!/usr/bin/env python3
"""Writes the explicit polynomials of the Racah-normalised real regular solid harmonics
S_{L,m}, L = 0..7, as C++ source (the body of harmonic_poly<T> in src/core/overlap.cpp, powers computed per L as needed).

S_{L,m} = N_{L,|m|} r^L P_L^{|m|}(cos theta) Phi_m(phi), no Condon-Shortley phase,
N_{L,0} = 1, N_{L,|m|} = sqrt(2 (L-|m|)! / (L+|m|)!), Phi = cos(m phi) for m > 0, sin(|m| phi) for m < 0.
Using r^|m| sin^|m|(theta) e^{i|m|phi} = (x + i y)^|m| and P_L^|m|(t) = sin^|m| d^|m| P_L / dt^|m|,
S_{L,m} = N * [r^(L-|m|) P_L^(|m|)(z/r)] * Re/Im (x + i y)^|m|, a homogeneous polynomial of degree L.
Component order q: q = 1 m = 0, q = 2k m = +k, q = 2k+1 m = -k; for L = 1: x, y, z.
"""
import sympy as sp

x, y, z, t = sp.symbols("x y z t", real=True)


def harmonic(L, m):
    am = abs(m)
    dP = sp.diff(sp.legendre(L, t), t, am)
    poly = sp.Poly(sp.expand(dP), t)
    # r^(L-am) * P^(am)(z/r): term t^n -> z^n r^(L-am-n), L-am-n is even.
    radial = 0
    for (n,), c in poly.terms():
        radial += c * z**n * (x**2 + y**2 + z**2) ** sp.Rational(L - am - n, 2)
    phase = sp.expand((x + sp.I * y) ** am)
    ang = sp.re(phase) if m >= 0 else sp.im(phase)
    norm = 1 if m == 0 else sp.sqrt(sp.Rational(2 * sp.factorial(L - am), sp.factorial(L + am)))
    return sp.Poly(sp.expand(norm * radial * ang), x, y, z)


def m_of(L, q):
    if L == 1:
        return [1, -1, 0][q - 1]
    if q == 1:
        return 0
    return q // 2 if q % 2 == 0 else -(q // 2)


def cnum(c):
    v = sp.N(c, 40)
    f = float(v)
    s = repr(f)
    if "e" not in s and "." not in s:
        s += ".0"
    return s


def term(c, a, b, d):
    factors = []
    for base, p in (("x", a), ("y", b), ("z", d)):
        if p == 1:
            factors.append(base)
        elif p > 1:
            factors.append(f"{base}{p}")
    c = sp.nsimplify(c)
    if c == 1 and factors:
        return "*".join(factors)
    return "*".join([cnum(c)] + factors)


POW = {2: "{b}2 = {b} * {b}", 3: "{b}3 = {b}2 * {b}", 4: "{b}4 = {b}2 * {b}2", 5: "{b}5 = {b}4 * {b}",
       6: "{b}6 = {b}3 * {b}3", 7: "{b}7 = {b}6 * {b}"}
NEEDS = {2: [], 3: [2], 4: [2], 5: [2, 4], 6: [2, 3], 7: [2, 3, 6]}


def powers_needed(polys):
    used = {"x": set(), "y": set(), "z": set()}
    for p in polys:
        for (a, b, d), _ in p.terms():
            for base, e in (("x", a), ("y", b), ("z", d)):
                if e >= 2:
                    used[base].add(e)
    lines = []
    for base in "xyz":
        need = set()
        stack = list(used[base])
        while stack:
            e = stack.pop()
            if e not in need:
                need.add(e)
                stack.extend(NEEDS[e])
        for e in sorted(need):
            lines.append("const T " + POW[e].format(b=base) + ";")
    return lines


out = []
for L in range(8):
    polys = [harmonic(L, m_of(L, q)) for q in range(1, 2 * L + 2)]
    out.append(f"        case {L}: {{")
    for line in powers_needed(polys):
        out.append("            " + line)
    out.append("            switch (q) {")
    for q in range(1, 2 * L + 2):
        p = polys[q - 1]
        pos, neg = [], []
        for (a, b, d), c in sorted(p.terms(), key=lambda tc: tuple(-e for e in tc[0])):
            (pos if c > 0 else neg).append(term(abs(c), a, b, d))
        expr = " + ".join(pos)
        if neg:
            expr += " - " + " - ".join(neg) if expr else "-" + " - ".join(neg)
        if L == 0:
            expr = "T(1)"
        out.append(f"                case {q}: return {expr};")
    out.append("                default: return T(0);")
    out.append("            }")
    out.append("        }")
print("\n".join(out))
