#pragma once
// The basis-set section of an NBO7 .49 archive: header counts, atoms, shells with their NBO AO
// codes, primitive exponents and the seven coefficient blocks (l = 0..6), and the NBO AO code
// table that gives each shell its Gaussian shell type.
#include "nbo49/parser.h"

namespace pravik {

// An NBO AO (or NAO label) code 100 l + k (Cartesian) or 100 l + 50 + k (pure), k = 1, 2, ...
struct nbo49_code {
    int l = 0;
    int pure = 0;
    int component = 0;   // k
};
nbo49_code nbo49_decode_code(int code);

// Shell type and AO count of a known code of l >= 2 (type +l Cartesian, -l pure); false for s and
// p codes and for codes outside the table.
bool nbo49_code_shell(int code, int& type, int& n_ao);

// Number of AOs of a Gaussian shell-type code as the archive counts them (sp 4, s 1, p 3,
// Cartesian (L+1)(L+2)/2, pure 2L+1).
int nbo49_type_nfunc(int type);

// Reads the section whose title is the cursor line. Ends with the cursor on the next section
// title (or past the last line). status 0, or 2 after its message.
void nbo49_read_aoinfo(parser_state& ps, int& status);

}  // namespace pravik
