#pragma once
// ORCA JSON wavefunction files: a minimal in-memory scanner (no document tree) and the reader
// that turns the file into the wavefunction record.
//
// Scanner positions are 1-based byte positions into the text; text.size() + 1 means "past the
// end"; a key lookup returns 0 when the key is absent. The scanner never reports errors:
// malformed input reads as 0, an empty string, a count of 0 or an absent key.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/types.h"

namespace pravik {

// Moves pos past one value (object/array with nesting and strings, string, or scalar).
void json_skip_value(std::string_view text, std::size_t& pos);
// Number of elements of the array starting at pos (after whitespace): 1 + the commas at the
// array's own level; 0 for an empty array or when pos is not on '['.
int json_array_length(std::string_view text, std::size_t pos);
// Position of the first non-blank character of the value of the first occurrence of "key"
// in text from start to the end; 0 when that first occurrence is not followed by a colon or
// the key does not occur. Trailing blanks of key are ignored.
std::size_t json_find_key(std::string_view text, std::string_view key, std::size_t start);
// Member lookup confined to one object: the object's own members at its own nesting level,
// starting at the '{' at obj (after whitespace). Returns the value position, or 0 when the
// object has no such member (or obj is not an object).
std::size_t json_object_member(std::string_view text, std::size_t obj, std::string_view key);
// The number at pos (after whitespace), or 0 (pos unchanged when no number characters).
double json_read_number(std::string_view text, std::size_t& pos);
// The string at pos (after whitespace), at most its first 32 bytes, escapes not decoded;
// an empty result when pos is not on a string or the string is unterminated.
std::string json_read_string(std::string_view text, std::size_t& pos);

// Reads an ORCA (version 6 layout) JSON file into wf.
// ierr: 0 success; 1 file unusable; 2 document cut short (brackets left open), required key
// missing, empty or malformed array, or a number member (charge, atomic number, occupancy,
// energy, ...) that does not read as one whole finite number;
// 3 unsupported angular momentum; 4 AO count mismatch or density/overlap/self-overlap failure.
void parse_json_file(const std::string& filename, wavefunction& wf, int& ierr);

}  // namespace pravik
