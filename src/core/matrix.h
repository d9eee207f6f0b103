#pragma once
// The one dense matrix type of the program: column-major (first index fastest), leading
// dimension equal to the row count, exactly what BLAS and LAPACK are handed.
// An empty matrix (0 x 0) is the "absent" state that the operations test.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/large_pages.h"

namespace pravik {

template <typename T>
struct DenseMatrix {
    int rows = 0;
    int cols = 0;
    std::vector<T> data;

    DenseMatrix() = default;
    DenseMatrix(int r, int c, T fill = T{}) { assign(r, c, fill); }

    // 0-based element access, column-major.
    T& operator()(int i, int j) { return data[static_cast<std::size_t>(j) * rows + i]; }
    const T& operator()(int i, int j) const { return data[static_cast<std::size_t>(j) * rows + i]; }

    T* ptr() { return data.data(); }
    const T* ptr() const { return data.data(); }
    T* col(int j) { return data.data() + static_cast<std::size_t>(j) * rows; }
    const T* col(int j) const { return data.data() + static_cast<std::size_t>(j) * rows; }

    bool empty() const { return data.empty(); }
    std::size_t size() const { return data.size(); }

    void assign(int r, int c, T fill = T{}) {
        rows = r < 0 ? 0 : r;
        cols = c < 0 ? 0 : c;
        data.assign(static_cast<std::size_t>(rows) * cols, fill);
    }
    void clear() {
        rows = cols = 0;
        data.clear();
        data.shrink_to_fit();
    }
    void fill(T v) { std::fill(data.begin(), data.end(), v); }
};

using Matrix = DenseMatrix<double>;
using IntMatrix = DenseMatrix<std::int32_t>;

// m.assign(rows, cols, 0) on huge pages when large.
inline void assign_matrix_on_large_pages(Matrix& m, int rows, int cols) {
    m.rows = rows < 0 ? 0 : rows;
    m.cols = cols < 0 ? 0 : cols;
    assign_on_large_pages(m.data, static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.cols), 0.0);
}

}  // namespace pravik
