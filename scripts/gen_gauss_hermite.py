#!/usr/bin/env python3
"""Writes the Gauss-Hermite rules (weight exp(-x^2)) with 1..10 points as C++ constants:
nodes = roots of the physicists' Hermite polynomial H_n, weights
w_k = 2^(n-1) n! sqrt(pi) / (n^2 H_{n-1}(x_k)^2), computed in 50-digit arithmetic."""
import mpmath as mp

mp.mp.dps = 50


def hermite_coeffs(n):
    # H_0 = 1, H_1 = 2x, H_{k+1} = 2x H_k - 2k H_{k-1}; coefficient lists, highest power first
    h0, h1 = [mp.mpf(1)], [mp.mpf(2), mp.mpf(0)]
    if n == 0:
        return h0
    for k in range(1, n):
        a = [2 * c for c in h1] + [mp.mpf(0)]
        b = [mp.mpf(0), mp.mpf(0)] + [2 * k * c for c in h0]
        h0, h1 = h1, [p - q for p, q in zip(a, b)]
    return h1


for n in range(1, 11):
    roots = sorted(mp.re(r) for r in mp.polyroots(hermite_coeffs(n), maxsteps=500, extraprec=300))
    hm1 = hermite_coeffs(n - 1)
    ws = [2 ** (n - 1) * mp.factorial(n) * mp.sqrt(mp.pi) / (n * n * mp.polyval(hm1, r) ** 2) for r in roots]
    print(f"    // {n} point{'s' if n > 1 else ''}")
    print("    {" + ", ".join(repr(float(r)) for r in roots) + "},")
    print("    {" + ", ".join(repr(float(w)) for w in ws) + "},")
