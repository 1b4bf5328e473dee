/*
 * Tells a body's file type from its leading bytes by trying a fixed table of signature tests in
 * order. guess_file_type cuts the body to a head, passes it to each entry's match function and
 * returns the address of the first accepting entry's type. Order therefore carries meaning: apng
 * stands before png, docx and epub before zip, and deb before ar, because the later test of each
 * pair accepts the same bytes. The tests rest on small bounds-checked readers, with shared parsers
 * for ISO media boxes, zip members and OLE files. No state is kept between calls, and the slices
 * they work on point into the caller's buffer.
 */
#include "wordbase/services/file_type.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vexto::wordbase {
namespace {

using Bytes = std::string_view;

// The cast matters because char may be signed: without it a byte such as 0xB5 would read as
// negative and fail its comparisons. There is no bounds check, so callers test the size first.
uint8_t at(Bytes b, size_t i) { return static_cast<uint8_t>(b[i]); }

// The bytes at `offset` are `expected` (a slice compare: too short fails).
bool has(Bytes b, size_t offset, Bytes expected) {
  // The size test must come first, since substr throws when offset lies past the end.
  return b.size() >= offset + expected.size() && b.substr(offset, expected.size()) == expected;
}
// Takes the signature as byte values, which suits those containing 0x00: a plain string literal
// turned into a view would end at its first NUL.
bool has(Bytes b, size_t offset, std::initializer_list<uint8_t> expected) {
  if (b.size() < offset + expected.size()) return false;
  size_t i = offset;
  for (uint8_t e : expected) {
    if (at(b, i++) != e) return false;
  }
  return true;
}
// Slice [begin, end) holds `needle` (a bytes `in` test on a clipped slice).
bool slice_contains(Bytes b, size_t begin, size_t end, Bytes needle) {
  // Past the end the slice is empty, and an empty slice holds only an empty needle. Returning here
  // also keeps substr from throwing.
  if (begin >= b.size()) return needle.empty();
  return b.substr(begin, std::min(end, b.size()) - begin).find(needle) != Bytes::npos;
}

// Reads up to four bytes and stops quietly at the end of input, so a truncated field gives the
// value of the bytes present: 01 02 alone yields 0x0102, or 258. An offset past the end yields 0.
uint32_t big_endian(Bytes b, size_t offset) {
  uint32_t v = 0;
  for (size_t i = offset; i < offset + 4 && i < b.size(); ++i) v = (v << 8) | at(b, i);
  return v;
}

// ISO base media files: size of the ftyp box, major brand, compatible brands.
struct Ftyp {
  // Stays false unless a whole ftyp box was read; callers check it before trusting the brands.
  bool valid = false;
  // The brands are views into the parsed buffer, so an Ftyp must not outlive it.
  Bytes major;
  std::vector<Bytes> compatible;
  bool has_compatible(Bytes brand) const {
    for (Bytes c : compatible) {
      if (c == brand) return true;
    }
    return false;
  }
};

Ftyp ftyp(Bytes b) {
  Ftyp f;
  // Sixteen bytes cover the box size, the word ftyp, the major brand and the four bytes at 12,
  // which are skipped.
  if (b.size() < 16 || b.substr(4, 4) != "ftyp") return f;
  const uint32_t length = big_endian(b, 0);
  // The box has to fit in the bytes given, which also keeps each substr below within range.
  if (b.size() < length) return f;
  f.valid = true;
  f.major = b.substr(8, 4);
  // Compatible brands fill the rest of the box, four bytes each. A length of 24 gives two, at 16
  // and 20; a length of 16 or less gives none.
  for (size_t i = 16; i < length; i += 4) f.compatible.push_back(b.substr(i, 4));
  return f;
}

// A major brand of mif1 or msf1 names only the general container, so the compatible list decides.
// With major mif1 and compatible avif, the heic entry declines and the avif entry accepts.
bool heif_brand(Bytes b, Bytes brand) {
  Ftyp f = ftyp(b);
  if (!f.valid) return false;
  if (f.major == brand) return true;
  return (f.major == "mif1" || f.major == "msf1") && f.has_compatible(brand);
}

// Accepts both byte orders, II with a little-endian 42 and MM with a big-endian one. The tif and
// cr2 entries share this and are split by the letters CR at offset 8.
bool tiff_header(Bytes b) {
  return has(b, 0, {0x49, 0x49, 0x2A, 0x00}) || has(b, 0, {0x4D, 0x4D, 0x00, 0x2A});
}

// Walks the PNG chunks after the eight-byte signature, looking for acTL ahead of the image data. A
// still image returns false here and is picked up by the png entry that follows.
bool apng(Bytes b) {
  if (!(b.size() > 8 && has(b, 0, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}))) return false;
  for (size_t i = 8; b.size() > i;) {
    // Held in 64 bits so that adding a length near 0xFFFFFFFF to the offset cannot wrap and send
    // the walk backwards.
    uint64_t length = big_endian(b, i);
    i += 4;
    // The length field may have been the last thing in the input; the empty chunk then matches no
    // name and the loop ends.
    Bytes chunk = i < b.size() ? b.substr(i, 4) : Bytes();
    i += 4;
    if (chunk == "IDAT" || chunk == "IEND") return false;
    if (chunk == "acTL") return true;
    // Skips the data and the four-byte checksum. A 13-byte IHDR starting at 8 has its data at 16,
    // so the next chunk starts at 16 + 13 + 4 = 33.
    i += length + 4;
  }
  return false;
}

