#pragma once
// Identification by digest: the content files that carry no catalogue
// identity (added by hand, dropped on the window, brought by an import) are
// looked up on the catalogue by their SHA-1, and each one it knows gets a
// `ContentRef` as if the launcher had installed it.

#include <cstdint>
#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "content/mod_metadata.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "modrinth/client.hpp"

namespace tw::content {

// Lists the instance's content (refreshing `meta.hash_cache`), sends the
// SHA-1 of every row without a `ContentRef` in one request (copies as often
// as they occur) and the projects of the matches in one more, and stores a
// `ContentRef` under each matched row's content key; the number of rows
// matched. No request when every row has its identity. A failed listing or
// digest look-up fails the call with `meta`'s `content` unchanged; a failed
// project look-up only leaves the listing's titles and no icons. `meta` is
// changed in memory; the caller writes it. `pool` and `cache` (the jar
// readings, content/mod_metadata.hpp) must outlive the wait.
asio::awaitable<std::uint64_t> identify_content_files(modrinth::Catalogue catalogue, asio::thread_pool& pool,
                                                      ModMetadataCache& cache, std::filesystem::path instance_dir,
                                                      instance::InstanceMeta& meta);

// The same for the instance `id` of the data folder: its record read, its
// files identified, and only the identification's own entries written back
// under the record's lock, and only when it found something; the number of
// rows matched. It touches no content file, so it may run while the game
// does.
asio::awaitable<std::uint64_t> identify_instance_content(modrinth::Catalogue catalogue, asio::thread_pool& pool,
                                                         ModMetadataCache& cache, instance::RecordLocks& locks,
                                                         std::filesystem::path data_root, std::string id);

}  // namespace tw::content
