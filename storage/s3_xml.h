// The object store's XML answers, bucket listings and error bodies, read
// by tag as the store writes them: no attributes, no tag nested in itself.
// Nothing here trusts the body: a malformed one reads as far as it is sound.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/s3_client.h"

namespace vexto::storage {

// Element text with the five named entities and character references
// decoded; a reference that names no character stays as written.
std::string xml_unescape(std::string_view s);

// The text of the first <tag> element in `xml` from `from`, or nullopt.
std::optional<std::string> xml_element(std::string_view xml, std::string_view tag, size_t from = 0);

// The bodies of every <tag> element of `xml`, in order.
std::vector<std::string_view> xml_blocks(std::string_view xml, std::string_view tag);

// One page of a ListObjectsV2 answer: its objects, then its common
// prefixes. `token` becomes the continuation token, "" on the last page.
// Throws S3Error ("InvalidResponse") for an object size that is not a
// non-negative 64-bit number.
std::vector<ListedObject> read_listing(std::string_view body, std::string& token);

}  // namespace vexto::storage
