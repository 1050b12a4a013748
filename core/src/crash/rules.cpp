/*
 * Turns the text of a crash report, JVM error log or captured game output into one verdict for the
 * player. classify_game_log makes the text valid UTF-8, cuts it into lines and tries ten rules in
 * a fixed order; the first rule that answers decides, and a plain "unknown" verdict closes the
 * list. The rules keep no state: they get the text or its lines, and where a mod can be blamed
 * also the map of installed mods. They build their answer with make_diagnosis, and those that name
 * a mod finish it with attach_diagnosis_mod, which also settles whether its jar may be switched
 * off. Lines are views into the text, so the text must stay alive while rules run; a verdict owns
 * its strings.
 */
#include "crash/rules.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"

namespace tw::crash {

namespace {

using instance::Diagnosis;
using Lines = std::vector<std::string_view>;

constexpr std::size_t kWindow = 40;  // lines looked at from a trigger line on
// The cap attach_diagnosis_mod puts on a log line it stores as evidence, counted in characters,
// not bytes.
constexpr std::size_t kEvidenceChars = 400;
// attach_diagnosis_mod leaves mod_file unset for this id even when the map holds an entry for it,
// because build_mod_map can add a jar that does not lie in `mods`.
constexpr std::string_view kLauncherModId = "tarnwick";

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Lines at each "\n", a "\r" before it dropped; a final line break ends the
// last line rather than opening an empty one.
Lines split_lines(std::string_view text) {
  // The views point into `text` and copy nothing. "a\r\nb\n" gives "a" and "b"; "a\n\nb" keeps its
  // empty middle line, and empty text gives no lines.
  Lines out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = nl + 1;
  }
  return out;
}

// Falls back to the id, so a verdict can still name a mod the log mentions but whose jar is not in
// the map.
std::string mod_name(const ModMap& mods, const std::string& id) {
  const auto it = mods.find(id);
  return it != mods.end() ? it->second.name : id;
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// `s` up to the first `stop` after nothing, or all of it.
std::string_view before(std::string_view s, std::string_view stop) { return s.substr(0, s.find(stop)); }

// ---- the rules, in order ----

std::optional<Diagnosis> damaged_java(std::string_view text) {
  // Both this name and one of the two messages below must occur, but they may stand on different
  // lines, which is why the rule searches the whole text. A mere mention of the file is not
  // enough.
  if (!contains(text, "jvm.cfg")) return std::nullopt;
  if (!contains(text, "could not open") && !contains(text, "Error occurred during initialization of VM"))
    return std::nullopt;
  return make_diagnosis("java-damaged", "high", "Java is missing files",
                        "The Java the launcher installed for this game is damaged, so the game could not start. "
                        "Press Play again: the launcher installs Java again by itself. If it keeps happening, "
                        "check whether your antivirus removes files from the TarnwickClient folder.");
}

// What the line of a failed Fabric resolution names after " of ": the piece
// up to the next " of ", before its first ", ".
std::string needed_mod(std::string_view line) {
  // For "Mod 'A' (a) requires any version of mod 'Sodium' (sodium), which is missing!" the rest
  // after " of " is cut at ", " and leaves "mod 'Sodium' (sodium)".
  const std::size_t of = line.find(" of ");
  if (of == std::string_view::npos) return {};
  const std::string_view piece = before(before(line.substr(of + 4), " of "), ", ");
  return trimmed(piece);
}

// The id of what a failed Fabric resolution needs: the last "(id)" of the
// needed piece ("'Minecraft' (minecraft)", "mod 'Sodium' (sodium)"), else the
// piece less a leading "mod " ("fabric", "minecraft").
std::string needed_id(std::string_view needed) {
  // Searching from the end skips brackets inside a name: "mod 'Foo (Beta)' (foo)" gives "foo".
  // Without a ")" `open` is npos as well, so the piece is taken as a bare id.
  const std::size_t close = needed.rfind(')');
  const std::size_t open = close == std::string_view::npos ? std::string_view::npos : needed.rfind('(', close);
  if (open != std::string_view::npos) return trimmed(needed.substr(open + 1, close - open - 1));
  if (needed.starts_with("mod ")) needed.remove_prefix(4);
  return trimmed(needed);
}

// How the mod on a line of a failed Fabric resolution relates to what it
// names: it needs it, or it refuses to run beside it ("breaks" and
// "conflicts" in its fabric.mod.json).
enum class Relation { needs, refuses };

// The spaces on both sides keep a verb from matching inside a longer word, and let asked_version
// start right at the text after it. asked_version tries them in this order, whatever their order
// in the line.
constexpr std::array<std::string_view, 3> kRelationVerbs = {" requires ", " is incompatible with ", " conflicts with "};

// A line with neither refusing verb counts as a need, so a wording not listed here takes the
// missing or wrong version path in fabric_resolution.
Relation relation_of(std::string_view line) {
  return contains(line, " is incompatible with ") || contains(line, " conflicts with ") ? Relation::refuses
                                                                                         : Relation::needs;
}

// What the line says the mod asks for, or refuses: after its verb up to
// " of " ("version 1.21 or later", "any 1.18.x version", "any version").
std::string asked_version(std::string_view line) {
  // "Mod 'A' (a) requires version 1.21 or later of 'Minecraft' (minecraft)" gives "version 1.21 or
  // later". An empty result means no verb was found, and the callers then use a sentence without a
  // version.
  for (const std::string_view verb : kRelationVerbs) {
    const std::size_t at = line.find(verb);
    if (at != std::string_view::npos) return trimmed(before(line.substr(at + verb.size()), " of "));
  }
  return {};
}

// What Fabric found instead, or found beside it: "… but only the wrong
// version is present: 1.21!", "… but a matching version is present: 0.92.2!",
// "… which is present with the following version: 2.0!".
std::string present_version(std::string_view line) {
  constexpr std::array<std::string_view, 6> kPresent = {
      "the wrong version is present: ", "the wrong versions are present: ", "matching version is present: ",
      "matching versions are present: ", "with the following version: ", "with the following versions: "};
  for (const std::string_view mark : kPresent) {
    const std::size_t at = line.find(mark);
    if (at == std::string_view::npos) continue;
    // Trimmed before the "!" is looked for, since a space after it would hide it: "1.21! " becomes
    // "1.21!" and then "1.21".
    std::string_view rest = text::trim(line.substr(at + mark.size()));
    if (rest.ends_with('!')) rest.remove_suffix(1);
    return trimmed(rest);
  }
  return {};
}

// The name Fabric gives what a line names: "mod 'Fabric API' (fabric-api)"
// is "Fabric API"; a bare id stays as it is.
std::string needed_name(std::string_view needed) {
  // The first quote and the last "' (" are the bounds, so an apostrophe inside the name survives:
  // "mod 'Bob's Mod' (bobs)" gives "Bob's Mod".
  const std::size_t open = needed.find('\'');
  const std::size_t close = needed.rfind("' (");
  // `close` must lie beyond `open`: if the only quote is the one in "' (", both are equal and the
  // length below would wrap around.
  if (open != std::string_view::npos && close != std::string_view::npos && close > open)
    return std::string(needed.substr(open + 1, close - open - 1));
  if (needed.starts_with("mod ")) needed.remove_prefix(4);
  return trimmed(needed);
}

// The game, Java and the loader are no mods from Browse: a mod asking for
// another of them needs another build of itself, another Java or another
// loader, and the verdict says which it asked for.
std::optional<Diagnosis> platform_need(std::string_view line, const std::string& name, const std::string& id) {
  // `id` is compared with what needed_id returns. `headline` and both remedies are format strings
  // that take the name of the asking mod as their one argument.
  struct Platform {
    std::string_view id, what, headline, remedy, refused_remedy;
  };
  // `remedy` may say "that Java" or "that loader version" because the detail has just named what
  // the mod asks for. After a refusal the named version is the one to avoid, so `refused_remedy`
  // says "another" instead.
  static constexpr std::array<Platform, 3> kPlatforms = {{
      {"minecraft", "Minecraft", "{} is made for another Minecraft version",
       "Install a build of {} for this Minecraft version from Browse, or disable it to start without it.",
       "Install a build of {} for this Minecraft version from Browse, or disable it to start without it."},
      {"java", "Java", "{} needs another Java",
       "Pick that Java for the instance in Options, or disable {} to start without it.",
       "Pick another Java for the instance in Options, or disable {} to start without it."},
      {"fabricloader", "Fabric Loader", "{} needs another Fabric Loader version",
       "Choose that loader version for the instance, or disable {} to start without it.",
       "Choose another loader version for the instance, or disable {} to start without it."},
  }};
  const auto it = std::find_if(kPlatforms.begin(), kPlatforms.end(), [&](const Platform& p) { return p.id == id; });
  // No verdict here sends fabric_resolution on to its handling of one mod against another.
  if (it == kPlatforms.end()) return std::nullopt;
  const bool refuses = relation_of(line) == Relation::refuses;
  const std::string asked = asked_version(line);
  const std::string present = present_version(line);
  // The detail is put together piece by piece, leaving out what the line does not say. With name
  // "Sodium", asked "version 1.21 or later" and present "1.20.1" it reads: "Sodium asks for
  // version 1.21 or later of Minecraft, and this instance has Minecraft 1.20.1." The remedy
  // follows.
  std::string detail = "Fabric stopped before starting the game. ";
  if (refuses)
    detail += asked.empty() ? fmt::format("{} does not work with this version of {}", name, it->what)
                            : fmt::format("{} does not work with {} of {}", name, asked, it->what);
  else
    detail += asked.empty() ? fmt::format("{} asks for another version of {}", name, it->what)
                            : fmt::format("{} asks for {} of {}", name, asked, it->what);
  if (!present.empty()) detail += fmt::format(", and this instance has {} {}", it->what, present);
  detail += ". ";
  // The table's strings are picked at run time, so fmt cannot check them while compiling. A table
  // entry with a second `{}` would build and then throw here, as would one in `headline`.
  detail += fmt::format(fmt::runtime(refuses ? it->refused_remedy : it->remedy), name);
  return make_diagnosis("incompatible", "high", fmt::format(fmt::runtime(it->headline), name), std::move(detail));
}

// A mod that refuses to run beside another that is installed: the player
// removes or changes one of the two; installing anything cannot help.
Diagnosis refused_pair(std::string_view line, const std::string& name, const std::string& needed) {
  const std::string other = needed_name(needed);
  const std::string asked = asked_version(line);
  const std::string present = present_version(line);
  std::string detail = "Fabric stopped before starting the game. ";
  // "any version" is treated like no version: "A does not work with B" reads better than "A does
  // not work with any version of B".
  detail += asked.empty() || asked == "any version" ? fmt::format("{} does not work with {}", name, other)
                                                    : fmt::format("{} does not work with {} of {}", name, asked, other);
  if (!present.empty()) detail += fmt::format(", and this instance has {} {}", other, present);
  detail += fmt::format(". Disable or remove {} or {}, or update one of them to a version that works with the other.",
                        name, other);
  return make_diagnosis("incompatible", "high", fmt::format("{} cannot run together with {}", name, other),
                        std::move(detail));
}

// Once a trigger line is found this rule always decides.
std::optional<Diagnosis> fabric_resolution(const Lines& lines, const ModMap& mods) {
  const auto trigger = std::find_if(lines.begin(), lines.end(), [](std::string_view l) {
    return contains(l, "Incompatible mods found!") || contains(l, "Mod resolution encountered an incompatible mod set");
  });
  if (trigger == lines.end()) return std::nullopt;
  // The distance is compared before anything is added, since moving an iterator past the end is
  // undefined. The trigger counts as one of the 40 lines: with 100 lines and the trigger at index
  // 10, indexes 10 to 49 are read.
  const auto end = lines.end() - trigger > static_cast<std::ptrdiff_t>(kWindow) ? trigger + kWindow : lines.end();
  for (auto it = trigger; it != end; ++it) {
    const std::string_view l = *it;
    // In "Mod 'Iris' (iris) requires ..." `a` is 0 and `b` is 9: the name is the 4 characters from
    // 5 on, and the id runs from 12 to the next ")".
    const std::size_t a = l.find("Mod '");
    const std::size_t b = l.find("' (");
    // A "' (" that comes before the name would make the length b - (a + 5) wrap around, so such a
    // line is passed over like one without either mark.
    if (a == std::string_view::npos || b == std::string_view::npos || b < a + 5) continue;
    const std::string name(l.substr(a + 5, b - (a + 5)));
    const std::string id = trimmed(before(l.substr(b + 3), ")"));
    const std::string needed = needed_mod(l);
    // Asked before the other cases, because those would tell the player to install or remove a
    // mod, which does not help when the need is Minecraft, Java or the loader. The first line that
    // parses decides; later conflicts in the window are not reported.
    if (auto platform = platform_need(l, name, needed_id(needed)))
      return attach_diagnosis_mod(std::move(*platform), id, mods, l);
    if (relation_of(l) == Relation::refuses)
      return attach_diagnosis_mod(refused_pair(l, name, needed), id, mods, l);
    // What is left is one mod needing another: either it is absent, or it is there in a version
    // that does not fit.
    const bool missing = contains(l, "which is missing");
    Diagnosis d = make_diagnosis(
        missing ? "missing-dependency" : "incompatible", "high",
        missing ? fmt::format("{} needs another mod that is not installed", name)
                : fmt::format("{} needs a different version of another mod", name),
        fmt::format("Fabric stopped before starting the game. Needed: {}. Install that mod from Browse, or disable "
                    "{} to start without it.",
                    needed, name));
    return attach_diagnosis_mod(std::move(d), id, mods, l);
  }
  // Reached when no line in the window has the "Mod 'name' (id)" form. The verdict names no mod
  // and carries no evidence line.
  return make_diagnosis("incompatible", "medium", "Fabric found mods that cannot run together",
                        "Fabric stopped before starting the game. The log lists which mods conflict.");
}

// The letters, digits, "-" and "_" right at `from`.
std::string_view mod_token(std::string_view line, std::size_t from) {
  // `pos` moves on only once a whole character is accepted, so the returned view ends between
  // characters. "sodium-extra: failed" gives "sodium-extra"; a line that ends at `from` gives an
  // empty view, which first_mod_named reads as no mod.
  std::size_t pos = from;
  while (pos < line.size()) {
    std::size_t next = pos;
    const char32_t c = text::decode_utf8(line, next);
    // u_isalnum covers letters and digits of all scripts, hence the decoding instead of a test on
    // single bytes.
    if (!(c == U'-' || c == U'_' || u_isalnum(static_cast<UChar32>(c)))) break;
    pos = next;
  }
  return line.substr(from, pos - from);
}

// `verdict` on the mod's display name for the first line in which `mod_of`
// finds a mod id, with that line as its evidence; none when no line has one.
std::optional<Diagnosis> first_mod_named(const Lines& lines, const ModMap& mods,
                                         const std::function<std::string(std::string_view)>& mod_of,
                                         const std::function<Diagnosis(const std::string&)>& verdict) {
  // The id does not have to be in `mods`: the verdict then shows the id as the name, and
  // attach_diagnosis_mod sets no file.
  for (const std::string_view l : lines) {
    const std::string id = mod_of(l);
    if (id.empty()) continue;
    return attach_diagnosis_mod(verdict(mod_name(mods, id)), id, mods, l);
  }
  return std::nullopt;
}

// All three signs must be on the same line: "from mod ", a mention of a mixin, and a word of
// failure. "from mod " alone also fits harmless lines. The matches are case-sensitive, so both
// spellings of mixin are tried.
std::optional<Diagnosis> mixin_failure(const Lines& lines, const ModMap& mods) {
  const auto mod_of = [](std::string_view l) -> std::string {
    const std::size_t t = l.find("from mod ");
    if (t == std::string_view::npos) return {};
    if (!contains(l, "Mixin") && !contains(l, "mixin")) return {};
    if (!contains(l, "fail") && !contains(l, "Critical")) return {};
    // 9 is the length of "from mod ", so reading starts at the first character of the id.
    return std::string(mod_token(l, t + 9));
  };
  return first_mod_named(lines, mods, mod_of, [](const std::string& name) {
    return make_diagnosis(
        "mixin", "high", fmt::format("{} failed to change Minecraft's code", name),
        fmt::format("{} is probably built for a different Minecraft version, or clashes with another mod that "
                    "changes the same code. Update it, or disable it and try again.",
                    name));
  });
}

// Takes the id between the quotes of "provided by 'sodium'", on a line that also mentions an
// entrypoint.
std::optional<Diagnosis> entrypoint_error(const Lines& lines, const ModMap& mods) {
  const auto mod_of = [](std::string_view l) -> std::string {
    constexpr std::string_view kProvided = "provided by '";
    if (!contains(l, "entrypoint")) return {};
    const std::size_t p = l.find(kProvided);
    if (p == std::string_view::npos) return {};
    std::string id(before(l.substr(p + kProvided.size()), "'"));
    // An empty id lets first_mod_named go on to later lines, so an entrypoint of the platform does
    // not hide a real mod's failure further down.
    return is_platform_mod(id) ? std::string() : id;
  };
  return first_mod_named(lines, mods, mod_of, [](const std::string& name) {
    return make_diagnosis(
        "mod-error", "high", fmt::format("{} failed while the game was starting", name),
        fmt::format("{}'s start-up code stopped with an error, so Minecraft could not finish loading. Update it, "
                    "or disable it and try again.",
                    name));
  });
}

// One matching line anywhere is enough. No mod is blamed, since the code that happens to ask for
// memory last need not be the code that used it up.
std::optional<Diagnosis> out_of_memory(const Lines& lines) {
  if (std::none_of(lines.begin(), lines.end(),
                   [](std::string_view l) { return contains(l, "java.lang.OutOfMemoryError"); }))
    return std::nullopt;
  return make_diagnosis("memory", "high", "Minecraft ran out of memory",
                        "Give the instance more memory in Options (6 to 8 GB for large modpacks), or remove heavy "
                        "mods or resource packs.");
}

// `verdict` with the first line that holds one of `marks`, trimmed, as its
// evidence; none when no line does.
std::optional<Diagnosis> first_line_with(const Lines& lines, std::initializer_list<std::string_view> marks,
                                         const std::function<Diagnosis()>& verdict) {
  // The order of the lines decides, not that of the marks. `verdict` runs once a line has matched,
  // and its evidence is replaced by that line.
  for (const std::string_view l : lines) {
    if (std::none_of(marks.begin(), marks.end(), [&](std::string_view m) { return contains(l, m); })) continue;
    Diagnosis d = verdict();
    d.evidence = trimmed(l);
    return d;
  }
  return std::nullopt;
}

// Has to come before first_error, which would also stop at "UnsupportedClassVersionError:" because
// it contains "Error:". No mod is attached, so the verdict offers no jar to switch off.
std::optional<Diagnosis> newer_class_version(const Lines& lines) {
  return first_line_with(lines, {"UnsupportedClassVersionError"}, [] {
    return make_diagnosis("java", "high", "A mod needs a newer Java",
                          "This mod was built for a newer Java than the instance uses. Pick a newer Java in "
                          "Options, or use a build of the mod for this Minecraft version.");
  });
}

// Any one of the three messages is enough. This runs ahead of fatal_jvm_error, which can reach the
// same cause, but with medium confidence.
std::optional<Diagnosis> opengl_start(const Lines& lines) {
  return first_line_with(
      lines, {"GLFW error 65542", "Pixel format not accelerated", "The driver does not appear to support OpenGL"}, [] {
        return make_diagnosis("graphics-driver", "high", "The graphics driver could not start OpenGL",
                              "Update the graphics driver from NVIDIA, AMD or Intel. On laptops, make sure Java "
                              "runs on the dedicated GPU.");
      });
}

std::optional<Diagnosis> fatal_jvm_error(std::string_view text, const Lines& lines) {
  if (!contains(text, "EXCEPTION_ACCESS_VIOLATION") &&
      !contains(text, "A fatal error has been detected by the Java Runtime Environment"))
    return std::nullopt;
  // The OpenGL driver modules of NVIDIA, AMD and Intel display drivers.
  constexpr std::array<std::string_view, 5> kDriverModules = {"nvoglv", "atio6axx", "ig9icd", "ig7icd", "igxelpicd"};
  // The names are matched as parts of the text, so "nvoglv" also finds "nvoglv64.dll". The match
  // is case-sensitive.
  const bool in_driver =
      std::any_of(kDriverModules.begin(), kDriverModules.end(), [&](std::string_view m) { return contains(text, m); });
  Diagnosis d = in_driver ? make_diagnosis("graphics-driver", "medium", "The game crashed inside the graphics driver",
                                           "Update the graphics driver. If it keeps happening, try without shader "
                                           "packs.")
                          : make_diagnosis("native", "low", "Java crashed in native code",
                                           "This is usually a driver, overlay (recording or RGB software) or native "
                                           "library problem rather than a single mod.");
  const auto frame = std::find_if(lines.begin(), lines.end(), [](std::string_view l) {
    return l.starts_with("# C  [") || l.starts_with("# Problematic frame");
  });
  if (frame != lines.end()) d.evidence = std::string(*frame);
  return d;
}

// Only the first line of its kind is looked at.
std::optional<Diagnosis> suspected_mod(const Lines& lines, const ModMap& mods) {
  const auto it = std::find_if(lines.begin(), lines.end(), [](std::string_view l) {
    return text::trim_start(l).starts_with("Suspected Mod") || contains(l, "Suspected Mods:");
  });
  if (it == lines.end()) return std::nullopt;
  const std::string_view l = *it;
  // For "Suspected Mods: Sodium (sodium)" the text after the last "(" is "sodium)", and with the
  // bracket dropped the id is "sodium".
  const std::size_t open = l.rfind('(');
  std::string_view candidate = open == std::string_view::npos ? l : l.substr(open + 1);
  while (candidate.ends_with(')')) candidate.remove_suffix(1);
  const std::string id = trimmed(candidate);
  // The candidate is a guess from the line's shape, so it counts only if it is the id of a mod in
  // the map. Anything else, such as a line without brackets, is left to first_error.
  if (id.empty() || is_platform_mod(id) || !mods.contains(id)) return std::nullopt;
  const std::string name = mod_name(mods, id);
  Diagnosis d =
      make_diagnosis("mod-error", "medium", fmt::format("{} is the most likely cause", name),
                     fmt::format("Minecraft's crash report points at {}. Update it, or try without it.", name));
  return attach_diagnosis_mod(std::move(d), id, mods, l);
}

// The dot at the end of each prefix keeps to whole package names: "java." does not match "javax.".
// Frames in these packages are on the stack whichever mod is at fault, so first_error looks past
// them.
bool is_platform_frame(std::string_view frame) {
  constexpr std::array<std::string_view, 7> kPrefixes = {"net.minecraft.", "java.",         "com.mojang.",
                                                         "org.spongepowered.", "net.fabricmc.", "jdk.",
                                                         "sun."};
  return std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view p) { return frame.starts_with(p); });
}

