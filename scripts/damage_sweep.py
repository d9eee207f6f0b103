#!/usr/bin/env python3
"""Damage sweep: runs the program over copies of real inputs, each with one number, byte or line
damaged, and flags every run that ends with status 0 but impossible values or a corrupt file.

    scripts/damage_sweep.py [options] PROGRAM

    -d DATA      folder of real inputs (default $PRAVIK_TESTDATA, else ../shared/testdata beside
                 the checkout); bench/ and damaged/ are left out, and so are geometries over 8 kB
                 (each one costs a GFN2-xTB calculation)
    -n RUNS      damaged runs (default 2000)
    -s SEED      seed (default 1): the same seed and data give the same damaged files
    -j JOBS      runs at a time (default: the number of cores)
    -o OUT       folder for the flagged runs (default damage_sweep_out); emptied first
    -t SECONDS   time limit of one run (default 120)
    --clean-only only the undamaged pass

First every input runs undamaged in every mode (the clean pass): none of those runs may be
flagged. Damaged runs are drawn only from inputs and modes whose undamaged run ends with status 0,
so the same seed gives the same damaged files as long as the program accepts the same inputs.
Every run goes on one thread (PRAVIK_NO_REEXEC=1 OMP_NUM_THREADS=1) in a fresh temporary folder,
with -v so that the orbital table is printed, under limits on time, written file size (1 GB) and
memory (8 GB).

A run that ends with status 0 is flagged when it prints NaN/Inf or asterisk fields; a population
negative beyond round-off or over-full (an orbital or natural orbital over 2, a spin orbital over
1, an atom over 2 per analysis function, a NOBD over 2); an NAO electron count, Tr(D*S) or Total
ED that disagrees with the electron count the run states; a multiplicity that does not fit the
electron counts; an atom that is no element; <S^2> below Sz(Sz+1); a GFN2-xTB energy below -40 Eh
per atom, or above 0 without a warning; when a requested file was not written, or a written CUBE
or FCHK file does not read back. A damage that turns a number into a field that is no number is
flagged when the run still ends with status 0 and its tables differ from the undamaged run's (the
reader used the malformed number). Any run is flagged on a timeout, a signal, a status other than
0 and 1, and sanitizer or crash text; a run that ends with status 1 is flagged when it prints no
line beginning "  ERROR:" or leaves a written file that does not read back (a part of a file).

Part of the damaged runs get a damage of the file's structure instead (STRUCTURAL): a removed
"Spin SCF Density" or "Multiplicity" record, a removed JSON "Multiplicity" key, an occupied and a
virtual FCHK orbital swapped (run with --output-moa), a molfile counts line one atom short, a
reference cube one atom short or with surplus values, a reference cube of other elements, a line
of .49 NAO coefficients scaled; these must be refused or give the undamaged run's results (tables,
summary, integrated densities and the MO table), a reference of other elements must draw the frame
warning. A removed final line end and a UTF-8 byte-order mark leave a valid file, which must give
the undamaged results. A few runs go on an undamaged input under a full disk (the run's files may
not grow beyond a size below the largest one it writes): status 1 without a part of a file left,
or status 0 with every file complete.

Each flagged run is kept in OUT/<its first kind>/: the damaged file NNNNNN-NAME, NNNNNN.cmd with
its command line, NNNNNN.log with what it printed, NNNNNN.why with the damage and every reason.
OUT/index.tsv lists them all with their kinds, OUT/clean/ holds flagged undamaged runs (there must
be none) and OUT/refused_undamaged.txt the inputs left out. The last line printed is the summary
with the figures; the exit status is 1 when any run was flagged.
"""
import argparse
import concurrent.futures
import math
import os
import random
import re
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

EXTENSIONS = {
    '.fchk': 'fchk', '.fch': 'fchk', '.molden': 'molden', '.json': 'json', '.gms': 'gms',
    '.tmol': 'tmol', '.49': 'nbo49', '.xyz': 'geom', '.sdf': 'geom', '.mol': 'geom',
    '.mol2': 'geom', '.pdb': 'geom', '.ent': 'geom', '.cube': 'cube', '.cub': 'cube',
}
GEOMETRY_MAX_BYTES = 8000
# How often each kind of input is drawn (the rare formats get more than their share of files).
CLASS_WEIGHTS = {'fchk': 3, 'molden': 3, 'json': 2, 'gms': 2, 'tmol': 2, 'nbo49': 1.5, 'geom': 1.5,
                 'cube': 1.5}
# Run modes: options after `-i INPUT`. CUBE inputs are the grid template or the reference of a run
# on the FCHK file they were made from; CUBE stands for the damaged cube.
MODES = {
    'wave': {'v': ['-v'], 'nao': ['-v', '-b', 'nao'],
             'out': ['-v', '-c', '6', '--output-ed', '-o'],
             'out2': ['-v', '-b', 'nao', '-c', '5', '--output-edlb', '--output-no', '--output-ao'],
             'moa': ['-v', '-c', '5', '--output-moa', '--output-bdf']},
    'nbo49': {'v': ['-v'], 'nao': ['-v', '-b', 'nao'],
              'out': ['-v', '-c', '6', '--output-ed', '--output-nobd']},
    'geom': {'v': ['-v'], 'out': ['-v', '-c', '5', '--output-ed', '-o', '--output-xtb']},
    'cube': {'tmpl': ['-v', '-c', '0', 'CUBE', '--output-ed'], 'ref': ['-v', '--output-ded', 'CUBE']},
}
FILE_LIMIT = 1 << 30
MEMORY_LIMIT = 8 << 30

# Round-off margins of the physics rules, chosen from the undamaged pass (correlated densities
# analysed without the N-representability correction have NAO occupations a little outside
# [0, 2]) with a wide margin.
POP_TOL = 0.02          # an orbital or spin-orbital population beyond [0, 2] or [0, 1]
ATOM_TOL = 0.05         # an atom's population beyond [0, 2 x its functions]
COUNT_TOL_ABS = 0.01    # electron counts: |NAO total - stated count| <= this + COUNT_TOL_REL * N
COUNT_TOL_REL = 1e-4
SPIN_TOL = 0.05         # <S^2> below Sz(Sz+1)
ENERGY_PER_ATOM = 40.0
# Kinds counted apart from the flagged runs: not impossible results, but worth a look.
NOTES = {'announced-cube-over-the-limit'}  # GFN2-xTB energies: below -40 Eh per atom, or above 0 without a warning

