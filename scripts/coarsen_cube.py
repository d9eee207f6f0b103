#!/usr/bin/env python3
"""A Gaussian cube written by psi4's cubeprop, on every second grid point along each axis.

    scripts/coarsen_cube.py IN.cube OUT.cube

The origin stays, the steps double and the values are psi4's own at the points kept, written in
psi4's layout (six values a line, "%12.5E " each, a new line after every z column), so that the
smaller file serves the tests that compare a density with psi4's on its grid.
"""
import sys

src, dst = sys.argv[1:3]
lines = open(src).read().split("\n")
n_atoms = abs(int(lines[2].split()[0]))
axes = [lines[3 + k].split() for k in range(3)]
n = [int(a[0]) for a in axes]
values = " ".join(lines[6 + n_atoms:]).split()
assert len(values) == n[0] * n[1] * n[2], "unexpected number of values"
out = lines[:3]
for k, a in enumerate(axes):
    m = (n[k] + 1) // 2
    steps = "".join(f"{2 * float(x):11.6f}" for x in a[1:])
    out.append(f"{m:6d}{steps}")
out += lines[6:6 + n_atoms]
body = []
for i in range(0, n[0], 2):
    for j in range(0, n[1], 2):
        column = [values[(i * n[1] + j) * n[2] + k] for k in range(0, n[2], 2)]
        for c in range(0, len(column), 6):
            body.append("".join(f"{float(v):12.5E} " for v in column[c:c + 6]))
open(dst, "w").write("\n".join(out) + "\n" + "\n".join(body) + "\n")