std::optional<Diagnosis> first_error(const Lines& lines, const ModMap& mods) {
  const auto start = std::find_if(lines.begin(), lines.end(),
                                  [](std::string_view l) { return contains(l, "Exception") || contains(l, "Error:"); });
  if (start == lines.end()) return std::nullopt;
  // Kept apart because the evidence of a blamed mod is its stack frame; the error itself then goes
  // into the detail.
  const std::string error = trimmed(*start);
  const auto end = lines.end() - start > static_cast<std::ptrdiff_t>(kWindow) ? start + kWindow : lines.end();
  for (auto it = start; it != end; ++it) {
    const std::string_view t = text::trim(*it);
    if (!t.starts_with("at ")) continue;
    // "at knot//com.example.betterhud.Hud.draw(Hud.java:12)" becomes
    // "com.example.betterhud.Hud.draw" once the "at ", the source position and Fabric's class
    // loader prefix are gone. The prefix must go before the package test, or
    // "knot//net.minecraft." would not count as a platform frame.
    std::string_view frame = before(t.substr(3), "(");
    while (frame.starts_with("knot//")) frame.remove_prefix(6);
    if (is_platform_frame(frame)) continue;
    // The first frame of the game's own code or a library's decides.
    const std::optional<std::string> id = mod_for_frame(mods, frame);
    // Stops rather than searching deeper: a mod further down the stack may merely have called the
    // code that failed. The result is then the "unknown" verdict below.
    if (!id || is_platform_mod(*id)) break;
    const std::string name = mod_name(mods, *id);
    Diagnosis d = make_diagnosis(
        "mod-error", "medium", fmt::format("{} threw an error", name),
        fmt::format("The first error came from {}'s code. Update it, or try without it. Error: {}", name,
                    text::cut_chars(error, 160)));
    return attach_diagnosis_mod(std::move(d), *id, mods, *it);
  }
  // The cause "unknown" has an effect in diagnose_game_exit: after a crash report it makes the
  // captured output be tried as well, and if the cause stays "unknown" the headline is replaced by
  // one with the exit code. The detail and evidence set here are kept in that case.
  Diagnosis d = make_diagnosis("unknown", "low", "The game crashed",
                               fmt::format("First error: {}", text::cut_chars(error, 200)));
  d.evidence = error;
  return d;
}