constexpr Bytes kZipSignature{"PK\x03\x04", 4};

// Offset of the zip signature in [start, start + range), or -1.
long zip_signature(Bytes b, size_t start, size_t range) {
  size_t end = std::min(start + range, b.size());
  if (start >= end) return -1;
  // Cutting at end makes the whole signature lie inside the range, while searching from start
  // keeps the result an offset into b itself.
  size_t at = b.substr(0, end).find(kZipSignature, start);
  return at == Bytes::npos ? -1 : static_cast<long>(at);
}

// Office Open XML: the kind a zip member's name starts with at `offset`.
enum class OfficeKind { kNone, kWord, kPowerPoint, kExcel };
// An offset near or past the end is allowed: the prefix tests fail there and the result is kNone.
OfficeKind office_member(Bytes b, size_t offset) {
  if (has(b, offset, "word/")) return OfficeKind::kWord;
  if (has(b, offset, "ppt/")) return OfficeKind::kPowerPoint;
  if (has(b, offset, "xl/")) return OfficeKind::kExcel;
  return OfficeKind::kNone;
}

// Looks at the names of the leading zip members. A name begins 30 (0x1E) bytes after its header's
// signature, so the first is tested at 0x1E and later ones at idx + 30.
bool office_open_xml(Bytes b, OfficeKind kind) {
  if (zip_signature(b, 0, 6000) != 0) return false;
  // A member of another kind does not settle it: the search goes on.
  if (office_member(b, 0x1E) == kind) return true;
  // When the first member is not of the wanted kind, it must be one of the usual package parts for
  // the search to continue; other zips stop here.
  if (!has(b, 0x1E, "[Content_Types].xml") && !has(b, 0x1E, "_rels/.rels") && !has(b, 0x1E, "docProps")) return false;
  long idx = 0;
  // Tries up to four further signatures, each searched for within 6000 bytes and starting 4 past
  // the previous one, so the same signature is not found twice. If a second member starts at 89,
  // its name is tested at 119.
  for (int i = 0; i < 4; ++i) {
    idx = zip_signature(b, static_cast<size_t>(idx + 4), 6000);
    if (idx == -1) return false;
    if (office_member(b, static_cast<size_t>(idx + 30)) == kind) return true;
  }
  return false;
}

// Expects the first member to be named mimetype, with its content directly after the eight-letter
// name, at 0x1E + 8 = 0x26. Only a prefix is compared, so a longer type that begins with mime
// matches too.
bool open_document(Bytes b, Bytes mime) {
  return zip_signature(b, 0, 6000) == 0 && has(b, 0x1E, "mimetype") && has(b, 0x26, mime);
}

