"""Times psi4's cubeprop total-density cube, for cube_cubeprop_bench.

Usage: python3 cube_cubeprop.py GEOMETRY BASIS SPACING OVERAGE REPEATS WORKDIR

GEOMETRY holds one atom per line: element symbol and x, y, z in bohr (the frame of the FCHK
file the Pravik side reads). The molecule is built in that frame (no centring, no reorientation,
no symmetry), a cheap SCF gives psi4 a wavefunction (SAD guess and one iteration: the cost of a
density cube depends on the basis and the grid only, not on how converged the density is), and
then psi4.cubeprop(wfn) with CUBEPROP_TASKS ['density'] is timed REPEATS times on one thread,
CUBIC_GRID_SPACING SPACING bohr (one value, or three separated by commas: one per axis) and
CUBIC_GRID_OVERAGE OVERAGE bohr on every axis.

Prints one "cubeprop_seconds WALL CPU" line per repeat and "cubeprop_points N1 N2 N3" from the header
of the total-density cube (Dt.cube) psi4 wrote.
"""
import glob
import os
import resource
import sys
import time


def main():
    geometry, basis, spacing, overage, repeats, workdir = sys.argv[1:7]
    spacing = [float(x) for x in spacing.split(",")]
    if len(spacing) == 1:
        spacing *= 3
    overage, repeats = float(overage), int(repeats)
    os.chdir(workdir)
    os.environ.setdefault("PSI_SCRATCH", workdir)

    import psi4

    psi4.core.set_output_file(os.path.join(workdir, "psi4.out"), False)
    psi4.set_memory("2 GB")
    psi4.set_num_threads(1)

    lines = ["units bohr", "no_com", "no_reorient", "symmetry c1", "0 1"]
    with open(geometry) as f:
        for line in f:
            if line.strip():
                lines.append(line.strip())
    psi4.geometry("\n".join(lines))
    psi4.set_options({
        "basis": basis,
        "scf_type": "df",
        "guess": "sad",
        "maxiter": 1,
        "fail_on_maxiter": False,
        "cubeprop_tasks": ["density"],
        "cubic_grid_spacing": spacing,
        "cubic_grid_overage": [overage] * 3,
    })
    _, wfn = psi4.energy("scf", return_wfn=True)

    def cpu():
        u = resource.getrusage(resource.RUSAGE_SELF)
        return u.ru_utime + u.ru_stime

    for _ in range(repeats):
        c0, t0 = cpu(), time.perf_counter()
        psi4.cubeprop(wfn)
        print("cubeprop_seconds %.6f %.6f" % (time.perf_counter() - t0, cpu() - c0), flush=True)

    with open("Dt.cube") as f:
        header = [next(f) for _ in range(6)]
    counts = [header[a].split()[0] for a in (3, 4, 5)]
    print("cubeprop_points %s %s %s" % tuple(counts), flush=True)
    for cube in glob.glob("*.cube"):
        os.remove(cube)


if __name__ == "__main__":
    main()
