#pragma once
// Workspaces of the LAPACK calls.
#include <algorithm>
#include <cstddef>
#include <memory>

namespace pravik {

// Size of a LAPACK workspace returned by a query in work(1).
inline int work_size(double w) { return std::max(1, static_cast<int>(w)); }

// A LAPACK workspace. LAPACK writes it before reading it, so it is left uninitialised: zeroing
// the 1 + 6n + 2n^2 doubles of DSYEVD costs as much as the memory traffic of a small eigenproblem.
template <class T>
std::unique_ptr<T[]> workspace(std::size_t size) {
    return std::make_unique_for_overwrite<T[]>(std::max<std::size_t>(size, 1));
}

}  // namespace pravik
