#pragma once
// Files and folders dropped onto an instance: each is told apart by what it
// holds (a Fabric mod, a resource or shader pack, a world) and copied into
// the instance folder for its kind, never over anything already there, or
// refused with a sentence saying why and what to do instead.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "record/record.hpp"

namespace tw::content {

struct AddFileResult {
  std::string file;  // the dropped path's last component, as text
  bool ok = false;   // copied into the instance
  std::string kind;  // "mod", "resourcepack", "shader", "world"; empty when refused
  std::string message;

  bool operator==(const AddFileResult&) const = default;
};
TW_RECORD(AddFileResult, TW_REQ(file), TW_REQ(ok), TW_REQ(kind), TW_REQ(message))

// One result per path, in order; one path's failure never stops the others
// (its result carries the failure's outermost message). `game_version` is
// the instance's, for the warning on a mod made for another one.
std::vector<AddFileResult> add_content_file(const std::filesystem::path& instance_dir, std::string_view game_version,
                                            const std::vector<std::string>& paths);

// Copies one recognised item to `instance_dir`/`folder`/`name` (a folder
// tree or a file); when anything already has that name, nothing is copied
// and the result says "{name} is already in {folder}.". Fails with the
// system's error when the folder cannot be made, "copy {name}" over it when
// the file copy fails, and the tree copy's own error for a folder.
AddFileResult place_content(const std::filesystem::path& instance_dir, std::string_view folder,
                            const std::filesystem::path& source, std::string_view name, std::string_view kind,
                            std::string_view message);

// A refusal: the path's last component, not ok, no kind, `message`.
AddFileResult refused_file_result(const std::filesystem::path& path, std::string message);

// The Minecraft versions a parsed `fabric.mod.json` names in
// `depends.minecraft`: a string as it is, an array's strings joined with
// " or "; none when there is no such key or it holds anything else.
std::optional<std::string> minecraft_requirement(const nlohmann::json& doc);

}  // namespace tw::content
