#pragma once
// Helpers shared by the libFuzzer harnesses: the readers take file names, so each input is
// written to a private scratch directory first; a stop of the program (which would end the
// process) returns to the harness instead; the runtimes run single-threaded.
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>
#include <ftw.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/console.h"
#include "core/memory_budget.h"
#include "core/types.h"
#include "core/fchk_basis.h"
#include "readers/geometry.h"
#include "linalg/lapack.h"


namespace pravik::fuzz {

// Thrown by the process-end hook: the status a stop of the program would have ended with.
struct program_end {
    int status;
};

inline void throw_program_end(int status) { throw program_end{status}; }

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

inline std::string& scratch_dir_storage() {
    static std::string dir;
    return dir;
}

inline void remove_scratch_dir() {
    const std::string& dir = scratch_dir_storage();
    if (!dir.empty()) nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// A private directory (mkdtemp below $TMPDIR or /tmp), removed when the process exits normally.
inline const std::string& scratch_dir() {
    std::string& dir = scratch_dir_storage();
    if (dir.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pravik-fuzz-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) {
            std::perror("pravik fuzz: mkdtemp");
            std::abort();
        }
        dir = templ;
        std::atexit(remove_scratch_dir);
    }
    return dir;
}

// Writes the input bytes to scratch_dir()/name and returns the path.
inline std::string write_input(const std::uint8_t* data, std::size_t size, const std::string& name) {
    const std::string path = scratch_dir() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror("pravik fuzz: cannot write the input file");
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

// Once per process: single-threaded runtimes, quiet console, stops return to the harness, and a
// memory budget of 1 GiB, so that inputs declaring valid but huge bases or grids are refused
// like on a small machine instead of filling the fuzzer's memory limit.
inline void init_harness() {
    set_memory_budget_bytes(1024.0 * 1024.0 * 1024.0);
    omp_set_num_threads(1);
    openblas_set_num_threads(1);
    console_flags.quiet = true;
    process_end_hook = throw_program_end;
}

// Runs f; returns the status of a program stop inside it, or -1 when f returned normally.
template <typename F>
int run_guarded(F&& f) {
    try {
        f();
    } catch (const program_end& e) {
        return e.status;
    }
    return -1;
}

// The common body of a reader harness: the input as the file `name`, read into a fresh
// wavefunction record by reader(path, wf, status).
template <typename Reader>
int read_wavefunction(const std::uint8_t* data, std::size_t size, const std::string& name, Reader reader) {
    const std::string path = write_input(data, size, name);
    run_guarded([&] {
        wavefunction wf;
        int status = 0;
        reader(path, wf, status);
    });
    return 0;
}

}  // namespace pravik::fuzz


namespace pravik::fuzz {

// A small basis to evaluate densities with: H2 (0.74 Angstrom) with one s and one p shell on
// each atom, primitive normalisation folded in; P is the unit density matrix of its 8 AOs.
inline const wavefunction& small_wavefunction() {
    static const wavefunction wf = [] {
        wavefunction w;
        w.n_atoms = 2;
        w.atomic_numbers = {1, 1};
        w.nuclear_charges = {1.0, 1.0};
        w.atom_symbols = {"H", "H"};
        w.coords.assign(2, 3);
        w.coords(1, 2) = 0.74;
        const double exps[2] = {1.2, 0.8};
        for (int a = 1; a <= 2; ++a) {
            for (int l = 0; l <= 1; ++l) {
                w.shell_atom.push_back(a);
                w.shell_l.push_back(l);
                w.shell_nprim.push_back(1);
                w.shell_first_prim.push_back(w.n_prims + 1);
                w.shell_first_ao.push_back(w.n_ao + 1);
                w.prim_exp.push_back(exps[l]);
                w.prim_coef.push_back(lorvi_norm_factor(exps[l], l));
                ++w.n_prims;
                ++w.n_shells;
                w.n_ao += 2 * l + 1;
            }
        }
        w.D_ao.assign(w.n_ao, w.n_ao);
        for (int i = 0; i < w.n_ao; ++i) w.D_ao(i, i) = 1.0;
        w.has_D = true;
        return w;
    }();
    return wf;
}

}  // namespace pravik::fuzz

namespace pravik::fuzz {

// Negative odd multiplicities in XYZ headers are broken-symmetry requests, not errors.
inline void allow_broken_symmetry() { setenv("PRAVIK_BS_SINGLET", "1", 1); }

// The body of a geometry-reader harness: the whole input as the file `name`, with the settings
// the driver copies from --xyz-frame, --xyz-charge and --xyz-mult chosen by the input's last byte
// and its size (given or not, small values), so that the file itself stays intact.
template <typename Reader>
int read_geometry(const std::uint8_t* data, std::size_t size, const std::string& name, Reader reader) {
    const unsigned s = size > 0 ? (data[size - 1] ^ static_cast<unsigned>(size)) & 0xFFu : 0u;
    xyz_frame_given = (s & 1u) != 0;
    xyz_frame = 1 + static_cast<int>((s >> 1) & 3u);
    xyz_charge_given = (s & 8u) != 0;
    xyz_charge = static_cast<int>((s >> 4) & 3u) - 1;
    xyz_mult_given = (s & 64u) != 0;
    xyz_mult = 1 + static_cast<int>((s >> 5) & 7u);
    return read_wavefunction(data, size, name, reader);
}

}  // namespace pravik::fuzz
