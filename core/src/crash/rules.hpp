#pragma once
// Crash analysis: turning one text (a crash report, a Java virtual machine
// error log or the game's captured output) into a verdict by a fixed list of
// ordered rules, and naming the mod to blame from the instance's installed
// mods. Pure functions; the exit diagnosis (crash/exit.hpp) picks the text.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "instance/diagnosis.hpp"

namespace tw::crash {

struct ModEntry {
  std::string name;  // the mod's display name, else its id
  std::string file;  // the jar in `mods` that holds it, directly or nested

  bool operator==(const ModEntry&) const = default;
};

// Mod id -> entry; iterated in ascending byte order of the ids.
using ModMap = std::map<std::string, ModEntry>;

// The game, the loader and the libraries every modded instance has: never
// blamed as the mod at fault by a start-up error, a suspected mod or a stack
// frame, and never offered to be switched off.
bool is_platform_mod(std::string_view id);

// A verdict with these four texts, no mod, source or evidence, and time 0.
instance::Diagnosis make_diagnosis(std::string cause, std::string confidence, std::string headline,
                                   std::string detail);

// Fills the verdict's mod id, mod name and evidence (`line` trimmed and cut to
// 400 characters); the jar only for a high-confidence verdict on a mod the
// map knows that is neither a platform mod nor the launcher's own.
instance::Diagnosis attach_diagnosis_mod(instance::Diagnosis d, const std::string& id, const ModMap& mods,
                                         std::string_view line);

// The first id (ascending) that, with its "-" removed, equals one of the
// frame's "."-separated parts, ignoring ASCII case.
std::optional<std::string> mod_for_frame(const ModMap& mods, std::string_view frame);

// The verdict on `text`; every text gets one. `source` is none and `at_ms` 0.
instance::Diagnosis classify_game_log(std::string_view text, const ModMap& mods);

}  // namespace tw::crash
