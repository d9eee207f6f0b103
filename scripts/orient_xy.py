#!/usr/bin/env python3
"""Turn an XYZ geometry so that the best plane through its heavy atoms is the xy plane.

Usage: orient_xy.py IN.xyz OUT.xyz

The heavy-atom centroid goes to the origin and the normal of the least-squares plane of the heavy
atoms (hydrogens left out, so that methyl groups do not tilt it) to +z. For a planar molecule the
p functions along z are then its pi functions, and those along x and y lie in the plane, which
makes per-orbital tables of a pi selection easy to read. The header and title lines are kept;
coordinates are written with five decimals. Plain Python, no packages.
"""
import math
import sys


def jacobi3(a):
    """Eigenvalues and eigenvectors (columns) of a symmetric 3x3 matrix by Jacobi rotations."""
    a = [row[:] for row in a]
    v = [[1.0 if i == j else 0.0 for j in range(3)] for i in range(3)]
    for _ in range(100):
        p, q = max(((i, j) for i in range(3) for j in range(i + 1, 3)), key=lambda ij: abs(a[ij[0]][ij[1]]))
        if abs(a[p][q]) < 1e-15:
            break
        theta = 0.5 * math.atan2(2 * a[p][q], a[q][q] - a[p][p])
        c, s = math.cos(theta), math.sin(theta)
        for k in range(3):
            akp, akq = a[k][p], a[k][q]
            a[k][p], a[k][q] = c * akp - s * akq, s * akp + c * akq
        for k in range(3):
            apk, aqk = a[p][k], a[q][k]
            a[p][k], a[q][k] = c * apk - s * aqk, s * apk + c * aqk
        for k in range(3):
            vkp, vkq = v[k][p], v[k][q]
            v[k][p], v[k][q] = c * vkp - s * vkq, s * vkp + c * vkq
    return [a[i][i] for i in range(3)], v


def main():
    src, dst = sys.argv[1], sys.argv[2]
    lines = open(src).read().splitlines()
    n = int(lines[0].split()[0])
    atoms = []
    for line in lines[2:2 + n]:
        f = line.split()
        atoms.append((f[0], [float(x) for x in f[1:4]]))
    heavy = [r for s, r in atoms if s.upper() != 'H']
    c = [sum(r[k] for r in heavy) / len(heavy) for k in range(3)]
    scatter = [[sum((r[i] - c[i]) * (r[j] - c[j]) for r in heavy) for j in range(3)] for i in range(3)]
    w, v = jacobi3(scatter)
    order = sorted(range(3), key=lambda k: -w[k])  # largest spread along x, the normal along z
    axes = [[v[i][k] for i in range(3)] for k in order]
    z = axes[2]
    x = axes[0]
    y = [z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]]
    with open(dst, 'w') as out:
        out.write(lines[0] + '\n' + lines[1] + '\n')
        for s, r in atoms:
            d = [r[k] - c[k] for k in range(3)]
            xyz = [sum(d[k] * e[k] for k in range(3)) for e in (x, y, z)]
            xyz = [0.0 if abs(t) < 5e-6 else t for t in xyz]
            out.write('%-2s %15.5f %15.5f %15.5f\n' % (s, xyz[0], xyz[1], xyz[2]))


if __name__ == '__main__':
    main()