NUMBER = re.compile(rb'(?<![\w.+\-])[-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[EeDd][-+]?\d+)?(?![\w.])')
STRICT_NUMBER = re.compile(r'^[-+]?(?:\d+\.?\d*|\.\d+)(?:[EeDd][-+]?\d+)?$')
STRICT_INT = re.compile(r'^[-+]?\d+$')
FCHK_REAL = re.compile(r'^[-+]?(?:\d+\.?\d*|\.\d+)[EeDd][-+]?\d+$')
NONFINITE = re.compile(r'(?i)(?<![A-Za-z])[-+]?(?:nan|inf|infinity)(?![A-Za-z])')
CRASH = re.compile(r'AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:|'
                   r'Segmentation fault|terminate called|Assertion .* failed|core dumped|'
                   r'double free|stack smashing|std::bad_alloc|Floating point exception')


ELEMENTS = ('H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn Ga Ge '
            'As Se Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm '
            'Eu Gd Tb Dy Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U '
            'Np Pu Am Cm Bk Cf Es Fm Md No Lr Rf Db Sg Bh Hs Mt Ds Rg Cn Nh Fl Mc Lv Ts Og').split()
Z_OF = {sym: z for z, sym in enumerate(ELEMENTS, 1)}


def number(tok):
    """The value of a printed number, or None."""
    if not STRICT_NUMBER.match(tok):
        return None
    try:
        v = float(tok.replace('D', 'E').replace('d', 'e'))
    except ValueError:
        return None
    return v if math.isfinite(v) else None


# ---------------------------------------------------------------------------------------------
# Sources


def find_sources(data, root):
    out = []
    for dirpath, dirnames, filenames in os.walk(data):
        rel = os.path.relpath(dirpath, data)
        top = rel.split(os.sep)[0]
        if top in ('bench', 'damaged'):
            dirnames[:] = []
            continue
        for name in filenames:
            cls = EXTENSIONS.get(os.path.splitext(name)[1].lower())
            path = os.path.join(dirpath, name)
            if cls is None or (cls == 'geom' and os.path.getsize(path) > GEOMETRY_MAX_BYTES):
                continue
            if cls == 'json' and not is_orca_json(path):
                continue   # reference numbers, not an input
            out.append((cls, path))
    # The test data holds no NBO7 archive and no ORCA 6 JSON file of its own: the valid ones of
    # the project's tests serve.
    nbo = os.path.join(root, 'tests', 'data', 'nbo49')
    if os.path.isdir(nbo):
        out += [('nbo49', os.path.join(nbo, n)) for n in os.listdir(nbo)
                if n.endswith('.49') and not n.startswith('err_')]
    tests = os.path.join(root, 'tests', 'data')
    if os.path.isdir(tests):
        out += [('json', os.path.join(tests, n)) for n in os.listdir(tests) if n.endswith('.orca6.json')]
    sources = []
    for cls, path in sorted(out, key=lambda x: x[1]):
        if cls == 'cube':
            partner = cube_partner(path, data, root)
            if partner:
                sources.append(('cube', path, partner))
        else:
            sources.append((cls, path, None))
    return sources


def is_orca_json(path):
    with open(path, 'rb') as f:
        return b'"Molecule"' in f.read(4096)


def cube_partner(path, data, root):
    """The FCHK file a cube is used with: the one it was made from where present, else water."""
    base = os.path.basename(path).split('.')[0]
    own = os.path.join(data, 'psi4', 'fchk', base + '.fchk')
    if os.path.exists(own):
        return own
    water = os.path.join(root, 'examples', 'h2o_hf_ccpvdz.fchk')
    return water if os.path.exists(water) else None


def modes_of(cls):
    return MODES['wave' if cls in ('fchk', 'molden', 'json', 'gms', 'tmol') else cls]


# ---------------------------------------------------------------------------------------------
# Damage

INT_VALUES = [b'0', b'-1', b'1', b'2', b'3', b'99999', b'2147483647', b'-2147483648',
              b'9223372036854775808', b'1000000']
REAL_VALUES = [b'0.0', b'1.0', b'-1.0', b'1e300', b'-1e300', b'1e-300', b'1.0E+30', b'1.0E-30',
               b'NaN', b'nan', b'inf', b'-Infinity', b'1.0E+999', b'1.#INF', b'*********',
               b'1.0-300', b'1.0E', b'0x10', b'1,5']
BYTES = b'0123456789-+.eEdD *#\t\n\x00\xff,;=[]{}"aZ'


def fmt_like(tok, value):
    """VALUE written the way TOK was (exponent or fixed decimals)."""
    if not math.isfinite(value):
        return b'1e300'
    s = tok.decode()
    if re.search(r'[EeDd]', s):
        digits = len(s.split('.')[1].split('E')[0].split('e')[0].split('D')[0].split('d')[0]) if '.' in s else 8
        return ('%.*E' % (max(digits, 1), value)).encode()
    if '.' in s:
        return ('%.*f' % (len(s.split('.')[1]), value)).encode()
    return str(int(round(value))).encode()


