#include "image/crop/npy_array.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <numeric>

namespace vexto::image {
namespace {

constexpr std::string_view kMagic = "\x93NUMPY";
constexpr size_t kAlign = 64;
constexpr size_t kGrowthAxisDigits = 21;  // NumPy leaves room for the first axis to grow to this many digits

// The subset of Python literals that array headers use.
struct Literal {
  enum Kind { kString, kBool, kInt, kTuple, kList, kDict } kind = kInt;
  std::string text;
  long long number = 0;
  std::vector<Literal> items;
  // A pair holding Literal would need Literal complete here; clang refuses.
  struct Entry;
  std::vector<Entry> entries;
};

struct Literal::Entry {
  std::string key;
  Literal value;
};

class HeaderParser {
 public:
  explicit HeaderParser(std::string_view text) : s_(text) {}

  Literal parse() {
    Literal value = parse_value();
    skip_space();
    if (pos_ != s_.size()) fail();
    return value;
  }

 private:
  [[noreturn]] void fail() const {
    throw NpyError("Cannot parse header: " + std::string(s_.substr(0, 200)));
  }
  void skip_space() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\t')) ++pos_;
  }
  bool take(char c) {
    skip_space();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!take(c)) fail();
  }

  // Items up to `close`, separated by commas, a trailing comma allowed.
  template <class F>
  void parse_items(char close, F&& item) {
    while (!take(close)) {
      item();
      if (!take(',')) {
        expect(close);
        return;
      }
    }
  }

  Literal parse_value() {
    skip_space();
    if (pos_ >= s_.size()) fail();
    // Headers nest a few levels (records of sub-arrays); a deeper one would
    // only exhaust the stack.
    struct Depth {
      int& d;
      explicit Depth(int& depth) : d(depth) { ++d; }
      ~Depth() { --d; }
    } depth(depth_);
    if (depth_ > kMaxDepth) fail();
    Literal v;
    char c = s_[pos_];
    if (c == '\'' || c == '"') {
      v.kind = Literal::kString;
      ++pos_;
      while (pos_ < s_.size() && s_[pos_] != c) {
        if (s_[pos_] == '\\') ++pos_;
        if (pos_ < s_.size()) v.text += s_[pos_++];
      }
      if (pos_ >= s_.size()) fail();
      ++pos_;
    } else if (c == '(' || c == '[') {
      v.kind = c == '(' ? Literal::kTuple : Literal::kList;
      ++pos_;
      parse_items(c == '(' ? ')' : ']', [&] { v.items.push_back(parse_value()); });
    } else if (c == '{') {
      v.kind = Literal::kDict;
      ++pos_;
      parse_items('}', [&] {
        Literal key = parse_value();
        if (key.kind != Literal::kString) fail();
        expect(':');
        v.entries.push_back({key.text, parse_value()});
      });
    } else if (s_.substr(pos_, 4) == "True" || s_.substr(pos_, 5) == "False") {
      v.kind = Literal::kBool;
      v.number = s_[pos_] == 'T';
      pos_ += v.number ? 4 : 5;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t start = pos_++;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      // A lone "-" or a number beyond 64 bits is a malformed header.
      long long n = 0;
      auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, n);
      if (ec != std::errc() || end != s_.data() + pos_) fail();
      v.number = n;
      while (pos_ < s_.size() && s_[pos_] == 'L') ++pos_;
    } else {
      fail();
    }
    return v;
  }

  static constexpr int kMaxDepth = 64;
  std::string_view s_;
  size_t pos_ = 0;
  int depth_ = 0;
};

char byte_order(std::string_view type) { return type.empty() ? '|' : type[0]; }

char kind_of(std::string_view type) {
  if (!type.empty() && std::strchr("<>|=", type[0])) type.remove_prefix(1);
  return type.empty() ? '\0' : type[0];
}

std::string repr_shape(const std::vector<size_t>& shape) {
  std::string out = "(";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(shape[i]);
  }
  if (shape.size() == 1) out += ",";
  return out + ")";
}

std::string repr_descr(const NpyArray& a) {
  if (a.fields.empty()) return "'" + a.type + "'";
  std::string out = "[";
  for (size_t i = 0; i < a.fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += "('" + a.fields[i].name + "', '" + a.fields[i].type + "')";
  }
  return out + "]";
}

