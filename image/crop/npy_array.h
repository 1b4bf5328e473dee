// NumPy's array file format (.npy): the header NumPy writes and reads, and
// the element types the keypoint cache holds.
//
// An element type is NumPy's type string ("<f4", "|u1", "<i4") or, for a
// record, a list of named fields of such types laid out without gaps beyond
// the ones the file declares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::image {

// A malformed array file, or one whose reading needs pickled objects.
struct NpyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct NpyField {
  std::string name;
  std::string type;  // a plain type string
  size_t offset = 0;
};

struct NpyArray {
  std::string type;              // plain type string; empty for records
  std::vector<NpyField> fields;  // the record's fields; empty for plain types
  size_t item_size = 0;
  std::vector<size_t> shape;
  std::string data;  // elements in C order

  size_t size() const;  // the number of elements
  const NpyField& field(std::string_view name) const;  // throws NpyError when absent

  // Element `index` (of field `f` in a record), any integer, boolean or
  // floating type, as a double or as an integer.
  double number(size_t index, const NpyField* f = nullptr) const;
  long long integer(size_t index, const NpyField* f = nullptr) const;
};

// Byte width of a plain type string; throws for object and unknown types.
size_t npy_type_size(std::string_view type);

NpyArray npy_plain(std::string type, std::vector<size_t> shape, std::string data);

// The file NumPy's `save` writes for `array` (format 1.0, header padded to
// 64 bytes and spare room for the first axis to grow).
std::string write_npy(const NpyArray& array);

// Parses a file of format 1.0, 2.0 or 3.0; Fortran-ordered data comes back
// in C order. Object elements are refused as NumPy refuses them without
// pickles.
NpyArray read_npy(std::string_view bytes);

}  // namespace vexto::image
