/*
 * Turns a pack kind into the label people see.
 */
#include "packs/pack_kind.hpp"

namespace tw::formats {

std::string_view kind_label(PackKind kind) {
  switch (kind) {
    case PackKind::folder:
      return "Folder";
    case PackKind::mrpack:
      return "Modrinth pack";
    case PackKind::lunar:
      return "Lunar pack";
    case PackKind::tarnwick:
      return "Tarnwick pack";
    case PackKind::curseforge:
      return "CurseForge pack";
    case PackKind::multimc:
      return "Prism instance";
    case PackKind::zip:
      return "Game folder";
  }
  // Reached only by a value outside the enumerators. Without a default case, compilers can warn
  // when a new kind has no label.
  return {};
}

}  // namespace tw::formats