void apply_descr(const Literal& descr, NpyArray& a) {
  if (descr.kind == Literal::kString) {
    a.type = descr.text;
    a.item_size = npy_type_size(a.type);
    return;
  }
  if (descr.kind != Literal::kList) throw NpyError("Unsupported array element type in header");
  size_t offset = 0;
  for (const Literal& f : descr.items) {
    if (f.kind != Literal::kTuple || f.items.size() != 2 || f.items[0].kind != Literal::kString ||
        f.items[1].kind != Literal::kString) {
      throw NpyError("Unsupported record field in header");
    }
    size_t width = npy_type_size(f.items[1].text);
    // Unnamed void fields are the padding NumPy writes for aligned records.
    if (!f.items[0].text.empty()) a.fields.push_back({f.items[0].text, f.items[1].text, offset});
    offset += width;
  }
  a.item_size = offset;
}

// Fortran-ordered elements rearranged into C order.
std::string to_c_order(const std::string& data, const std::vector<size_t>& shape, size_t item) {
  const size_t n = data.size() / std::max<size_t>(item, 1);
  std::string out(data.size(), '\0');
  std::vector<size_t> index(shape.size(), 0);
  for (size_t c = 0; c < n; ++c) {
    size_t f = 0, stride = 1;
    for (size_t k = 0; k < shape.size(); ++k) {
      f += index[k] * stride;
      stride *= shape[k];
    }
    std::memcpy(&out[c * item], &data[f * item], item);
    for (size_t k = shape.size(); k-- > 0;) {
      if (++index[k] < shape[k]) break;
      index[k] = 0;
    }
  }
  return out;
}

template <class T>
T load_element(const char* p, bool swap) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, p, sizeof(T));
  if (swap) std::reverse(bytes, bytes + sizeof(T));
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

template <class R>
R element_as(const NpyArray& a, size_t index, const NpyField* f) {
  if (index >= a.size()) {
    throw NpyError("index " + std::to_string(index) + " is out of bounds for axis 0 with size " +
                   std::to_string(a.size()));
  }
  const std::string& type = f ? f->type : a.type;
  if (type.empty()) throw NpyError("record elements have no single value");
  const char* p = a.data.data() + index * a.item_size + (f ? f->offset : 0);
  const bool swap = byte_order(type) == '>';
  const size_t width = npy_type_size(type);
  switch (kind_of(type)) {
    case 'b':
      return static_cast<R>(*p != 0);
    case 'i':
      switch (width) {
        case 1: return static_cast<R>(load_element<int8_t>(p, swap));
        case 2: return static_cast<R>(load_element<int16_t>(p, swap));
        case 4: return static_cast<R>(load_element<int32_t>(p, swap));
        case 8: return static_cast<R>(load_element<int64_t>(p, swap));
      }
      break;
    case 'u':
      switch (width) {
        case 1: return static_cast<R>(load_element<uint8_t>(p, swap));
        case 2: return static_cast<R>(load_element<uint16_t>(p, swap));
        case 4: return static_cast<R>(load_element<uint32_t>(p, swap));
        case 8: return static_cast<R>(load_element<uint64_t>(p, swap));
      }
      break;
    case 'f':
      if (width == 4) return static_cast<R>(load_element<float>(p, swap));
      if (width == 8) return static_cast<R>(load_element<double>(p, swap));
      break;
  }
  throw NpyError("unsupported numeric type " + type);
}

}  // namespace

size_t npy_type_size(std::string_view type) {
  const char kind = kind_of(type);
  if (kind == 'O') throw NpyError("Object arrays cannot be loaded when allow_pickle=False");
  std::string_view digits = type.substr(type.find(kind) + 1);
  digits = digits.substr(0, digits.find('['));
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      !std::strchr("biufcVSUMm", kind)) {
    throw NpyError("data type '" + std::string(type) + "' not understood");
  }
  // NumPy's element sizes are C ints: a longer width names no type.
  if (digits.size() > 9) throw NpyError("data type '" + std::string(type) + "' not understood");
  const size_t width = std::stoul(std::string(digits));
  return kind == 'U' ? width * 4 : width;
}

size_t NpyArray::size() const {
  return std::accumulate(shape.begin(), shape.end(), size_t{1}, std::multiplies<>());
}