// Empty text ends here too, for example when a report was too large to read. The cause "unknown"
// then has the captured output tried next.
Diagnosis nothing_recognised() {
  return make_diagnosis("unknown", "low", "The game closed unexpectedly",
                        "No crash report was written. The log may show more.");
}

}  // namespace

// Ids no rule should present as the culprit: entrypoint_error, suspected_mod and first_error pass
// them over, and attach_diagnosis_mod does not offer their jar. The table in platform_need is a
// separate, shorter list, so a missing fabric-api is still reported as a mod to install.
bool is_platform_mod(std::string_view id) {
  return id == "java" || id == "fabric" || id == "minecraft" || id == "fabric-api" || id == "mixinextras" ||
         id == "fabricloader";
}

// All four parameters are strings, so swapping two compiles without complaint. `cause` and
// `confidence` are compared literally elsewhere: "unknown" in the exit code path and "high" in
// attach_diagnosis_mod.
Diagnosis make_diagnosis(std::string cause, std::string confidence, std::string headline, std::string detail) {
  Diagnosis d;
  d.headline = std::move(headline);
  d.detail = std::move(detail);
  d.cause = std::move(cause);
  d.confidence = std::move(confidence);
  return d;
}

// Reads the confidence already in `d`, so that must be set before the call. Evidence set earlier
// is overwritten with `line`, trimmed and then cut.
Diagnosis attach_diagnosis_mod(Diagnosis d, const std::string& id, const ModMap& mods, std::string_view line) {
  d.mod_id = id;
  d.mod_name = mod_name(mods, id);
  d.evidence = std::string(text::cut_chars(text::trim(line), kEvidenceChars));
  // For a mod nested in another jar the entry holds the outer jar's file name, so switching it off
  // takes the outer mod along.
  const auto it = mods.find(id);
  // Only a sure verdict on a mod the player installed may offer switching
  // its jar off.
  if (d.confidence == "high" && !is_platform_mod(id) && id != kLauncherModId && it != mods.end())
    d.mod_file = it->second.file;
  return d;
}

