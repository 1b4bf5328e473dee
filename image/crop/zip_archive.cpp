#include "image/crop/zip_archive.h"

#include <algorithm>

#include <zlib.h>

#include <cstdint>
#include <cstring>

namespace vexto::image {
namespace {

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr uint16_t kZip64Extra = 0x0001;
constexpr size_t kEndOfDirectorySize = 22;

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  uint64_t read(size_t offset, size_t width) const {
    if (offset > bytes_.size() || bytes_.size() - offset < width) throw ZipError("Truncated file header");
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint64_t(uint8_t(bytes_[offset + i])) << (8 * i);
    return value;
  }
  uint16_t u16(size_t offset) const { return static_cast<uint16_t>(read(offset, 2)); }
  uint32_t u32(size_t offset) const { return static_cast<uint32_t>(read(offset, 4)); }
  uint64_t u64(size_t offset) const { return read(offset, 8); }
  std::string_view slice(uint64_t offset, uint64_t length) const {
    if (offset > bytes_.size() || bytes_.size() - offset < length) throw ZipError("Truncated file data");
    return bytes_.substr(offset, length);
  }
  size_t size() const { return bytes_.size(); }

 private:
  std::string_view bytes_;
};

struct Directory {
  uint64_t entries = 0;
  uint64_t offset = 0;
};

Directory find_directory(const Reader& in) {
  if (in.size() < kEndOfDirectorySize) throw ZipError("File is not a zip file");
  // The end record sits before a comment of at most 65535 bytes.
  size_t lowest = in.size() > kEndOfDirectorySize + 0xffff ? in.size() - kEndOfDirectorySize - 0xffff : 0;
  for (size_t pos = in.size() - kEndOfDirectorySize + 1; pos-- > lowest;) {
    if (in.u32(pos) != kEndOfDirectory) continue;
    Directory dir{in.u16(pos + 10), in.u32(pos + 16)};
    if ((dir.entries == 0xffff || dir.offset == 0xffffffff) && pos >= 20 && in.u32(pos - 20) == kZip64Locator) {
      uint64_t record = in.u64(pos - 20 + 8);
      if (in.u32(record) != kZip64EndOfDirectory) throw ZipError("Corrupt ZIP64 end of central directory");
      dir.entries = in.u64(record + 32);
      dir.offset = in.u64(record + 48);
    }
    return dir;
  }
  throw ZipError("File is not a zip file");
}

std::string inflate_member(std::string_view data, uint64_t expected_size, const std::string& name) {
  // The declared size is only the archive's claim: the output grows with
  // what actually inflates, so a few bytes cannot demand a huge buffer.
  std::string out;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw ZipError("Cannot start decompression");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), UINT32_MAX));
  int rc = Z_OK;
  while (rc == Z_OK) {
    char chunk[64 * 1024];
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    size_t produced = sizeof chunk - z.avail_out;
    if (out.size() + produced > expected_size) break;
    out.append(chunk, produced);
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END || out.size() != expected_size) {
    throw ZipError("Error -3 while decompressing data of '" + name + "'");
  }
  return out;
}

void put(std::string& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

std::vector<ZipMember> read_zip(std::string_view bytes) {
  Reader in(bytes);
  Directory dir = find_directory(in);
  std::vector<ZipMember> members;
  uint64_t pos = dir.offset;
  for (uint64_t i = 0; i < dir.entries; ++i) {
    if (in.u32(pos) != kCentralHeader) throw ZipError("Bad magic number for central directory");
    uint16_t flags = in.u16(pos + 8);
    uint16_t method = in.u16(pos + 10);
    uint32_t crc = in.u32(pos + 16);
    uint64_t compressed = in.u32(pos + 20);
    uint64_t size = in.u32(pos + 24);
    uint16_t name_length = in.u16(pos + 28);
    uint16_t extra_length = in.u16(pos + 30);
    uint16_t comment_length = in.u16(pos + 32);
    uint64_t local = in.u32(pos + 42);
    std::string name(in.slice(pos + 46, name_length));
    // ZIP64 values replace, in this order, the fields that hold all ones.
    for (uint64_t e = pos + 46 + name_length; e + 4 <= pos + 46 + name_length + extra_length;) {
      uint16_t id = in.u16(e);
      uint16_t length = in.u16(e + 2);
      if (id == kZip64Extra) {
        uint64_t field = e + 4;
        for (uint64_t* value : {&size, &compressed, &local}) {
          if (*value == 0xffffffff && field + 8 <= e + 4 + length) {
            *value = in.u64(field);
            field += 8;
          }
        }
      }
      e += 4 + length;
    }
    if (flags & 0x1) throw ZipError("File '" + name + "' is encrypted");
    if (in.u32(local) != kLocalHeader) throw ZipError("Bad magic number for file header");
    uint64_t start = local + 30 + in.u16(local + 26) + in.u16(local + 28);
    std::string_view data = in.slice(start, compressed);
    std::string content;
    if (method == 0) {
      if (compressed != size) throw ZipError("Bad size for stored file '" + name + "'");
      content.assign(data);
    } else if (method == Z_DEFLATED) {
      content = inflate_member(data, size, name);
    } else {
      throw ZipError("That compression method is not supported");
    }
    uLong actual = crc32(0L, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    if (actual != crc) throw ZipError("Bad CRC-32 for file '" + name + "'");
    members.emplace_back(std::move(name), std::move(content));
    pos += 46 + name_length + extra_length + comment_length;
  }
  return members;
}

std::string write_zip(const std::vector<ZipMember>& members) {
  constexpr uint16_t kVersion = 20;
  constexpr uint16_t kDosDate = (1 << 5) | 1;  // 1980-01-01, the archive format's earliest date
  std::string out, directory;
  for (const auto& [name, content] : members) {
    if (content.size() >= 0xffffffffu) throw ZipError("member too large: " + name);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    uLongf bound = compressBound(static_cast<uLong>(content.size()));
    std::string packed(bound + 16, '\0');
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw ZipError("Cannot start compression");
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    int rc = deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw ZipError("Error while compressing " + name);

    const uint64_t offset = out.size();
    put(out, kLocalHeader, 4);
    put(out, kVersion, 2);
    put(out, 0, 2);  // flags
    put(out, Z_DEFLATED, 2);
    put(out, 0, 2);  // time
    put(out, kDosDate, 2);
    put(out, crc, 4);
    put(out, packed.size(), 4);
    put(out, content.size(), 4);
    put(out, name.size(), 2);
    put(out, 0, 2);  // extra
    out += name;
    out += packed;

    put(directory, kCentralHeader, 4);
    put(directory, (3 << 8) | kVersion, 2);  // made on Unix
    put(directory, kVersion, 2);
    put(directory, 0, 2);
    put(directory, Z_DEFLATED, 2);
    put(directory, 0, 2);
    put(directory, kDosDate, 2);
    put(directory, crc, 4);
    put(directory, packed.size(), 4);
    put(directory, content.size(), 4);
    put(directory, name.size(), 2);
    put(directory, 0, 2);  // extra
    put(directory, 0, 2);  // comment
    put(directory, 0, 2);  // disk
    put(directory, 0, 2);  // internal attributes
    put(directory, uint64_t(0600) << 16, 4);
    put(directory, offset, 4);
    directory += name;
  }
  const uint64_t directory_offset = out.size();
  out += directory;
  put(out, kEndOfDirectory, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, members.size(), 2);
  put(out, members.size(), 2);
  put(out, directory.size(), 4);
  put(out, directory_offset, 4);
  put(out, 0, 2);
  return out;
}

}  // namespace vexto::image
