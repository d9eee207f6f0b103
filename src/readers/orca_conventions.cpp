/*
 * Turns the rows of a pure shell's coefficients between two phase conventions in place, so a
 * second call on the same shell restores the input.
 */
#include "readers/orca_conventions.h"

namespace pravik {

bool orca_sign_flipped(int l, int pos) {
    // +m sits at position 2m and -m at 2m + 1, so m = +3 is position 6.
    if (l >= 3 && (pos == 6 || pos == 7)) return true;     // m = +3, -3
    if (l >= 4 && (pos == 8 || pos == 9)) return true;     // m = +4, -4
    if (l == 7 && (pos == 14 || pos == 15)) return true;   // m = +7, -7
    return false;
}

void orca_sign_convention(Matrix& c, int first_row, int l) {
    if (l < 3) return;
    const int nf = 2 * l + 1;
    for (int pos = 1; pos <= nf; ++pos) {
        if (!orca_sign_flipped(l, pos)) continue;
        const int row = first_row + pos - 1;
        if (row < 0 || row >= c.rows) continue;
        for (int j = 0; j < c.cols; ++j) c(row, j) = -c(row, j);
    }
}

}  // namespace pravik