// An id matches when, without its "-", it equals one whole part of the frame, ignoring ASCII case:
// "better-hud" fits "com.example.betterhud.Hud.draw", while "hud-lib" does not. Class and method
// names count as parts too. If several ids fit, the first in the map's order is returned.
std::optional<std::string> mod_for_frame(const ModMap& mods, std::string_view frame) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = frame.find('.', start);
    // The piece after the last dot is added before the loop ends, so a frame without dots still
    // gives one part.
    parts.push_back(frame.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (const auto& [id, entry] : mods) {
    // Dashes are removed because a Java package name cannot contain them; an underscore can, and
    // stays.
    std::string bare = id;
    std::erase(bare, '-');
    if (std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return text::ascii_iequals(bare, p); }))
      return id;
  }
  return std::nullopt;
}

Diagnosis classify_game_log(std::string_view raw, const ModMap& mods) {
  // Cuts and trims work on characters, so bytes that are no UTF-8 become
  // U+FFFD first.
  std::string repaired;
  if (!text::is_valid_utf8(raw)) repaired = text::lossy_utf8(raw);
  // `repaired` stays empty for valid text, which is then used without a copy. It is declared
  // outside the `if` because `text` and `lines` may point into it until the last rule has run.
  const std::string_view text = repaired.empty() ? raw : std::string_view(repaired);
  const Lines lines = split_lines(text);

  // The order carries meaning, as one log can satisfy several rules. Those that look for one exact
  // failure come first; suspected_mod and first_error, which infer a culprit, come last. Moving
  // first_error up would let any line with "Exception" hide a more precise answer.
  if (auto d = damaged_java(text)) return *d;
  if (auto d = fabric_resolution(lines, mods)) return *d;
  if (auto d = mixin_failure(lines, mods)) return *d;
  if (auto d = entrypoint_error(lines, mods)) return *d;
  if (auto d = out_of_memory(lines)) return *d;
  if (auto d = newer_class_version(lines)) return *d;
  if (auto d = opengl_start(lines)) return *d;
  if (auto d = fatal_jvm_error(text, lines)) return *d;
  if (auto d = suspected_mod(lines, mods)) return *d;
  if (auto d = first_error(lines, mods)) return *d;
  return nothing_recognised();
}

}  // namespace tw::crash
