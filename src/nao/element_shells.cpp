#include "nao/element_shells.h"

#include <algorithm>

#include "core/fortran_format.h"

namespace pravik {

namespace {

// Madelung (aufbau) sequence 1s 2s 2p 3s 3p 4s 3d 4p 5s 4d 5p 6s 4f 5d 6p 7s 5f 6d 7p 8s.
constexpr int kAufbauL[20] = {0, 0, 1, 0, 1, 0, 2, 1, 0, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0};

constexpr int capacity(int l) { return 2 * (2 * l + 1); }

// All-electron core (full noble-gas-like core plus filled inner d/f shells) by atomic number.
ShellCounts full_core(int Z) {
    struct Row {
        int zmax;
        ShellCounts core;
    };
    static constexpr Row rows[] = {
        {2, {0, 0, 0, 0}},   {10, {1, 0, 0, 0}},  {18, {2, 1, 0, 0}},  {30, {3, 2, 0, 0}},
        {36, {3, 2, 1, 0}},  {48, {4, 3, 1, 0}},  {54, {4, 3, 2, 0}},  {70, {5, 4, 2, 0}},
        {80, {5, 4, 2, 1}},  {86, {5, 4, 3, 1}},  {102, {6, 5, 3, 1}}, {112, {6, 5, 3, 2}},
        {118, {6, 5, 4, 2}},
    };
    if (Z <= 0 || Z > 118) return {0, 0, 0, 0};
    for (const Row& r : rows)
        if (Z <= r.zmax) return r.core;
    return {0, 0, 0, 0};
}

// Shells an effective core potential replaces, by the number of core electrons (exact match).
bool ecp_core_shells(int ncore, ShellCounts& out) {
    struct Row {
        int ncore;
        ShellCounts shells;
    };
    static constexpr Row rows[] = {
        {2, {1, 0, 0, 0}},  {10, {2, 1, 0, 0}}, {18, {3, 2, 0, 0}}, {28, {3, 2, 1, 0}},
        {36, {4, 3, 1, 0}}, {46, {4, 3, 2, 0}}, {54, {5, 4, 2, 0}}, {60, {4, 3, 2, 1}},
        {68, {5, 4, 2, 1}}, {78, {5, 4, 3, 1}}, {86, {6, 5, 3, 1}}, {92, {5, 4, 3, 2}},
    };
    for (const Row& r : rows) {
        if (r.ncore == ncore) {
            out = r.shells;
            return true;
        }
    }
    return false;
}

// Shells a core of ncore electrons replaces on element Z; false when no potential has that core.
bool replaced_shells(int Z, int ncore, ShellCounts& out) {
    const bool lanthanide = Z >= 57 && Z <= 71;
    // A lanthanide keeping only 5d1 6s2 outside (Z - 3 core electrons, the minimal valence basis
    // of the GFN2-xTB model): [Xe] and the whole 4f shell are core. Never a 4f-in-core potential
    // of the 1s-4d kind below, which keeps 5s 5p and ends at 46 + 14 electrons.
    if (lanthanide && ncore == Z - 3) {
        out = {5, 4, 2, 1};
        return true;
    }
    if (ecp_core_shells(ncore, out)) return true;
    if (lanthanide && ncore >= 46 && ncore <= 59) {
        // Lanthanide potential with the 4f shell in the core, of a non-tabulated size.
        out = {4, 3, 2, 1};
        return true;
    }
    return false;
}

}  // namespace

bool ecp_core_known(std::int32_t Z, long long ncore) {
    if (ncore == 0) return true;
    ShellCounts shells{};
    return Z >= 1 && Z <= 118 && ncore > 0 && ncore < Z && replaced_shells(Z, static_cast<int>(ncore), shells);
}

std::vector<int> known_ecp_cores(std::int32_t Z) {
    std::vector<int> out;
    for (int c = 1; c < Z && c <= 118; ++c)
        if (ecp_core_known(Z, c)) out.push_back(c);
    return out;
}

std::string known_ecp_cores_text(std::int32_t Z) {
    std::string out;
    for (int c : known_ecp_cores(Z)) {
        if (!out.empty()) out += ", ";
        out += fmt_i0(c);
    }
    return out.empty() ? "none" : out;
}

ShellCounts count_occupied_shells(std::int32_t Z) {
    ShellCounts occ{0, 0, 0, 0};
    if (Z <= 0) return occ;
    occ[0] = 1;  // 1s
    int remaining = Z - 2;
    if (remaining <= 0) return occ;
    for (int e = 1; e < 19; ++e) {  // 2s .. 7p
        occ[kAufbauL[e]] += 1;
        remaining -= capacity(kAufbauL[e]);
        if (remaining <= 0) break;
    }
    return occ;
}

void core_valence_shells(std::int32_t Z, double z_eff, ShellCounts& core, ShellCounts& valence) {
    core = {0, 0, 0, 0};
    valence = {0, 0, 0, 0};
    if (Z <= 0) return;
    const ShellCounts full = full_core(Z);
    const long long ncore = nint(static_cast<double>(Z) - z_eff);

    ShellCounts adj = full;
    ShellCounts ecp{};
    // (No table row lies beyond 1000 electrons; the bound keeps a damaged charge out of int range.)
    if (ncore > 0 && ncore <= 1000 && replaced_shells(Z, static_cast<int>(ncore), ecp))
        for (int l = 0; l < 4; ++l) adj[l] = full[l] - ecp[l];

    ShellCounts occupied{0, 0, 0, 0};
    int counter = Z;
    for (int e = 0; e < 20; ++e) {  // through 8s
        occupied[kAufbauL[e]] += 1;
        counter -= capacity(kAufbauL[e]);
        if (counter <= 0) break;
    }
    // The (n-1)d shell of lanthanides and actinides is counted as valence.
    if ((Z >= 57 && Z <= 70) || (Z >= 89 && Z <= 102)) occupied[2] += 1;

    for (int l = 0; l < 4; ++l) {
        valence[l] = occupied[l] - full[l];
        // A potential replacing more shells of l than the core has takes them from the valence.
        if (adj[l] < 0) valence[l] += adj[l];
        core[l] = std::max(adj[l], 0);
        valence[l] = std::max(valence[l], 0);
    }
}

}  // namespace pravik