// Shared start of the doc, xls and ppt entries, which then tell themselves apart by the bytes at
// 512 and by markers further in.
constexpr Bytes kOle{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

// Accepts a frame signature whose first byte is 0x22 to 0x28, or steps over skippable frames until
// one is found. Skippable frames with nothing after them do not match.
bool zstd(Bytes b) {
  if (b.size() > 3 && at(b, 0) >= 0x22 && at(b, 0) <= 0x28 && at(b, 1) == 0xB5 && at(b, 2) == 0x2F && at(b, 3) == 0xFD) {
    return true;
  }
  if (b.size() < 8) return false;
  auto little = [&](size_t o) {
    return static_cast<uint32_t>(at(b, o)) | static_cast<uint32_t>(at(b, o + 1)) << 8 |
           static_cast<uint32_t>(at(b, o + 2)) << 16 | static_cast<uint32_t>(at(b, o + 3)) << 24;
  };
  // The mask drops the low four bits, so all sixteen values from 0x184D2A50 to 0x184D2A5F count as
  // skippable.
  if ((little(0) & 0xFFFFFFF0u) != 0x184D2A50u) return false;
  // Widened to 64 bits so that 8 + skip cannot overflow in the size test below.
  uint64_t skip = little(4);
  if (b.size() < 8 + skip) return false;
  // With a skip of 2 the next frame is tested at offset 10. Each call drops at least 8 bytes,
  // which bounds the recursion on a head of 8192 bytes to about a thousand levels.
  return zstd(b.substr(8 + skip));
}

// Pairs a type with its test. The tests are plain function pointers, so the lambdas in the table
// must stay without captures.
struct Entry {
  FileType type;
  bool (*match)(Bytes);
};

// In the package's order: images, audio, video, fonts, documents,
// archives, applications.
const Entry kTable[] = {
    {{"dwg", "image/vnd.dwg"}, [](Bytes b) { return has(b, 0, {0x41, 0x43, 0x31, 0x30}); }},
    {{"xcf", "image/x-xcf"}, [](Bytes b) { return has(b, 0, "gimp xcf v"); }},
    {{"jpg", "image/jpeg"}, [](Bytes b) { return has(b, 0, {0xFF, 0xD8, 0xFF}); }},
    {{"jpx", "image/jpx"},
     [](Bytes b) { return b.size() > 50 && has(b, 0, {0x00, 0x00, 0x00, 0x0C}) && has(b, 16, "ftypjp2 "); }},
    {{"apng", "image/apng"}, apng},
    {{"png", "image/png"}, [](Bytes b) { return has(b, 0, {0x89, 0x50, 0x4E, 0x47}); }},
    {{"gif", "image/gif"}, [](Bytes b) { return has(b, 0, {0x47, 0x49, 0x46}); }},
    {{"webp", "image/webp"}, [](Bytes b) { return b.size() > 13 && has(b, 0, "RIFF") && has(b, 8, "WEBPVP"); }},
    {{"tif", "image/tiff"}, [](Bytes b) { return b.size() > 9 && tiff_header(b) && !has(b, 8, "CR"); }},
    {{"cr2", "image/x-canon-cr2"}, [](Bytes b) { return b.size() > 9 && tiff_header(b) && has(b, 8, "CR"); }},
    {{"bmp", "image/bmp"}, [](Bytes b) { return has(b, 0, "BM"); }},
    {{"jxr", "image/vnd.ms-photo"}, [](Bytes b) { return has(b, 0, {0x49, 0x49, 0xBC}); }},
    {{"psd", "image/vnd.adobe.photoshop"}, [](Bytes b) { return has(b, 0, "8BPS"); }},
    {{"ico", "image/x-icon"}, [](Bytes b) { return has(b, 0, {0x00, 0x00, 0x01, 0x00}); }},
    {{"heic", "image/heic"}, [](Bytes b) { return heif_brand(b, "heic"); }},
    {{"dcm", "application/dicom"}, [](Bytes b) { return b.size() > 132 && has(b, 128, "DICM"); }},
    {{"avif", "image/avif"}, [](Bytes b) { return heif_brand(b, "avif"); }},

    {{"aac", "audio/aac"}, [](Bytes b) { return has(b, 0, {0xFF, 0xF1}) || has(b, 0, {0xFF, 0xF9}); }},
    {{"midi", "audio/midi"}, [](Bytes b) { return has(b, 0, "MThd"); }},
    {{"mp3", "audio/mpeg"},
     [](Bytes b) {
       return b.size() > 2 && (has(b, 0, "ID3") || has(b, 0, {0xFF, 0xF2}) || has(b, 0, {0xFF, 0xF3}) ||
                               has(b, 0, {0xFF, 0xFB}));
     }},
    {{"m4a", "audio/mp4"}, [](Bytes b) { return b.size() > 10 && (has(b, 4, "ftypM4A") || has(b, 0, "M4A ")); }},
    {{"ogg", "audio/ogg"}, [](Bytes b) { return has(b, 0, "OggS"); }},
    {{"flac", "audio/x-flac"}, [](Bytes b) { return has(b, 0, "fLaC"); }},
    {{"wav", "audio/x-wav"}, [](Bytes b) { return b.size() > 11 && has(b, 0, "RIFF") && has(b, 8, "WAVE"); }},
    {{"amr", "audio/amr"}, [](Bytes b) { return b.size() > 11 && has(b, 0, "#!AMR\n"); }},
    {{"aiff", "audio/x-aiff"}, [](Bytes b) { return b.size() > 11 && has(b, 0, "FORM") && has(b, 8, "AIFF"); }},

    {{"3gp", "video/3gpp"}, [](Bytes b) { return has(b, 0, "ftyp3gp"); }},
    {{"mp4", "video/mp4"},
     [](Bytes b) {
       Ftyp f = ftyp(b);
       if (!f.valid) return false;
       // One of these brands in the compatible list is enough, whatever the major brand. As this
       // entry precedes mov, a box with major "qt  " and compatible mp41 is reported as mp4.
       for (Bytes brand : {Bytes("mp41"), Bytes("mp42"), Bytes("isom")}) {
         if (f.has_compatible(brand)) return true;
       }
       return f.major == "mp41" || f.major == "mp42" || f.major == "isom";
     }},
    {{"m4v", "video/x-m4v"},
     [](Bytes b) { return b.size() > 10 && has(b, 0, {0x00, 0x00, 0x00, 0x1C}) && has(b, 4, "ftypM4V"); }},
    {{"mkv", "video/x-matroska"},
     [](Bytes b) {
       // The webm entry starts with the same four bytes, so the name, searched for across the
       // whole head, separates the two. The length 11 is three bytes plus the eight letters.
       return has(b, 0, {0x1A, 0x45, 0xDF, 0xA3}) && b.find(Bytes("\x42\x82\x88matroska", 11)) != Bytes::npos;
     }},
    {{"mov", "video/quicktime"},
     [](Bytes b) {
       Ftyp f = ftyp(b);
       return f.valid && f.major == "qt  ";
     }},
    {{"avi", "video/x-msvideo"}, [](Bytes b) { return b.size() > 11 && has(b, 0, "RIFF") && has(b, 8, "AVI "); }},
    {{"wmv", "video/x-ms-wmv"},
     [](Bytes b) { return has(b, 0, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9}); }},
    {{"mpg", "video/mpeg"},
     [](Bytes b) { return b.size() > 3 && has(b, 0, {0x00, 0x00, 0x01}) && at(b, 3) >= 0xB0 && at(b, 3) <= 0xBF; }},
    {{"webm", "video/webm"},
     [](Bytes b) { return has(b, 0, {0x1A, 0x45, 0xDF, 0xA3}) && b.find(Bytes("\x42\x82\x84webm", 7)) != Bytes::npos; }},
    {{"flv", "video/x-flv"}, [](Bytes b) { return has(b, 0, {0x46, 0x4C, 0x56, 0x01}); }},

    {{"woff", "application/font-woff"},
     [](Bytes b) {
       return has(b, 0, "wOFF") && (has(b, 4, {0x00, 0x01, 0x00, 0x00}) || has(b, 4, "OTTO") || has(b, 4, "true"));
     }},
    {{"woff2", "application/font-woff"},
     [](Bytes b) {
       return has(b, 0, "wOF2") && (has(b, 4, {0x00, 0x01, 0x00, 0x00}) || has(b, 4, "OTTO") || has(b, 4, "true"));
     }},
    {{"ttf", "application/font-sfnt"}, [](Bytes b) { return has(b, 0, {0x00, 0x01, 0x00, 0x00, 0x00}); }},
    {{"otf", "application/font-sfnt"}, [](Bytes b) { return has(b, 0, {0x4F, 0x54, 0x54, 0x4F, 0x00}); }},

    {{"doc", "application/msword"},
     [](Bytes b) {
       if (!(b.size() > 515 && has(b, 0, kOle))) return false;
       if (has(b, 512, {0xEC, 0xA5, 0xC1, 0x00})) return true;
       // The literal starts with a NUL, so the length 39 must be spelled out; otherwise the view
       // would be empty and found in every slice.
       static constexpr Bytes kWord{"\x00\x0A\x00\x00\x00MSWordDoc\x00\x10\x00\x00\x00Word.Document.8\x00\xF4\x39\xB2q", 39};
       // The size test keeps the 67-byte window unclipped. The marker must fit inside it, so it
       // can start from 2075 to 2103.
       return b.size() > 2142 && slice_contains(b, 2075, 2142, kWord);
     }},
    {{"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
     [](Bytes b) { return office_open_xml(b, OfficeKind::kWord); }},
    {{"odt", "application/vnd.oasis.opendocument.text"},
     [](Bytes b) { return open_document(b, "application/vnd.oasis.opendocument.text"); }},
    {{"xls", "application/vnd.ms-excel"},
     [](Bytes b) {
       if (!(b.size() > 520 && has(b, 0, kOle))) return false;
       // Reading offset 518 directly is covered by the size test above.
       if (has(b, 512, {0xFD, 0xFF, 0xFF, 0xFF}) && (at(b, 518) == 0x00 || at(b, 518) == 0x02)) return true;
       if (has(b, 512, {0x09, 0x08, 0x10, 0x00, 0x00, 0x06, 0x05, 0x00})) return true;
       // The literal is split before Calc because C and a are hex digits and would otherwise be
       // absorbed into the preceding escape.
       static constexpr Bytes kCalc{"\xE2\x00\x00\x00\x5C\x00\x70\x00\x04\x00\x00" "Calc", 15};
       return b.size() > 2095 && slice_contains(b, 1568, 2095, kCalc);
     }},
    {{"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
     [](Bytes b) { return office_open_xml(b, OfficeKind::kExcel); }},
    {{"ods", "application/vnd.oasis.opendocument.spreadsheet"},
     [](Bytes b) { return open_document(b, "application/vnd.oasis.opendocument.spreadsheet"); }},
    {{"ppt", "application/vnd.ms-powerpoint"},
     [](Bytes b) {
       if (!(b.size() > 524 && has(b, 0, kOle))) return false;
       if (has(b, 512, {0xA0, 0x46, 0x1D, 0xF0}) || has(b, 512, {0x00, 0x6E, 0x1E, 0xF0}) ||
           has(b, 512, {0x0F, 0x00, 0xE8, 0x03})) {
         return true;
       }
       // The xls entry begins with the same four bytes and comes earlier, so a file with 0x00 or
       // 0x02 at 518 has already been taken as xls.
       if (has(b, 512, {0xFD, 0xFF, 0xFF, 0xFF}) && has(b, 522, {0x00, 0x00})) return true;
       static constexpr Bytes kPowerPoint{"\x00\xB9\x29\xE8\x11\x00\x00\x00MS PowerPoint 97", 24};
       // Unlike the doc and xls markers, this one has a fixed place: 24 bytes from 2072, ending at
       // 2096.
       return b.size() > 2096 && has(b, 2072, kPowerPoint);
     }},
    {{"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
     [](Bytes b) { return office_open_xml(b, OfficeKind::kPowerPoint); }},
    {{"odp", "application/vnd.oasis.opendocument.presentation"},
     [](Bytes b) { return open_document(b, "application/vnd.oasis.opendocument.presentation"); }},

    {{"br", "application/x-brotli"}, [](Bytes b) { return has(b, 0, {0xCE, 0xB2, 0xCF, 0x81}); }},
    {{"rpm", "application/x-rpm"}, [](Bytes b) { return has(b, 0, {0xED, 0xAB, 0xEE, 0xDB}); }},
    // (The package's second DICOM entry compares three bytes with four and
    // never matches; the image entry above decides.)
    {{"epub", "application/epub+zip"},
     [](Bytes b) { return b.size() > 57 && has(b, 0, {0x50, 0x4B, 0x03, 0x04}) && has(b, 30, "mimetypeapplication/epub+zip"); }},
    {{"zip", "application/zip"},
     [](Bytes b) {
       // The third and fourth bytes are tested separately. Zip-based documents recognised by
       // earlier entries never get this far.
       return b.size() > 3 && at(b, 0) == 0x50 && at(b, 1) == 0x4B && (at(b, 2) == 0x3 || at(b, 2) == 0x5 || at(b, 2) == 0x7) &&
              (at(b, 3) == 0x4 || at(b, 3) == 0x6 || at(b, 3) == 0x8);
     }},
    {{"tar", "application/x-tar"}, [](Bytes b) { return b.size() > 261 && has(b, 257, "ustar"); }},
    {{"rar", "application/x-rar-compressed"},
     [](Bytes b) { return b.size() > 6 && has(b, 0, {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07}) && at(b, 6) <= 0x1; }},
    {{"gz", "application/gzip"}, [](Bytes b) { return has(b, 0, {0x1F, 0x8B, 0x08}); }},
    {{"bz2", "application/x-bzip2"}, [](Bytes b) { return has(b, 0, "BZh"); }},
    {{"7z", "application/x-7z-compressed"}, [](Bytes b) { return has(b, 0, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}); }},
    {{"pdf", "application/pdf"},
     [](Bytes b) {
       // Steps over a UTF-8 byte order mark. b is the lambda's own copy of the view, so the
       // caller's view is unaffected.
       if (b.size() > 3 && has(b, 0, {0xEF, 0xBB, 0xBF})) b = b.substr(3);
       return has(b, 0, "%PDF");
     }},
    {{"exe", "application/x-msdownload"}, [](Bytes b) { return has(b, 0, "MZ"); }},
    {{"swf", "application/x-shockwave-flash"},
     [](Bytes b) { return b.size() > 2 && (at(b, 0) == 0x43 || at(b, 0) == 0x46) && has(b, 1, "WS"); }},
    {{"rtf", "application/rtf"}, [](Bytes b) { return has(b, 0, "{\\rtf"); }},
    {{"nes", "application/x-nintendo-nes-rom"}, [](Bytes b) { return has(b, 0, {0x4E, 0x45, 0x53, 0x1A}); }},
    {{"crx", "application/x-google-chrome-extension"}, [](Bytes b) { return has(b, 0, "Cr24"); }},
    {{"cab", "application/vnd.ms-cab-compressed"}, [](Bytes b) { return has(b, 0, "MSCF") || has(b, 0, "ISc("); }},
    {{"eot", "application/octet-stream"},
     [](Bytes b) {
       return b.size() > 35 && has(b, 34, "LP") &&
              (has(b, 8, {0x02, 0x00, 0x01}) || has(b, 8, {0x01, 0x00, 0x00}) || has(b, 8, {0x02, 0x00, 0x02}));
     }},
    {{"ps", "application/postscript"}, [](Bytes b) { return has(b, 0, "%!"); }},
    {{"xz", "application/x-xz"}, [](Bytes b) { return has(b, 0, {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00}); }},
    {{"sqlite", "application/x-sqlite3"}, [](Bytes b) { return has(b, 0, "SQLi"); }},
    {{"deb", "application/x-deb"}, [](Bytes b) { return has(b, 0, "!<arch>\ndebian-binary"); }},
    {{"ar", "application/x-unix-archive"}, [](Bytes b) { return has(b, 0, "!<arch>"); }},
    {{"Z", "application/x-compress"}, [](Bytes b) { return has(b, 0, {0x1F, 0xA0}) || has(b, 0, {0x1F, 0x9D}); }},
    {{"lzo", "application/x-lzop"}, [](Bytes b) { return has(b, 0, {0x89, 0x4C, 0x5A, 0x4F, 0x00, 0x0D, 0x0A, 0x1A}); }},
    {{"lz", "application/x-lzip"}, [](Bytes b) { return has(b, 0, "LZIP"); }},
    {{"elf", "application/x-executable"}, [](Bytes b) { return b.size() > 52 && has(b, 0, {0x7F, 0x45, 0x4C, 0x46}); }},
    {{"lz4", "application/x-lz4"}, [](Bytes b) { return has(b, 0, {0x04, 0x22, 0x4D, 0x18}); }},
    {{"zst", "application/zstd"}, zstd},

    {{"wasm", "application/wasm"}, [](Bytes b) { return has(b, 0, {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00}); }},
};

}  // namespace

// The result points into the static table: it stays valid for the whole run and must not be freed.
const FileType* guess_file_type(std::string_view body) {
  // The limit bounds the work and also shapes results: an ftyp box declared longer than 8192 bytes
  // is not recognised.
  Bytes head = body.substr(0, std::min<size_t>(body.size(), 8192));
  for (const Entry& e : kTable) {
    if (e.match(head)) return &e.type;
  }
  return nullptr;
}

}  // namespace vexto::wordbase
