#pragma once
// Copying a folder tree onto another folder, merging with what is there.

#include <filesystem>

namespace tw::files {

// What to do with FIFOs, devices and sockets met in the tree.
enum class SpecialFiles {
  copy,  // tried like a file, so the copy fails ("not a regular file")
  skip,  // passed over without being opened
};

// Creates `to` with its missing parents, then copies every entry of `from`
// into it: folders recursively, files replacing a file of the same name,
// keeping their modification times; links are neither followed nor copied,
// entries that cannot be read are skipped. Stops at the first error and
// leaves what was copied: a failed file copy reads "copy {source file}: ...",
// a folder that cannot be made or listed gives the system error. A target
// that is the source or lies inside it is refused before anything is made.
void copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to,
                        SpecialFiles specials = SpecialFiles::copy);

}  // namespace tw::files
