// The process's one storage back-end state, chosen at start-up from
// section "minio" of "sorvan.ini" and read-only afterwards.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "storage/s3_client.h"

namespace vexto::storage {

struct BackendState {
  bool minio_section = false;  // the configuration has section "minio"
  bool use_minio = false;      // the object store serves paths
  std::shared_ptr<const S3Client> client;  // may exist after a failed start
  std::optional<std::string> bucket;
};

// The state; local mode until start_backend() has run.
const BackendState& backend();

// Runs the start-up once per process (later calls do nothing): reads
// "sorvan.ini", builds the client, checks or creates the bucket and prints
// the outcome. Needs the GIL; a configuration the INI reader rejects raises.
void start_backend();

// The client and bucket of the object-store branches; S3Error when start-up
// built none.
const S3Client& client();
const std::string& bucket();

}  // namespace vexto::storage
