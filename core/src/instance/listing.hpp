#pragma once
// The records of every instance in the data directory, newest first, for the
// instance list and the choice of an instance to warm up. A plain function
// over the disk: no state, no lock, no error.

#include <filesystem>
#include <vector>

#include "instance/meta.hpp"

namespace tw::instance {

// Every readable record under `instances`, ordered by `last_played_ms` (else
// `created_ms`), largest first; equal keys keep the listing's order. A missing
// `instances` folder, stray files and folders without a readable record give
// nothing, silently. Records come as stored; `id` is not checked against the
// folder name.
std::vector<InstanceMeta> load_instances(const std::filesystem::path& data_root);

}  // namespace tw::instance