const NpyField& NpyArray::field(std::string_view name) const {
  for (const NpyField& f : fields) {
    if (f.name == name) return f;
  }
  throw NpyError("no field of name " + std::string(name));
}

double NpyArray::number(size_t index, const NpyField* f) const { return element_as<double>(*this, index, f); }

long long NpyArray::integer(size_t index, const NpyField* f) const {
  return element_as<long long>(*this, index, f);
}

NpyArray npy_plain(std::string type, std::vector<size_t> shape, std::string data) {
  NpyArray a;
  a.item_size = npy_type_size(type);
  a.type = std::move(type);
  a.shape = std::move(shape);
  a.data = std::move(data);
  if (a.data.size() != a.size() * a.item_size) throw NpyError("array data does not fit its shape");
  return a;
}

std::string write_npy(const NpyArray& array) {
  std::string header = "{'descr': " + repr_descr(array) + ", 'fortran_order': False, 'shape': " +
                       repr_shape(array.shape) + ", }";
  if (!array.shape.empty()) {
    const size_t digits = std::to_string(array.shape[0]).size();
    header.append(kGrowthAxisDigits > digits ? kGrowthAxisDigits - digits : 0, ' ');
  }
  const size_t prefix = kMagic.size() + 2 + 2;  // magic, version, 16-bit header length
  const size_t padding = kAlign - (prefix + header.size() + 1) % kAlign;
  header.append(padding, ' ');
  header += '\n';
  if (header.size() > 0xffff) throw NpyError("array header too long");
  std::string out(kMagic);
  out += '\x01';
  out += '\x00';
  out += static_cast<char>(header.size() & 0xff);
  out += static_cast<char>(header.size() >> 8);
  out += header;
  out += array.data;
  return out;
}

NpyArray read_npy(std::string_view bytes) {
  if (bytes.empty()) throw NpyError("No data left in file");
  if (bytes.size() < kMagic.size() + 2 || bytes.substr(0, kMagic.size()) != kMagic) {
    throw NpyError("the magic string is not correct; expected b'\\x93NUMPY'");
  }
  const int major = static_cast<unsigned char>(bytes[6]);
  size_t length_width = major == 1 ? 2 : major == 2 || major == 3 ? 4 : 0;
  if (length_width == 0) throw NpyError("we only support format version (1,0), (2,0), and (3,0)");
  size_t start = kMagic.size() + 2;
  if (bytes.size() < start + length_width) throw NpyError("EOF: reading array header length");
  size_t header_length = 0;
  for (size_t i = 0; i < length_width; ++i) {
    header_length |= size_t(static_cast<unsigned char>(bytes[start + i])) << (8 * i);
  }
  start += length_width;
  if (bytes.size() - start < header_length) throw NpyError("EOF: reading array header");
  Literal header = HeaderParser(bytes.substr(start, header_length)).parse();
  if (header.kind != Literal::kDict) throw NpyError("Header is not a dictionary");
  const Literal *descr = nullptr, *fortran = nullptr, *shape = nullptr;
  for (const auto& [key, value] : header.entries) {
    if (key == "descr") descr = &value;
    if (key == "fortran_order") fortran = &value;
    if (key == "shape") shape = &value;
  }
  if (!descr || !fortran || !shape || header.entries.size() != 3 || fortran->kind != Literal::kBool ||
      shape->kind != Literal::kTuple) {
    throw NpyError("Header does not contain the correct keys");
  }
  NpyArray a;
  apply_descr(*descr, a);
  for (const Literal& axis : shape->items) {
    if (axis.kind != Literal::kInt || axis.number < 0) throw NpyError("shape is not valid");
    a.shape.push_back(static_cast<size_t>(axis.number));
  }
  const size_t want = a.size() * a.item_size;
  const std::string_view data = bytes.substr(start + header_length);
  if (data.size() < want) {
    throw NpyError("EOF: reading array data, expected " + std::to_string(want) + " bytes got " +
                   std::to_string(data.size()));
  }
  a.data.assign(data.substr(0, want));
  if (fortran->number && a.shape.size() > 1) a.data = to_c_order(a.data, a.shape, a.item_size);
  return a;
}

}  // namespace vexto::image
