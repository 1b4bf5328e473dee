// The file-type table against python3-filetype itself: system files of
// many kinds, every signature the package knows, and damaged copies.
#include "wordbase/services/file_type.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace py = pybind11;

namespace vexto::wordbase {
namespace {

// Asks the Python package and formats its answer as our_type does, so the two compare as plain
// strings. It needs a running interpreter, and passes bytes rather than str because the samples
// are not valid text.
std::string expected_type(py::module_& filetype, const std::string& body) {
  py::object kind = filetype.attr("guess")(py::bytes(body));
  if (kind.is_none()) return "none";
  return kind.attr("extension").cast<std::string>() + " " + kind.attr("mime").cast<std::string>();
}

std::string our_type(const std::string& body) {
  const FileType* t = guess_file_type(body);
  return t == nullptr ? "none" : std::string(t->extension) + " " + std::string(t->mime);
}

// Builds the bodies in stages; the damaged copies come last because they are made from everything
// gathered before them.
std::vector<std::string> samples() {
  std::vector<std::string> out;
  // Headers of every kind the package names, padded to the sizes its
  // checks need.
  const char* heads[] = {
      "\xFF\xD8\xFF\xE0", "\x89PNG\r\n\x1A\n", "GIF89a", "RIFF\0\0\0\0WEBPVP8 ", "II*\0\0\0\0\0CR", "II*\0\x08\0\0\0\0\0",
      "MM\0*\0\0\0\0\0\0", "BM", "II\xBC", "8BPS", "\0\0\1\0", "AC10", "gimp xcf v", "ID3", "\xFF\xFB", "\xFF\xF1",
      "MThd", "OggS", "fLaC", "RIFF\0\0\0\0WAVE", "#!AMR\n", "FORM\0\0\0\0AIFF", "RIFF\0\0\0\0AVI ",
      "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9", "FLV\x01", "\0\0\1\xBA", "\x1A\x45\xDF\xA3\x42\x82\x88matroska",
      "\x1A\x45\xDF\xA3\x42\x82\x84webm", "ftyp3gp", "wOFF\0\1\0\0", "wOF2OTTO", "\0\1\0\0\0", "OTTO\0",
      "PK\x03\x04", "ustar", "Rar!\x1A\x07\x01", "\x1F\x8B\x08", "BZh", "7z\xBC\xAF\x27\x1C", "%PDF-1.4",
      "\xEF\xBB\xBF%PDF", "MZ", "FWS", "{\\rtf", "NES\x1A", "Cr24", "MSCF", "%!PS", "\xFD" "7zXZ\0", "SQLite",
      "!<arch>\ndebian-binary", "!<arch>\n", "\x1F\x9D", "\x89LZO\0\r\n\x1A", "LZIP", "\x7F" "ELF", "\x04\x22\x4D\x18",
      "\x28\xB5\x2F\xFD", "\x50\x2A\x4D\x18\x02\0\0\0ab\x28\xB5\x2F\xFD", "\xCE\xB2\xCF\x81", "\xED\xAB\xEE\xDB",
      "\0asm\1\0\0\0", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1",
  };
  // Lengths are given by hand because many heads contain NUL bytes, where strlen would stop early:
  // the WEBP head is 16 bytes, not 4. Entry i belongs to heads[i], so both lists must be edited
  // together.
  const size_t lengths[] = {4, 8, 6, 16, 10, 10, 10, 2, 3, 4, 4, 4, 10, 3, 2, 2, 4, 4, 4, 12, 6, 12, 12, 10, 4, 4,
                            15, 11, 7, 8, 8, 5, 5, 4, 5, 7, 3, 3, 6, 8, 7, 2, 3, 5, 4, 4, 4, 4, 6, 6, 21, 8, 2, 8,
                            4, 4, 4, 4, 14, 4, 4, 8, 8};
  // Catches a differing count only; a swapped pair would still compile.
  static_assert(std::size(heads) == std::size(lengths));
  for (size_t i = 0; i < std::size(heads); ++i) {
    std::string head(heads[i], lengths[i]);
    // The paddings fall on both sides of the size limits in the table. The four ELF bytes fail
    // with 8 more and pass with 60, and the 3000 carries the OLE head past 2142.
    for (size_t pad : {0, 1, 8, 60, 600, 3000}) {
      std::string body = head + std::string(pad, '\0');
      // The tar signature sits at offset 257, so this head needs filler in front of it.
      if (head == "ustar") body = std::string(257, 'x') + head + std::string(pad, '\0');
      out.push_back(body);
    }
  }
  // ISO base media boxes with several brands.
  for (const char* major : {"isom", "mp42", "qt  ", "heic", "mif1", "avif", "M4V ", "M4A ", "jp2 "}) {
    for (const char* compatible : {"", "heic", "avif", "mp41"}) {
      std::string box = std::string("\0\0\0\x18", 4) + "ftyp" + major + std::string("\0\0\0\0", 4) + compatible;
      // Replaces the placeholder size with the real one: 16 without a compatible brand, 20 with
      // one. One byte is enough for boxes this small, and the padding added next stays outside the
      // box.
      box[3] = static_cast<char>(box.size());
      out.push_back(box + std::string(64, '\0'));
    }
  }
  // Zip-based documents.
  for (const char* member : {"word/document.xml", "xl/workbook.xml", "ppt/slide1.xml", "[Content_Types].xml",
                             "mimetypeapplication/vnd.oasis.opendocument.text", "mimetypeapplication/epub+zip"}) {
    // Four signature bytes and 26 NULs put the member name at offset 30, where the zip tests look
    // for it.
    std::string zip = std::string("PK\x03\x04", 4) + std::string(26, '\0') + member + std::string(40, '\0');
    if (std::string(member) == "[Content_Types].xml") {
      // Gives the walk over later members something to find: this signature lands at 30 + 19 + 40
      // = 89 and its name at 119, which makes the body an xlsx.
      zip += std::string("PK\x03\x04", 4) + std::string(26, '\0') + "xl/styles.xml";
    }
    out.push_back(zip + std::string(100, '\0'));
  }
  // Real files of this machine.
  size_t taken = 0;
  for (const char* root : {"/usr/share/doc", "/usr/share/pixmaps", "/usr/share/icons", "/usr/lib/python3/dist-packages/PIL",
                           "/usr/share/fonts", "/usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0"}) {
    std::error_code ec;
    // A missing directory sets ec instead of throwing, so its root is skipped. The cap of 1500
    // files is shared by all roots.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator() && taken < 1500; it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::string head(8192, '\0');
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      // A file shorter than 8192 bytes leaves the stream in a failed state, but gcount still tells
      // how much arrived.
      head.resize(static_cast<size_t>(in.gcount()));
      out.push_back(head);
      ++taken;
    }
  }
  // Damaged copies: a byte changed or the tail cut.
  std::mt19937 rng(63);
  // Fixed before the loop, which appends to out; testing out.size() instead would damage the
  // damaged copies without end.
  const size_t n = out.size();
  for (size_t i = 0; i < n; ++i) {
    std::string body = out[i];
    // An empty body would make both remainders below divide by zero.
    if (body.empty()) continue;
    // The XOR value runs from 1 to 255, never 0, so the chosen byte, one of the first 16, really
    // changes.
    body[rng() % std::min<size_t>(body.size(), 16)] ^= static_cast<char>(1 + rng() % 255);
    out.push_back(body);
    // Cuts the undamaged original to a length from 0 to size - 1, so the copy is always shorter.
    out.push_back(out[i].substr(0, rng() % out[i].size()));
  }
  out.push_back("");
  return out;
}

TEST(FileTypeTest, EqualsFiletypePackage) {
  // Declared first so that it is destroyed last, after the Python objects that depend on it.
  py::scoped_interpreter interpreter;
  py::module_ filetype = py::module_::import("filetype");
  int compared = 0;
  std::set<std::string> kinds;
  for (const std::string& body : samples()) {
    kinds.insert(expected_type(filetype, body));
    ASSERT_EQ(our_type(body), expected_type(filetype, body)) << "body of " << body.size() << " bytes: "
                                                              << py::repr(py::bytes(body.substr(0, 40))).cast<std::string>();
    ++compared;
  }
  // Holds even without system files: 63 heads with 6 paddings, 36 boxes and 6 zips make 420
  // bodies, and two damaged copies of each plus the empty body bring it to 1261.
  EXPECT_GT(compared, 1000);
  EXPECT_GE(kinds.size(), 60u);  // nearly every entry of the table is met
}

}  // namespace
}  // namespace vexto::wordbase
