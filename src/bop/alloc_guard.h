#pragma once
// Output arrays of the bond-analysis procedures are created by the procedure that fills them
// and must come in empty. Passing one that is still in use is a programming error: the run ends
// with a runtime error naming the array rather than silently overwriting a caller's data.
#include <vector>

#include "core/matrix.h"

namespace pravik::bop_detail {

[[noreturn]] void fail_already_allocated(const char* name);

template <typename T>
inline void require_unallocated(const DenseMatrix<T>& m, const char* name) {
    if (!m.empty()) fail_already_allocated(name);
}

template <typename T>
inline void require_unallocated(const std::vector<T>& v, const char* name) {
    if (!v.empty()) fail_already_allocated(name);
}

}  // namespace pravik::bop_detail
