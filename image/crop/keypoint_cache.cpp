/*
 * Stores an image's keypoints and descriptors in an .npz archive beside the image and reads them
 * back. Encoding packs keypoints into fixed records and writes five arrays into a zip; decoding
 * reverses this, looking fields up by name. Absent values are stored as placeholders, an empty
 * array for descriptors and -1 for the image size, which decoding turns back into unset optionals.
 * Loading and saving wrap the storage calls and report failures to the sink, so a bad cache does
 * not stop the caller. The last two functions convert descriptors to and from cv::Mat.
 */
#include "image/crop/keypoint_cache.h"

#include <cstring>
#include <map>

#include "core/host_signals.h"
#include "image/crop/zip_archive.h"
#include "image/typecheck/host_calls.h"
#include "storage/storage.h"

namespace vexto::image {
namespace {

// Seven 4-byte fields without padding, the last at offset 24, make a 28-byte record.
// keypoint_records copies its values in this same order, so the two must change together.
const std::vector<NpyField>& record_fields() {
  static const std::vector<NpyField> fields = {
      {"x", "<f4", 0},         {"y", "<f4", 4},       {"size", "<f4", 8},      {"angle", "<f4", 12},
      {"response", "<f4", 16}, {"octave", "<i4", 20}, {"class_id", "<i4", 24},
  };
  return fields;
}

// Copies the elements in the host's byte order; callers label them "<f8" or "<i4", which assumes a
// little-endian host.
template <class T>
std::string bytes_of(const std::vector<T>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

struct DepthType {
  int depth;
  const char* type;
};
constexpr DepthType kDepthTypes[] = {
    {CV_8U, "|u1"}, {CV_8S, "|i1"}, {CV_16U, "<u2"}, {CV_16S, "<i2"},
    {CV_32S, "<i4"}, {CV_32F, "<f4"}, {CV_64F, "<f8"},
};

// "<f4" and "=f4" both become "f4", while ">f4" stays as it is.
std::string without_byte_order(const std::string& type) {
  return !type.empty() && (type[0] == '<' || type[0] == '|' || type[0] == '=') ? type.substr(1) : type;
}

const std::string& member(const std::map<std::string, std::string>& members, const std::string& key) {
  // An .npz archive keeps the array `kp` under the member name "kp.npy".
  auto it = members.find(key + ".npy");
  if (it == members.end()) throw NpyError("'" + key + " is not a file in the archive'");
  return it->second;
}

}  // namespace

std::string keypoint_cache_path(const std::string& image_path) { return image_path + ".npz"; }

NpyArray keypoint_records(const std::vector<cv::KeyPoint>& keypoints) {
  NpyArray a;
  a.fields = record_fields();
  a.item_size = kKeypointRecordSize;
  a.shape = {keypoints.size()};
  a.data.resize(keypoints.size() * kKeypointRecordSize);
  char* p = a.data.data();
  for (const cv::KeyPoint& k : keypoints) {
    const float floats[5] = {k.pt.x, k.pt.y, k.size, k.angle, k.response};
    const int32_t ints[2] = {k.octave, k.class_id};
    // The five floats fill bytes 0 to 19 and the two integers bytes 20 to 27, matching the field
    // offsets.
    std::memcpy(p, floats, sizeof floats);
    std::memcpy(p + sizeof floats, ints, sizeof ints);
    p += kKeypointRecordSize;
  }
  return a;
}

std::string encode_keypoint_cache(const NpyArray& records, const std::optional<NpyArray>& descriptors, double area,
                                  const std::optional<NpyArray>& img_size, int32_t max_size) {
  // An 'O' in the type marks Python objects, whose bytes would be mere pointers. The type is
  // consulted only for arrays without fields.
  if (descriptors && descriptors->fields.empty() && descriptors->type.find('O') != std::string::npos) {
    throw NpyError("Object arrays cannot be saved without pickles");
  }
  std::vector<ZipMember> members;
  members.emplace_back("kp.npy", write_npy(records));
  members.emplace_back("des.npy", write_npy(descriptors ? *descriptors : npy_plain("|u1", {0}, "")));
  members.emplace_back("area.npy", write_npy(npy_plain("<f8", {1}, bytes_of(std::vector<double>{area}))));
  members.emplace_back("img_size.npy",
                       write_npy(img_size ? *img_size : npy_plain("<i4", {2}, bytes_of(std::vector<int32_t>{-1, -1}))));
  members.emplace_back("max_size.npy", write_npy(npy_plain("<i4", {1}, bytes_of(std::vector<int32_t>{max_size}))));
  return write_zip(members);
}

KeypointCache decode_keypoint_cache(std::string_view bytes) {
  if (bytes.empty()) throw ZipError("File is not a zip file");
  std::map<std::string, std::string> members;
  // If a name occurs twice in the archive, the later member wins.
  for (auto& [name, content] : read_zip(bytes)) members[name] = std::move(content);

  KeypointCache cache;
  NpyArray kp = read_npy(member(members, "kp"));
  if (kp.shape.size() != 1) throw NpyError("keypoint records must form one axis");
  const NpyField* fields[7];
  const char* names[7] = {"x", "y", "size", "angle", "response", "octave", "class_id"};
  // Fields are resolved once, before the loop, so their order within the file's records is free.
  // The pointers refer into `kp`, which has to outlive them.
  for (int i = 0; i < 7; ++i) fields[i] = &kp.field(names[i]);
  cache.keypoints.reserve(kp.size());
  for (size_t i = 0; i < kp.size(); ++i) {
    // A cache can hold many thousands of records, so a host interrupt is looked for at each one.
    vexto::poll_host_signals();
    cv::KeyPoint k;
    k.pt.x = static_cast<float>(kp.number(i, fields[0]));
    k.pt.y = static_cast<float>(kp.number(i, fields[1]));
    k.size = static_cast<float>(kp.number(i, fields[2]));
    k.angle = static_cast<float>(kp.number(i, fields[3]));
    k.response = static_cast<float>(kp.number(i, fields[4]));
    k.octave = static_cast<int>(kp.integer(i, fields[5]));
    k.class_id = static_cast<int>(kp.integer(i, fields[6]));
    cache.keypoints.push_back(k);
  }
  NpyArray des = read_npy(member(members, "des"));
  // Zero elements is how encoding writes "no descriptors", so the optional stays unset.
  if (des.size() > 0) cache.descriptors = std::move(des);
  cache.area = read_npy(member(members, "area")).number(0);
  NpyArray img_size = read_npy(member(members, "img_size"));
  // Only the first element is tested: (-1, -1) means unknown, while (480, 640) is kept.
  if (img_size.number(0) != -1) cache.img_size = std::move(img_size);
  return cache;
}

// A missing cache and an unreadable one both give nullopt, but only the second reports a line.
std::optional<KeypointCache> load_keypoint_cache(const std::string& image_path, LineSink& sink) {
  const std::string path = keypoint_cache_path(image_path);
  try {
    if (!storage::exists(path)) return std::nullopt;
    return decode_keypoint_cache(storage::read_file(path));
  } catch (const vexto::HostInterrupt&) {
    throw;
  } catch (...) {
    // __LINE__ hands the sink this statement's own line number, so edits above change what is
    // reported.
    sink.report_error(__LINE__, current_error_text() + " " + image_path, true);
    return std::nullopt;
  }
}

bool save_keypoint_cache(const std::string& image_path, std::string_view archive, LineSink& sink) {
  const std::string path = keypoint_cache_path(image_path);
  try {
    storage::write_file(path, archive);
  } catch (...) {
    sink.report_error(__LINE__, current_error_text() + " " + image_path, true);
    return false;
  }
  // Reached only after the write succeeded, so the line is proof of a stored cache.
  sink.print("CACHE SAVE " + path);
  return true;
}

cv::Mat descriptor_mat(const NpyArray& descriptors) {
  if (descriptors.size() == 0) return {};
  const std::string type = without_byte_order(descriptors.type);
  int depth = -1;
  for (const DepthType& d : kDepthTypes) {
    if (without_byte_order(d.type) == type) depth = d.depth;  // big-endian types keep their '>' and match none
  }
  // Checked before shape[0] is read below, which needs at least one axis.
  if (depth < 0 || descriptors.shape.empty() || descriptors.shape.size() > 2) {
    throw std::invalid_argument("descriptors of element type " + descriptors.type + " and " +
                                std::to_string(descriptors.shape.size()) + " axes cannot be matched");
  }
  const int rows = static_cast<int>(descriptors.shape[0]);
  // A single axis becomes one column: shape (128) gives a 128 x 1 matrix.
  const int cols = descriptors.shape.size() == 2 ? static_cast<int>(descriptors.shape[1]) : 1;
  // The header only borrows the array's bytes, and the const_cast is harmless because nothing
  // writes through it. The clone gives the result memory of its own, so it may outlive
  // `descriptors`.
  cv::Mat view(rows, cols, CV_MAKETYPE(depth, 1), const_cast<char*>(descriptors.data.data()));
  return view.clone();
}

std::optional<NpyArray> descriptor_array(const cv::Mat& descriptors) {
  if (descriptors.empty()) return std::nullopt;
  for (const DepthType& d : kDepthTypes) {
    if (d.depth != descriptors.depth()) continue;
    // A matrix cut out of a wider one has gaps between its rows. Cloning packs them, as the single
    // copy below needs: 500 x 128 floats are 64000 elements of 4 bytes, 256000 in one run.
    cv::Mat m = descriptors.isContinuous() ? descriptors : descriptors.clone();
    std::vector<size_t> shape{static_cast<size_t>(m.rows), static_cast<size_t>(m.cols)};
    if (m.channels() > 1) shape.push_back(static_cast<size_t>(m.channels()));
    return npy_plain(d.type, shape, std::string(reinterpret_cast<const char*>(m.data), m.total() * m.elemSize()));
  }
  throw std::invalid_argument("descriptor element type cannot be stored");
}

}  // namespace vexto::image