def damage_number(data, rng):
    matches = list(NUMBER.finditer(data))
    if not matches:
        return None
    r = rng.random()
    if r < 0.25:
        # counts, charges, atomic numbers, indices: the integers
        ints = [m for m in matches if STRICT_INT.match(m.group().decode())]
        pool = ints or matches
    elif r < 0.45:
        # the head of the file: header records, geometry, basis
        cut = max(1, len(data) // 7)
        pool = [m for m in matches if m.start() < cut] or matches
    else:
        pool = matches
    m = rng.choice(pool)
    tok = m.group()
    value = float(tok.decode().replace('D', 'E').replace('d', 'e'))
    is_int = STRICT_INT.match(tok.decode()) is not None
    how = rng.choice(['scale', 'scale', 'sign', 'set', 'set', 'text', 'step'])
    if how == 'scale':
        f = rng.choice([1.5, 2.0, 10.0, 1e3, 1e6, 0.5, 0.1, 1e-3, -1.0])
        new = fmt_like(tok, value * f) if value != 0 else fmt_like(tok, f)
        what = 'x%g' % f
    elif how == 'sign':
        new = tok[1:] if tok.startswith(b'-') else b'-' + tok.lstrip(b'+')
        what = 'sign'
    elif how == 'step':
        d = rng.choice([1, -1, 2, -2, 8])
        new = fmt_like(tok, value + d)
        what = '%+d' % d
    elif how == 'set':
        new = rng.choice(INT_VALUES if is_int else REAL_VALUES[:8])
        what = 'set'
    else:
        new = rng.choice(REAL_VALUES[8:] + [b'1e300', b'-0'])
        what = 'text'
    if new == tok:
        new = tok + b'1'
    line = data.count(b'\n', 0, m.start()) + 1
    desc = 'number line %d: %s -> %s (%s)' % (line, tok.decode(errors='replace'),
                                                new.decode(errors='replace'), what)
    if not is_number(new):
        desc += ' [malformed number]'
    return data[:m.start()] + new + data[m.end():], desc


SEPARATOR = b' \t\r\n,;[]{}():"='


def token_at(data, i):
    """The field around byte I (empty on a separator)."""
    if i < 0 or i >= len(data) or data[i] in SEPARATOR:
        return b''
    a = b = i
    while a > 0 and data[a - 1] not in SEPARATOR:
        a -= 1
    while b < len(data) and data[b] not in SEPARATOR:
        b += 1
    return data[a:b]


def is_number(tok):
    return STRICT_NUMBER.match(tok.decode('latin-1')) is not None


def damage_byte(data, rng):
    if not data:
        return None
    pos = rng.randrange(len(data))
    b = bytes([rng.choice(BYTES)])
    how = rng.choice(['change', 'insert', 'delete'])
    line = data.count(b'\n', 0, pos) + 1
    if how == 'change':
        out = data[:pos] + b + data[pos + 1:]
        desc = 'byte %d (line %d) %r -> %r' % (pos, line, data[pos:pos + 1], b)
        before, after = token_at(data, pos), token_at(out, pos)
    elif how == 'insert':
        out = data[:pos] + b + data[pos:]
        desc = 'byte %r inserted at %d (line %d)' % (b, pos, line)
        before, after = token_at(data, pos) or token_at(data, pos - 1), token_at(out, pos)
    else:
        out = data[:pos] + data[pos + 1:]
        desc = 'byte %d (line %d) %r deleted' % (pos, line, data[pos:pos + 1])
        before, after = token_at(data, pos), token_at(out, pos) or token_at(out, pos - 1)
    # A number turned into a field that is no number: a reader must refuse it or not use it.
    if before and after and is_number(before) and not is_number(after):
        desc += ' [malformed number %s -> %s]' % (before.decode('latin-1'), after.decode('latin-1'))
    return out, desc


def damage_line(data, rng):
    lines = data.split(b'\n')
    if len(lines) < 3:
        return None
    i = rng.randrange(len(lines) - 1)
    how = rng.choice(['delete', 'duplicate', 'swap', 'swap-far'])
    if how == 'delete':
        del lines[i]
        desc = 'line %d deleted' % (i + 1)
    elif how == 'duplicate':
        lines.insert(i, lines[i])
        desc = 'line %d duplicated' % (i + 1)
    elif how == 'swap':
        lines[i], lines[i + 1] = lines[i + 1], lines[i]
        desc = 'lines %d and %d swapped' % (i + 1, i + 2)
    else:
        j = rng.randrange(len(lines) - 1)
        lines[i], lines[j] = lines[j], lines[i]
        desc = 'lines %d and %d swapped' % (i + 1, j + 1)
    return b'\n'.join(lines), desc


# Damage of a file's structure, each of a kind that once ended with status 0 and a wrong result or
# a broken file. (Swapped orbitals are damage only beside a density stored apart from them, as in
# FCHK files: a Molden file's orbitals are its density, and swapping them gives another valid state.) Each returns (data, desc, rule) or None when the file has no such part; the rule
# says what the run must do:
#   'refuse-or-match'  status 1, or status 0 with the undamaged run's results (tables, summary,
#                      integrated densities, the MO table);
#   'match'            a valid file: status 0 with the undamaged run's results;
#   'warn'             a reference cube of another molecule: the frame warning is printed;
#   'full-disk'        the run's files cannot grow beyond a limit: status 1 with no partial file
#                      left, or status 0 with every file complete.


def split_fchk_records(data):
    """(start, end) byte ranges of the FCHK records by name: header line and value lines."""
    lines = data.split(b'\n')
    out, pos, starts = {}, 0, []
    for i, l in enumerate(lines):
        if len(l) > 44 and re.match(rb'^\S.{39}   [IRCLH]   ', l):
            starts.append((i, l[:40].strip()))
    offsets = [0]
    for l in lines:
        offsets.append(offsets[-1] + len(l) + 1)
    for k, (i, name) in enumerate(starts):
        j = starts[k + 1][0] if k + 1 < len(starts) else len(lines)
        out[name] = (offsets[i], min(offsets[j], len(data)), i, j)
    return out


def fchk_remove_record(data, rng):
    recs = split_fchk_records(data)
    names = [n for n in (b'Spin SCF Density', b'Multiplicity') if n in recs]
    if not names:
        return None
    name = rng.choice(names)
    a, b, _, _ = recs[name]
    return data[:a] + data[b:], 'record "%s" removed' % name.decode(), 'refuse-or-match'


def fchk_swap_mos(data, rng):
    recs = split_fchk_records(data)
    if b'Alpha MO coefficients' not in recs or b'Number of basis functions' not in recs:
        return None
    def scalar(name):
        a, b, _, _ = recs[name]
        return int(data[a:b].split()[-1])
    try:
        nbf, nalpha = scalar(b'Number of basis functions'), scalar(b'Number of alpha electrons')
    except (KeyError, ValueError):
        return None
    a, b, _, _ = recs[b'Alpha MO coefficients']
    block = data[a:b]
    head, _, body = block.partition(b'\n')
    vals = body.split()
    nmo = len(vals) // nbf if nbf > 0 else 0
    if nalpha < 1 or nmo <= nalpha:
        return None
    i, j = rng.randrange(nalpha), rng.randrange(nalpha, nmo)
    vals[i * nbf:(i + 1) * nbf], vals[j * nbf:(j + 1) * nbf] = vals[j * nbf:(j + 1) * nbf], vals[i * nbf:(i + 1) * nbf]
    text = b''.join(b''.join(b'%16s' % v for v in vals[k:k + 5]) + b'\n' for k in range(0, len(vals), 5))
    return data[:a] + head + b'\n' + text + data[b:], 'alpha MOs %d and %d swapped' % (i + 1, j + 1), \
        'refuse-or-match'


def json_remove_multiplicity(data, rng):
    m = re.search(rb'"Multiplicity"\s*:\s*-?\d+\s*,', data) or re.search(rb',\s*"Multiplicity"\s*:\s*-?\d+', data)
    if not m:
        return None
    return data[:m.start()] + data[m.end():], 'key "Multiplicity" removed', 'refuse-or-match'


def molfile_counts_short(data, rng):
    lines = data.split(b'\n')
    if len(lines) < 5 or b'V2000' not in lines[3].upper():
        return None
    try:
        n = int(lines[3][:3])
    except ValueError:
        return None
    if n < 2:
        return None
    lines[3] = b'%3d' % (n - 1) + lines[3][3:]
    return b'\n'.join(lines), 'counts line: %d -> %d atoms' % (n, n - 1), 'refuse-or-match'


def cube_atoms_short(data, rng):
    lines = data.split(b'\n')
    tok = lines[2].split() if len(lines) > 6 else []
    if not tok or not STRICT_INT.match(tok[0].decode('latin-1')) or abs(int(tok[0])) < 2:
        return None
    n = int(tok[0])
    m = n - 1 if n > 0 else n + 1
    lines[2] = b'%5d' % m + lines[2][len(lines[2]) - len(lines[2].lstrip()) + len(tok[0]):]
    return b'\n'.join(lines), 'atom count %d -> %d' % (n, m), 'refuse-or-match'


def cube_surplus_values(data, rng):
    if not data.strip():
        return None
    tail = b'' if data.endswith(b'\n') else b'\n'
    return data + tail + b'  0.10000E-01' * 6 + b'\n', 'six values appended', 'refuse-or-match'


def cube_other_elements(data, rng):
    lines = data.split(b'\n')
    tok = lines[2].split() if len(lines) > 6 else []
    if not tok or not STRICT_INT.match(tok[0].decode('latin-1')):
        return None
    n = abs(int(tok[0]))
    if n < 1 or len(lines) < 6 + n:
        return None
    for k in range(6, 6 + n):
        t = lines[k].split()
        if not t or not STRICT_INT.match(t[0].decode('latin-1')):
            return None
        z = int(t[0])
        lines[k] = b'%5d' % (z + 1 if z < 118 else z - 1) + lines[k][lines[k].index(t[0]) + len(t[0]):]
    return b'\n'.join(lines), 'every atom of the reference one element further', 'warn'


def nbo49_scale_nao_line(data, rng):
    lines = data.split(b'\n')
    start = next((i for i, l in enumerate(lines) if l.strip().startswith(b'NAOs in the AO basis')), None)
    if start is None:
        return None
    cand = []
    for i in range(start + 1, len(lines)):
        if re.search(rb'[A-DF-Za-df-z]', lines[i]):
            break
        vals = lines[i].split()
        if len(vals) > 1 and any(number(v.decode()) not in (None, 0.0) for v in vals):
            cand.append(i)
    if not cand:
        return None
    i = rng.choice(cand)
    vals = [number(v.decode()) for v in lines[i].split()]
    if any(v is None for v in vals):
        return None
    lines[i] = b''.join(b'%24.16E' % (0.9 * v) for v in vals)
    return b'\n'.join(lines), 'NAO coefficient line %d x 0.9' % (i + 1), 'refuse-or-match'


def final_newline_removed(data, rng):
    if not data.endswith(b'\n'):
        return None
    return data.rstrip(b'\r\n'), 'final line end removed', 'match'


def utf8_bom(data, rng):
    if data.startswith(b'\xef\xbb\xbf'):
        return None
    return b'\xef\xbb\xbf' + data, 'UTF-8 byte-order mark prepended', 'match'


# The structural kinds by class of input and run mode (None: every mode of the class).
STRUCTURAL = [
    ('fchk', None, fchk_remove_record), ('json', None, json_remove_multiplicity),
    ('fchk', 'moa', fchk_swap_mos),
    ('geom', None, molfile_counts_short),
    ('cube', 'ref', cube_atoms_short), ('cube', 'ref', cube_surplus_values), ('cube', 'ref', cube_other_elements),
    ('nbo49', 'out', nbo49_scale_nao_line),
    (None, None, final_newline_removed), (None, None, utf8_bom),
]
STRUCTURAL_SHARE = 0.3   # share of damaged runs drawn with a structural damage where one applies
FULL_DISK_SHARE = 0.05   # share of runs whose written files may not grow beyond a limit


def structural_damage(data, cls, mode, rng):
    # The kinds of this class of input first, most of the time; those of every file otherwise.
    own = [f for c, m, f in STRUCTURAL if c == cls and (m is None or m == mode)]
    every = [f for c, m, f in STRUCTURAL if c is None]
    rng.shuffle(own)
    rng.shuffle(every)
    for f in (own + every if rng.random() < 0.75 else every + own):
        out = f(data, rng)
        if out is not None and out[0] != data:
            return out + (f.__name__,)
    return None


def make_damage(data, rng):
    r = rng.random()
    for f in ((damage_number, damage_byte, damage_line) if r < 0.55 else
              (damage_byte, damage_line, damage_number) if r < 0.8 else
              (damage_line, damage_number, damage_byte)):
        out = f(data, rng)
        if out is not None and out[0] != data:
            return out
    return data + b'\n', 'newline appended'


# ---------------------------------------------------------------------------------------------
# Checks of what a run printed


def section_of(line, current):
    if line.startswith('> '):
        for key, name in (('NOBD resolution', 'nobd'), ('orbital resolution', 'orbital'),
                          ('atomic resolution', 'atom'), ('summary', 'summary'),
                          ('natural atomic orbitals', 'nao')):
            if key in line:
                return name
        return 'other'
    return current


def check_stdout(text):
    """(kind, message) pairs for impossible values in what a status-0 run printed."""
    flags = []
    lines = text.split('\n')
    start = next((i for i, l in enumerate(lines) if l.startswith('> ')), 0)
    section = 'other'
    stated = None          # electron count the run states
    trace = None           # Tr[D*S] the run prints
    nao_total = None
    noon = False
    charge = mult = spins = None
    ecp = None
    symbols = {}
    energy = natoms = None
    warned = False
    atom_funcs = {}        # atom index -> functions in the orbital table
    atom_rows = []
    summary = {}
    for line in lines[start:]:
        section = section_of(line, section)
        if NONFINITE.search(line) and not line.startswith('> ') and 'Source file' not in line:
            flags.append(('nan-inf', line.strip()))
        if '**' in line and not line.startswith('> '):
            flags.append(('asterisks', line.strip()))
        m = re.match(r'\s+Total electrons:\s+(-?\d+)(?:\s*=\s*(-?\d+)_a\s*\+\s*(-?\d+)_b)?', line)
        if m:
            stated = int(m.group(1))
            if m.group(2) is not None and int(m.group(2)) + int(m.group(3)) != stated:
                flags.append(('electron-count', line.strip()))
            if m.group(2) is not None and (int(m.group(2)) < 0 or int(m.group(3)) < 0 or stated < 0):
                flags.append(('electron-count', line.strip()))
        m = re.match(r'\s+Charge / multiplicity:\s+(-?\d+) / (-?\d+)', line)
        if m:
            charge, mult = int(m.group(1)), int(m.group(2))
        m = re.match(r'\s+Effective core potential:\s+(\S+)', line)
        if m:
            ecp = m.group(1) != 'No'
        m = re.match(r'\s+Total electrons:\s+(-?\d+)\s*=\s*(-?\d+)_a\s*\+\s*(-?\d+)_b', line)
        if m:
            spins = (int(m.group(2)), int(m.group(3)))
        m = re.match(r'\s+Electron population \(Tr\[[^\]]*\]\):\s+(\S+)', line)
        if m:
            trace = number(m.group(1))
        m = re.match(r'\s+Total electron population:\s+(\S+)', line)
        if m and section == 'nao':
            nao_total = number(m.group(1))
        m = re.match(r'\s+Total energy:\s+(\S+) Eh', line)
        if m:
            energy = number(m.group(1))
        m = re.match(r'\s+Number of atoms:\s+(\d+)', line)
        if m:
            natoms = int(m.group(1))
        if 'WARNING' in line.upper():
            warned = True
        m = re.match(r'\s+spin contamination\s+<S\^2>-exact\s+=\s+(\S+)', line)
        if m:
            v = number(m.group(1))
            if v is not None and v < -SPIN_TOL:
                flags.append(('spin-contamination', line.strip()))
        tok = line.split()
        if re.match(r'\s+Index\s+Occ\s+NOON', line):
            noon = True
        elif noon and not tok:
            noon = False
        elif noon and len(tok) == 9 and tok[0].isdigit():
            v = number(tok[2])
            if v is None or v < -POP_TOL or v > 2.0 + POP_TOL:
                flags.append(('natural-occupation', line.strip()))
        if section == 'orbital' and len(tok) == 10 and tok[0].isdigit() and tok[2].isdigit():
            atom_funcs[tok[0]] = atom_funcs.get(tok[0], 0) + 1
            check_populations(flags, 'orbital', line, tok[7:10], 2.0, 1.0)
            check_populations(flags, 'orbital-qorv', line, tok[4:7], 2.0, 1.0)
        elif section == 'atom' and len(tok) == 8 and tok[0].isdigit():
            atom_rows.append((tok[0], line, tok))
            if tok[1] not in Z_OF:
                flags.append(('atom-symbol', line.strip()))
        elif section == 'nobd' and len(tok) >= 3 and tok[0].isdigit():
            occ = number(tok[2] if tok[1] == '*' else tok[1])
            if occ is None or occ < -POP_TOL or occ > 2.0 + POP_TOL:
                flags.append(('nobd-occupation', line.strip()))
        elif section == 'summary':
            m = re.match(r'\s+Total\s+(ED|EDLB|QORV)_(\w)\s+population:\s+(\S+)', line)
            if m:
                summary[m.group(1)] = number(m.group(3))
                last = m.group(1)
            m = re.match(r'\s+-\s+(alpha|beta) spin:\s+(\S+)', line)
            if m and summary:
                summary[last + '_' + m.group(1)] = number(m.group(2))
    for idx, line, tok in atom_rows:
        for v in tok[2:]:
            if v != '-' and number(v) is None:
                flags.append(('atom-unreadable', line.strip()))
                break
        ed = number(tok[5])
        qorv = number(tok[2])
        if ed is not None and ed < -ATOM_TOL:
            flags.append(('atom-negative', line.strip()))
        if ed is not None and idx in atom_funcs and ed > 2.0 * atom_funcs[idx] + ATOM_TOL:
            flags.append(('atom-overfull', '%s (%d functions)' % (line.strip(), atom_funcs[idx])))
        if qorv is not None and (qorv < -ATOM_TOL or (ed is not None and qorv > ed + ATOM_TOL and ed >= 0)):
            flags.append(('atom-qorv', line.strip()))
    if mult is not None and stated is not None:
        if mult < 1 or mult - 1 > stated or (stated - mult + 1) % 2:
            flags.append(('multiplicity', '%d electrons, multiplicity %d' % (stated, mult)))
        elif spins is not None and spins[0] - spins[1] != mult - 1:
            flags.append(('multiplicity', '%d alpha, %d beta electrons, multiplicity %d' % (spins + (mult,))))
    reference = stated if stated is not None else trace
    if reference is not None:
        tol = COUNT_TOL_ABS + COUNT_TOL_REL * abs(reference)
        if trace is not None and stated is not None and abs(trace - stated) > tol:
            flags.append(('electron-count', 'Tr = %s, stated %s' % (trace, stated)))
        if nao_total is not None and abs(nao_total - reference) > tol:
            flags.append(('electron-count', 'NAO total %s, electron count %s' % (nao_total, reference)))
        ed = summary.get('ED')
        if ed is not None and (ed > reference + tol or ed < -tol):
            flags.append(('total-ed', 'Total ED %s, electron count %s' % (ed, reference)))
    if energy is not None and natoms and (energy < -ENERGY_PER_ATOM * natoms or (energy > 0 and not warned)):
        flags.append(('xtb-energy', 'total energy %s Eh for %d atoms' % (energy, natoms)))
    for key in ('ED', 'EDLB', 'QORV'):
        t, a, b = summary.get(key), summary.get(key + '_alpha'), summary.get(key + '_beta')
        if key in summary and t is None:
            flags.append(('summary-unreadable', key))
        if t is not None and a is not None and b is not None and abs(a + b - t) > 1e-3 + 1e-6 * abs(t):
            flags.append(('summary-spin-sum', '%s: %s + %s != %s' % (key, a, b, t)))
    if summary.get('QORV') is not None and summary.get('QORV') < -ATOM_TOL:
        flags.append(('total-qorv', 'Total QORV %s' % summary['QORV']))
    return flags


def result_lines(text):
    """The printed tables and summary, to compare a damaged run with the undamaged one."""
    keep_lines = []
    section = 'other'
    for line in text.split('\n'):
        section = section_of(line, section)
        if section in ('nobd', 'orbital', 'atom', 'summary') and not line.startswith('> '):
            keep_lines.append(line.rstrip())
        elif re.match(r'\s+(Integrated (density|difference)|integrated rho):', line):
            keep_lines.append(line.rstrip())
    return '\n'.join(keep_lines)


def check_populations(flags, kind, line, cols, full, half):
    vals = [number(v) if v != '-' else None for v in cols]
    if any(v is None and c != '-' for v, c in zip(vals, cols)):
        flags.append((kind + '-unreadable', line.strip()))
        return
    total, alpha, beta = vals
    bad = total is not None and (total < -POP_TOL or total > full + POP_TOL)
    for v in (alpha, beta):
        bad = bad or (v is not None and (v < -POP_TOL or v > half + POP_TOL))
    if bad:
        flags.append((kind + '-population', line.strip()))


# ---------------------------------------------------------------------------------------------
# Checks of written files


BAD_CUBE_VALUE = re.compile(rb'[^0-9Ee+\-.\s]|[0-9.][+-]|[Ee][^+\-0-9]|[+-][^0-9.]')


def check_cube(path):
    """None when the cube reads back: header fields parse, the value count matches, every value is a
    finite number with its exponent letter. The values are streamed (a cube may be a gigabyte)."""
    try:
        f = open(path, 'rb')
    except OSError as e:
        return 'unreadable: %s' % e
    with f:
        lines = []

        def line(i):
            while len(lines) <= i:
                raw = f.readline()
                if not raw:
                    raise IndexError('header cut short')
                lines.append(raw.decode('utf-8', 'replace'))
            return lines[i]

        def fields(i, ints, reals, extra_ok=0):
            tok = line(i).split()
            if not (ints + reals <= len(tok) <= ints + reals + extra_ok):
                raise ValueError('line %d: %d fields' % (i + 1, len(tok)))
            for t in tok[:ints]:
                if not STRICT_INT.match(t):
                    raise ValueError('line %d: integer field %r' % (i + 1, t))
            vals = []
            for t in tok[ints:]:
                v = number(t)
                if v is None:
                    raise ValueError('line %d: field %r' % (i + 1, t))
                vals.append(v)
            return [int(t) for t in tok[:ints]] + vals, tok

        try:
            line(0), line(1)
            head, tok = fields(2, 1, 3, 1)
            natoms = head[0]
            nval = int(tok[4]) if len(tok) == 5 else 1
            counts = []
            for i in range(3, 6):
                ax, _ = fields(i, 1, 3)
                counts.append(ax[0])
            if any(n <= 0 for n in counts):
                return 'grid counts %s' % counts
            row = 6
            for _ in range(abs(natoms)):
                fields(row, 1, 4)
                row += 1
            ncols = nval
            if natoms < 0:
                tok = line(row).split()
                ncols = int(tok[0])
                row += 1
        except (ValueError, IndexError) as e:
            return 'header: %s' % e
        want = counts[0] * counts[1] * counts[2] * ncols
        got = 0
        rest = ''.join(lines[row:]).encode()
        while True:
            data = f.read(1 << 24)
            chunk = rest + data
            if not chunk:
                break
            cut = chunk.rfind(b'\n') if data else len(chunk) - 1
            chunk, rest = chunk[:cut + 1], chunk[cut + 1:]
            bad = BAD_CUBE_VALUE.search(chunk)
            if bad:
                return 'value near %r' % chunk[max(0, bad.start() - 12):bad.end() + 12].decode('utf-8', 'replace')
            got += len(chunk.split())
            if not data:
                break
        if got != want:
            return '%d values, header says %d' % (got, want)
    return None


def check_fchk(path):
    try:
        with open(path, 'rb') as f:
            text = f.read().decode('utf-8', 'replace')
    except OSError as e:
        return 'unreadable: %s' % e
    lines = text.split('\n')
    while lines and lines[-1] == '':
        lines.pop()
    i = 2
    header = re.compile(r'^(\S.{0,39}?)\s+([IRCLH])\s+(N=\s*(-?\d+)|(\S+))\s*$')
    per_line = {'I': 6, 'R': 5, 'C': 5, 'H': 9, 'L': 72}
    while i < len(lines):
        m = header.match(lines[i])
        if not m:
            return 'line %d: not a record header: %r' % (i + 1, lines[i][:60])
        name, typ = m.group(1).strip(), m.group(2)
        i += 1
        if m.group(4) is None:
            value = m.group(5)
            if typ == 'I' and not STRICT_INT.match(value):
                return '%s: integer %r' % (name, value)
            if typ == 'R' and (not FCHK_REAL.match(value) or number(value) is None):
                return '%s: real %r' % (name, value)
            continue
        n = int(m.group(4))
        if n < 0:
            return '%s: N=%d' % (name, n)
        if typ in 'CHL':
            i += -(-n // per_line[typ])
            continue
        got = 0
        while got < n:
            if i >= len(lines):
                return '%s: %d of %d values' % (name, got, n)
            for t in lines[i].split():
                if typ == 'I' and not STRICT_INT.match(t):
                    return '%s line %d: integer %r' % (name, i + 1, t)
                if typ == 'R' and (not FCHK_REAL.match(t) or number(t) is None):
                    return '%s line %d: real %r' % (name, i + 1, t)
                got += 1
            i += 1
        if got != n:
            return '%s: %d values, N=%d' % (name, got, n)
    return None


def check_moa(path):
    """None when an MO table is whole: its header, rows of ten fields and its closing lines."""
    try:
        with open(path, 'rb') as f:
            lines = f.read().decode('utf-8', 'replace').split('\n')
    except OSError as e:
        return 'unreadable: %s' % e
    if lines and lines[-1] == '':
        lines.pop()
    if len(lines) < 11 or not lines[0].startswith('# ') or not lines[-1].startswith('# (reference = '):
        return 'incomplete table (%d lines)' % len(lines)
    for line in lines:
        if line.startswith('#'):
            continue
        tok = line.split()
        if len(tok) != 7 or any(number(t) is None for t in tok[2:]):
            return 'row %r' % line[:60]
    return None


def written_tables(files):
    """The MO tables a run wrote, to compare with the undamaged run's."""
    out = ''
    for path in sorted(files):
        if path.endswith('.MOA.txt') and check_moa(path) is None:
            with open(path, 'rb') as f:
                text = f.read().decode('utf-8', 'replace')
            # The input's path differs from run to run (a fresh folder each time).
            out += '\n' + '\n'.join(l for l in text.split('\n') if not l.startswith('# Input file'))
    return out


def check_written(files):
    flags = []
    for path in files:
        low = path.lower()
        if low.endswith('.moa.txt'):
            why = check_moa(path)
            if why:
                flags.append(('moa-unreadable', '%s: %s' % (os.path.basename(path), why)))
        elif low.endswith('.cube'):
            why = check_cube(path)
            if why:
                flags.append(('cube-unreadable', '%s: %s' % (os.path.basename(path), why)))
        elif low.endswith('.fchk'):
            why = check_fchk(path)
            if why:
                flags.append(('fchk-unreadable', '%s: %s' % (os.path.basename(path), why)))
    return flags


# ---------------------------------------------------------------------------------------------
# Running


def limits(file_limit=FILE_LIMIT, full_disk=False):
    """Limits of a run. With full_disk a write beyond file_limit fails as on a full disk (the
    signal that would end the process is ignored); the report goes to a pipe, which no limit
    touches."""
    def apply():
        os.setsid()
        if full_disk:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, FILE_LIMIT))
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    return apply


def command(program, input_path, cls, mode, partner, cube_path):
    opts = modes_of(cls)[mode]
    if cls == 'cube':
        return [program, '-i', partner] + [cube_path if o == 'CUBE' else o for o in opts]
    return [program, '-i', input_path] + opts


def run_one(program, job, timeout):
    """Runs JOB (dict) in a fresh folder; returns a result dict."""
    tmp = tempfile.mkdtemp(prefix='dsweep.')
    try:
        indir = os.path.join(tmp, 'in')
        rundir = os.path.join(tmp, 'run')
        os.mkdir(indir)
        os.mkdir(rundir)
        name = os.path.basename(job['path'])
        target = os.path.join(indir, name)
        if job['data'] is None:
            shutil.copyfile(job['path'], target)
        else:
            with open(target, 'wb') as f:
                f.write(job['data'])
        cmd = command(program, target, job['cls'], job['mode'], job['partner'], target)
        env = dict(os.environ)
        for k in ('OPENBLAS_NUM_THREADS', 'GOTO_NUM_THREADS', 'PRAVIK_THREADS_SET'):
            env.pop(k, None)
        env.update(PRAVIK_NO_REEXEC='1', OMP_NUM_THREADS='1')
        start = time.time()
        proc = subprocess.Popen(cmd, cwd=rundir, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=limits(job.get('fsize') or FILE_LIMIT, bool(job.get('fsize'))))
        try:
            out, err = proc.communicate(timeout=timeout)
            status = proc.returncode
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, err = proc.communicate()
            status = 'timeout'
        seconds = time.time() - start
        out = out.decode('utf-8', 'replace')
        err = err.decode('utf-8', 'replace')
        flags = []
        if status == 'timeout':
            flags.append(('timeout', '%g s' % timeout))
        elif status < 0:
            sig = -status
            kind = 'file-size-limit' if sig == signal.SIGXFSZ else 'signal'
            # A cube the program announced as over a gigabyte (a damaged template may ask for one)
            # stopped by the sweep's own file-size limit: the program did what it was asked.
            if sig == signal.SIGXFSZ and re.search(r'  NOTE: the .* cube .* will take [0-9.]+ GB', out):
                kind = 'announced-cube-over-the-limit'
            flags.append((kind, 'signal %d' % sig))
        elif status not in (0, 1):
            flags.append(('status-%d' % status, ''))
        if CRASH.search(out + err):
            flags.append(('crash-text', CRASH.search(out + err).group()))
        written = []
        for d in (rundir, indir):
            for n in sorted(os.listdir(d)):
                p = os.path.join(d, n)
                if p != target and os.path.isfile(p):
                    written.append(p)
        results = result_lines(out) + written_tables(written) if status == 0 else None
        rule = job.get('rule')
        if status == 0:
            flags += check_stdout(out)
            flags += check_written(written)
            if '[malformed number' in job['desc'] and job.get('results') is not None \
                    and results != job['results']:
                flags.append(('malformed-number-accepted', job['desc']))
            if rule in ('refuse-or-match', 'match') and job.get('results') is not None \
                    and results != job['results']:
                flags.append(('structural-damage-accepted' if rule == 'refuse-or-match' else 'valid-file-misread',
                              job['desc']))
            if rule == 'warn' and 'WARNING: only ' not in out:
                flags.append(('other-molecule-unwarned', job['desc']))
            expected = job.get('expected')
            if expected is not None:
                got = {os.path.basename(p) for p in written}
                missing = sorted(set(expected) - got)
                if missing:
                    flags.append(('missing-output', ', '.join(missing)))
        if status == 1:
            if not re.search(r'^  ERROR:', out, re.M):
                flags.append(('status1-no-error-line', (out.strip().split('\n') or [''])[-1][:120]))
            if rule == 'match':
                flags.append(('valid-file-refused', job['desc']))
            # A run that stops may leave the files it completed, never a part of one.
            flags += [('partial-file', why) for _, why in check_written(written)]
        return {'status': status, 'flags': flags, 'out': out, 'err': err, 'seconds': seconds,
                'results': results,
                'written': [os.path.basename(p) for p in written],
                'largest': max([os.path.getsize(p) for p in written] or [0]), 'cmd': cmd}
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def keep(outdir, run_id, job, res, program):
    kind = res['flags'][0][0]
    folder = os.path.join(outdir, kind)
    os.makedirs(folder, exist_ok=True)
    stem = run_id if isinstance(run_id, str) else '%06d' % run_id
    name = '%s-%s' % (stem, os.path.basename(job['path']))
    kept = os.path.abspath(os.path.join(folder, name))
    if job['data'] is None:
        shutil.copyfile(job['path'], kept)
    else:
        with open(kept, 'wb') as f:
            f.write(job['data'])
    cmd = command(os.path.abspath(program), kept, job['cls'], job['mode'], job['partner'], kept)
    line = 'cd "$(mktemp -d)" && PRAVIK_NO_REEXEC=1 OMP_NUM_THREADS=1 ' + ' '.join(shlex.quote(c) for c in cmd)
    with open(os.path.join(folder, stem + '.cmd'), 'w') as f:
        f.write(line + '\n')
    with open(os.path.join(folder, stem + '.log'), 'w') as f:
        f.write(res['out'])
        if res['err']:
            f.write('\n--- stderr ---\n' + res['err'])
        f.write('\n--- status %s ---\n' % res['status'])
    with open(os.path.join(folder, stem + '.why'), 'w') as f:
        f.write('source: %s\ndamage: %s\nstatus: %s\n' % (job['path'], job['desc'], res['status']))
        for k, msg in res['flags']:
            f.write('%s: %s\n' % (k, msg))
    return kept, line


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog=__doc__.split('\n\n', 3)[3])
    ap.add_argument('program', help='the Release program, e.g. build/pravik')
    ap.add_argument('-d', '--data', help='folder of real inputs (default $PRAVIK_TESTDATA, else '
                    '../shared/testdata beside the checkout; bench/, damaged/ and geometries over 8 kB are '
                    'left out)',
                    default=os.environ.get('PRAVIK_TESTDATA', os.path.join(root, '..', 'shared', 'testdata')))
    ap.add_argument('-n', '--runs', type=int, default=2000, help='damaged runs (default 2000)')
    ap.add_argument('-s', '--seed', type=int, default=1, help='seed of the damage (default 1)')
    ap.add_argument('-j', '--jobs', type=int, default=os.cpu_count() or 1,
                    help='runs at a time (default: the number of cores)')
    ap.add_argument('-o', '--out', default='damage_sweep_out',
                    help='folder for the flagged runs, emptied first (default damage_sweep_out)')
    ap.add_argument('-t', '--timeout', type=float, default=120, help='seconds per run (default 120)')
    ap.add_argument('--clean-only', action='store_true', help='only the undamaged pass')
    args = ap.parse_args()
    sys.stdout.reconfigure(line_buffering=True)
    program = os.path.abspath(args.program)
    if not os.access(program, os.X_OK):
        sys.exit('damage_sweep: no program at %s' % args.program)
    data = os.path.abspath(args.data)
    if not os.path.isdir(data):
        sys.exit('damage_sweep: no data folder %s' % args.data)
    sources = find_sources(data, root)
    if os.path.isdir(args.out):
        shutil.rmtree(args.out)
    os.makedirs(args.out)
    index = open(os.path.join(args.out, 'index.tsv'), 'w')
    index.write('run\tkinds\tstatus\tsource\tdamage\treproducer\tcommand\n')

    # Clean pass: every input undamaged in every mode.
    clean_jobs = []
    for cls, path, partner in sources:
        for mode in modes_of(cls):
            clean_jobs.append({'cls': cls, 'path': path, 'partner': partner, 'mode': mode,
                               'data': None, 'desc': 'undamaged'})
    clean = {}
    clean_flagged = 0
    t0 = time.time()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {pool.submit(run_one, program, job, args.timeout): job for job in clean_jobs}
        for fut in concurrent.futures.as_completed(futures):
            job = futures[fut]
            res = fut.result()
            clean[(job['path'], job['mode'])] = res
            if any(k not in NOTES for k, _ in res['flags']):
                clean_flagged += 1
                keep(os.path.join(args.out, 'clean'), 'c%05d' % clean_flagged, job, res, program)
                print('CLEAN FLAGGED %s %s: %s' % (os.path.relpath(job['path'], data), job['mode'],
                                                   '; '.join('%s: %s' % f for f in res['flags'][:3])))
            res['out'] = None
    clean_ok = {k for k, r in clean.items() if r['status'] == 0}
    slow = sorted(((r['seconds'], k) for k, r in clean.items()), reverse=True)[:3]
    print('clean pass: %d runs, status 0: %d, flagged: %d (%.0f s; slowest %s)' % (
        len(clean), len(clean_ok), clean_flagged, time.time() - t0,
        ', '.join('%s %s %.1f s' % (os.path.relpath(k[0], data), k[1], s) for s, k in slow)))
    refused = sorted('%s %s status %s' % (os.path.relpath(k[0], data), k[1], r['status'])
                     for k, r in clean.items() if r['status'] != 0)
    with open(os.path.join(args.out, 'refused_undamaged.txt'), 'w') as f:
        f.write(''.join(line + '\n' for line in refused))
    print('  %d undamaged runs end with status 1 and are not damaged further (list in %s)' % (
        len(refused), os.path.join(args.out, 'refused_undamaged.txt')))
    if args.clean_only:
        print('damage_sweep: clean pass only; runs %d, status 0 %d, flagged %d' % (
            len(clean), len(clean_ok), clean_flagged))
        return 1 if clean_flagged else 0

    # Damaged runs are drawn only from inputs whose undamaged run in that mode ended with status 0;
    # so the same seed gives the same damaged files as long as the same inputs are accepted.
    by_class = {}
    for cls, path, partner in sources:
        for mode in sorted(modes_of(cls)):
            if (path, mode) in clean_ok:
                by_class.setdefault(cls, []).append((path, partner, mode))
    classes = sorted(by_class)
    weights = [CLASS_WEIGHTS.get(c, 1) for c in classes]

    def job_of(i):
        rng = random.Random('%d:%d' % (args.seed, i))
        cls = rng.choices(classes, weights)[0]
        path, partner, mode = rng.choice(by_class[cls])
        with open(path, 'rb') as f:
            raw = f.read()
        base = clean[(path, mode)]
        rule = fsize = kind = None
        structural = structural_damage(raw, cls, mode, rng) if rng.random() < STRUCTURAL_SHARE else None
        if structural is not None:
            damaged, desc, rule, kind = structural
        elif base['largest'] > 1 and rng.random() < FULL_DISK_SHARE:
            # The undamaged input, with its written files limited below the largest one's size.
            fsize = rng.randrange(1, base['largest'])
            damaged, desc, rule, kind = raw, 'full disk: written files limited to %d bytes' % fsize, 'full-disk', \
                'full_disk'
        else:
            damaged, desc = make_damage(raw, rng)
        return {'cls': cls, 'path': path, 'partner': partner, 'mode': mode, 'data': damaged,
                'desc': desc, 'expected': base['written'], 'results': base['results'], 'id': i,
                'rule': rule, 'fsize': fsize, 'kind': kind}

    counts = {'runs': 0, 'status0': 0, 'status1': 0, 'other': 0}
    kinds = {}
    drawn = {}   # structural damages and full disks drawn, by kind
    flagged = 0
    t0 = time.time()

    def damaged_run(i):
        job = job_of(i)
        res = run_one(program, job, args.timeout)
        kept = keep(args.out, job['id'], job, res, program) if res['flags'] else None
        job['data'] = res['out'] = None
        return job, res, kept

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for n, (job, res, kept) in enumerate(pool.map(damaged_run, range(1, args.runs + 1)), 1):
            if n % 500 == 0:
                print('  %d/%d drawn, %d flagged, %.0f s' % (n, args.runs, flagged, time.time() - t0),
                      flush=True)
            counts['runs'] += 1
            if job.get('kind'):
                drawn[job['kind']] = drawn.get(job['kind'], 0) + 1
            st = res['status']
            counts['status0' if st == 0 else 'status1' if st == 1 else 'other'] += 1
            if res['flags']:
                real = [k for k, _ in res['flags'] if k not in NOTES]
                flagged += 1 if real else 0
                for k in sorted({k for k, _ in res['flags']}):
                    kinds[k] = kinds.get(k, 0) + 1
                index.write('%d\t%s\t%s\t%s\t%s\t%s\t%s\n' % (
                    job['id'], ','.join(sorted({k for k, _ in res['flags']})), st,
                    os.path.relpath(job['path'], data), job['desc'], kept[0], kept[1]))
                index.flush()
    index.close()
    print('flagged runs by kind (a run may have several): ' +
          (', '.join('%s %d' % kv for kv in sorted(kinds.items()) if kv[0] not in NOTES) or 'none'))
    print('structural damages and full disks drawn: ' +
          (', '.join('%s %d' % kv for kv in sorted(drawn.items())) or 'none'))
    print('notes (cubes announced over the file-size limit): %d' % sum(v for k, v in kinds.items() if k in NOTES))
    print('damage_sweep: seed %d, runs %d, status 0 %d, status 1 %d, other %d, flagged %d, '
          'clean runs %d with %d flagged; kept in %s' % (
              args.seed, counts['runs'], counts['status0'], counts['status1'], counts['other'], flagged,
              len(clean), clean_flagged, os.path.abspath(args.out)))
    return 1 if flagged or clean_flagged else 0


if __name__ == '__main__':
    sys.exit(main())
