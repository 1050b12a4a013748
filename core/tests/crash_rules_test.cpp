/*
 * Checks that a game log is turned into the right crash verdict: cause, confidence, wording,
 * blamed mod, jar and quoted log line. Most of the work is a table in which each case pairs a log
 * text with a full expected Diagnosis, and one loop sends every text through classify_game_log
 * with the same map of installed mods. The remaining tests call the helpers directly, for cuts
 * counted in characters, for matching a stack frame to a mod id and for when a jar may be named. A
 * last test feeds in cut and random bytes and asks only for a non-empty headline and valid UTF-8.
 * Expected sentences are spelled out in full, so any change of wording in the rules has to be made
 * here too.
 */
#include "crash/rules.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "record/record.hpp"

namespace tw::crash {
namespace {

using instance::Diagnosis;

// The ids are picked to reach different branches. "cool-mod" has a dash, so a frame with CoolMod
// has to be matched without it; "tarnwick" is in the map with a jar that must still not be
// offered; "fabric-api" and "mixinextras" count as platform mods. Several cases rely on an id
// being absent: ghost-mod, coolmod and môd_2-x are still blamed by the rules for resolution,
// entrypoints and mixins, while the unlisted "stranger" in a crash report's suspect line is not.
const ModMap& installed() {
  // Built on the first call and kept until the program ends, so the reference handed out stays
  // valid for a test that stores it.
  static const ModMap mods = {
      {"examplemod", {"Example Mod", "ExampleMod-1.0.jar"}},
      {"cool-mod", {"Cool Mod", "coolmod.jar"}},
      {"iris", {"Iris", "iris-1.8.jar"}},
      {"sodium", {"Sodium", "sodium.jar"}},
      {"tarnwick", {"Tarnwick Client", "client.jar"}},
      {"fabric-api", {"Fabric API", "fabric-api.jar"}},
      {"mixinextras", {"MixinExtras", "fabric-api.jar"}},
  };
  return mods;
}

// The verdict a case expects, built field by field.
struct Want {
  // Starts as whatever make_diagnosis gives for the four texts. A part that mod() or evidence()
  // does not set keeps that starting value, and the comparison then requires the classifier to
  // have left it alone as well.
  Diagnosis d;
  Want(std::string cause, std::string confidence, std::string headline, std::string detail)
      : d(make_diagnosis(std::move(cause), std::move(confidence), std::move(headline), std::move(detail))) {}
  // Leaving out the file is itself an expectation: the verdict must not name a jar. That holds for
  // ids that are not installed, for platform mods, for tarnwick and for verdicts of medium
  // confidence, so adding a file to one of those cases changes what it tests. The name is the one
  // shown for the id, which can differ from the headline: the log's 'Cool' (cool-mod) gives a
  // headline with "Cool" but the mod name "Cool Mod".
  Want& mod(std::string id, std::string name, std::optional<std::string> file = std::nullopt) {
    d.mod_id = std::move(id);
    d.mod_name = std::move(name);
    d.mod_file = std::move(file);
    // Returning a reference allows chaining on a temporary. The chain must be copied into a Want
    // before the full expression ends, as the case table and iris_missing() do; a reference kept
    // from such a chain would dangle.
    return *this;
  }
  // Takes the line exactly as the verdict should quote it; nothing is trimmed here. Most rules
  // drop the white space around the quoted line, as the class version case shows by losing its
  // trailing blanks and CR, but the "# Problematic frame:  " case keeps its two trailing spaces.
  Want& evidence(std::string line) {
    d.evidence = std::move(line);
    return *this;
  }
};

// Puts the line break after each line, the last one included. A text without a final break
// therefore has to be written as a plain string, as some cases do. Passing "\r\n" runs the same
// lines with Windows breaks, and the expected verdict then stays free of the CR.
std::string lines(std::initializer_list<std::string> ls, const char* eol = "\n") {
  std::string out;
  for (const auto& l : ls) out += l + eol;
  return out;
}

// Makes n numbered lines that no rule for Fabric's resolution picks up, to push a later line to a
// chosen place. It suits only that window: in the rule on stack frames, some.Frame is a frame
// outside the platform and would settle the verdict by itself.
std::string filler(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\tat some.Frame.line" + std::to_string(i) + "\n";
  return out;
}

// Alone this line leads to the memory verdict, so adding it to a text proves order. Where an
// earlier rule applies, as with damaged Java, the other verdict must win; where the earlier rule
// finds nothing usable, as with an empty entrypoint id, the memory verdict must come through. It
// carries its own line break, which is why the mixin case cuts one character off before expecting
// it as evidence.
const std::string kOom = "java.lang.OutOfMemoryError: Java heap space\n";
// The leading tab is deliberate input: the verdict has to quote the line from "- Mod" on, so
// expectations built from this constant trim it first.
const std::string kIrisLine =
    "\t - Mod 'Iris' (iris) 1.8.0 requires version 0.6.0 or later of mod 'Sodium' (sodium), which is missing!";
// One of two texts that open the search for a guilty mod line; the other is "Mod resolution
// encountered an incompatible mod set!". The search covers 40 lines counting the trigger itself.
// With 38 filler lines the mod line is 1 + 38 + 1 = the 40th and is found; with 39 it is the 41st
// and is missed. A mod line above the trigger is not found either.
const std::string kTrigger = "[main/ERROR]: Incompatible mods found!";
// The verdict when the trigger is there but no line in its window names a mod in the expected
// shape. It still ends the search through the rules: the case with the mod line in 41st place also
// holds an out-of-memory error, and this verdict is the one expected.
const Want kFabricFallback{"incompatible", "medium", "Fabric found mods that cannot run together",
                           "Fabric stopped before starting the game. The log lists which mods conflict."};
const Want kNothing{"unknown", "low", "The game closed unexpectedly",
                    "No crash report was written. The log may show more."};

// Shared by the cases in which kIrisLine must be found, so that they differ only in what surrounds
// it: line breaks, distance from the trigger, or a malformed mod line before it. The
// "missing-dependency" cause goes with "which is missing" in the line; a wrong version that is
// present gives "incompatible" instead.
Want iris_missing() {
  return Want("missing-dependency", "high", "Iris needs another mod that is not installed",
              "Fabric stopped before starting the game. Needed: mod 'Sodium' (sodium). Install that mod from "
              "Browse, or disable Iris to start without it.")
      .mod("iris", "Iris", "iris-1.8.jar")
      .evidence(std::string(text::trim(kIrisLine)));
}

// For a log whose first error can be found but not pinned on a mod. The error appears whole in
// both the detail and the evidence, so this fits only errors of up to 200 characters; beyond that
// the detail is cut, and the 500-character case builds its own expectation.
Want crashed(const std::string& error) {
  return Want("unknown", "low", "The game crashed", "First error: " + error).evidence(error);
}

struct Case {
  // Not part of the input: it is printed when the case fails, to tell which row of the table is
  // meant.
  std::string name;
  std::string text;
  Want want;
};

// Builds a new table on each call. Two tests use it: one checks the verdicts, the other takes just
// the texts and cuts them into pieces, so every case added here also widens that second test.
std::vector<Case> cases() {
  const std::string npe = "java.lang.NullPointerException: Cannot invoke \"Object.hashCode()\"";
  // Brings the error to exactly 500 characters: the prefix has 33 and the tail 467. The tail
  // repeats a group of three characters that take 2, 3 and 1 bytes in UTF-8, so a cut counted in
  // bytes would give another result than one counted in characters. The loop stops at 156 groups,
  // 468 characters, and the cut removes the one too many.
  const std::string long_error = "java.lang.IllegalStateException: " + [] {
    std::string s;
    while (text::char_count(s) < 467) s += "é€x";
    // Making a std::string here gives the lambda a result of its own, so that nothing it returns
    // can refer to the local s.
    return std::string(text::cut_chars(s, 467));
  }();
  // Grouped by rule, in the order the rules are meant to be tried; the first rule that decides
  // wins. Each case is classified by itself, so its place in the list has no effect, and what
  // matters is what one text contains. A text that matches two rules fixes their order, and moving
  // a rule in the classifier should show up there. Within a rule, look for pairs on either side of
  // a limit, such as the 40th and 41st line, and for an unusable line followed by a good one,
  // which shows whether the search goes on or stops.
  std::vector<Case> out = {
      {"empty text", "", kNothing},
      {"only line breaks", "\n\n\r\n", kNothing},
      {"plain text", "Loading Minecraft 1.21.4 with Fabric Loader 0.16.9", kNothing},

      // 1: damaged Java wins over every later rule.
      {"damaged java",
       "Error: could not open `/data/runtimes/jdk/lib/jvm.cfg'\n" + kOom,
       Want("java-damaged", "high", "Java is missing files",
            "The Java the launcher installed for this game is damaged, so the game could not start. Press Play "
            "again: the launcher installs Java again by itself. If it keeps happening, check whether your "
            "antivirus removes files from the TarnwickClient folder.")},
      {"damaged java, VM start-up",
       "jvm.cfg\nError occurred during initialization of VM",
       Want("java-damaged", "high", "Java is missing files",
            "The Java the launcher installed for this game is damaged, so the game could not start. Press Play "
            "again: the launcher installs Java again by itself. If it keeps happening, check whether your "
            "antivirus removes files from the TarnwickClient folder.")},
      {"jvm.cfg alone is no damage", "reading jvm.cfg\n", kNothing},

      // 2: Fabric's resolution.
      {"missing dependency", lines({kTrigger, "A few mods could not be loaded:", kIrisLine}), iris_missing()},
      {"missing dependency, CR LF", lines({kTrigger, kIrisLine}, "\r\n"), iris_missing()},
      {"the other trigger, needing a different version",
       lines({"Mod resolution encountered an incompatible mod set!",
              " - Mod 'Example Mod' (examplemod) 2.0 requires any version between 1.0 and 2.0 of mod 'Cool' "
              "(cool-mod), but only the wrong version is present: 3.0 of mod 'x'"}),
       Want("incompatible", "high", "Example Mod needs a different version of another mod",
            "Fabric stopped before starting the game. Needed: mod 'Cool' (cool-mod). Install that mod from "
            "Browse, or disable Example Mod to start without it.")
           .mod("examplemod", "Example Mod", "ExampleMod-1.0.jar")
           .evidence("- Mod 'Example Mod' (examplemod) 2.0 requires any version between 1.0 and 2.0 of mod 'Cool' "
                     "(cool-mod), but only the wrong version is present: 3.0 of mod 'x'")},
      {"no \" of \", no closing bracket, unknown id",
       lines({kTrigger, "Mod 'Ghost' ( ghost-mod"}),
       Want("incompatible", "high", "Ghost needs a different version of another mod",
            "Fabric stopped before starting the game. Needed: . Install that mod from Browse, or disable Ghost to "
            "start without it.")
           .mod("ghost-mod", "ghost-mod")
           .evidence("Mod 'Ghost' ( ghost-mod")},
      // The game, Java and the loader are never mods to install from Browse
      // (real lines of Fabric Loader 0.14 and 0.16).
      {"a build for another game version",
       lines({kTrigger, "\t - Mod 'Fabric API' (fabric-api) 0.92.0+1.20.1 requires version 1.20.1 of 'Minecraft' "
                        "(minecraft), but only the wrong version is present: 1.21.1!"}),
       Want("incompatible", "high", "Fabric API is made for another Minecraft version",
            "Fabric stopped before starting the game. Fabric API asks for version 1.20.1 of Minecraft, and this "
            "instance has Minecraft 1.21.1. Install a build of Fabric API for this Minecraft version from Browse, "
            "or disable it to start without it.")
           .mod("fabric-api", "Fabric API")
           .evidence("- Mod 'Fabric API' (fabric-api) 0.92.0+1.20.1 requires version 1.20.1 of 'Minecraft' "
                     "(minecraft), but only the wrong version is present: 1.21.1!")},
      {"the game named bare, as older loaders do",
       lines({kTrigger, "Mod 'Sodium' (sodium) 0.5.8 requires version 1.20.1 of minecraft, which is missing!"}),
       Want("incompatible", "high", "Sodium is made for another Minecraft version",
            "Fabric stopped before starting the game. Sodium asks for version 1.20.1 of Minecraft. Install a build "
            "of Sodium for this Minecraft version from Browse, or disable it to start without it.")
           .mod("sodium", "Sodium", "sodium.jar")
           .evidence("Mod 'Sodium' (sodium) 0.5.8 requires version 1.20.1 of minecraft, which is missing!")},
      {"another Java",
       lines({kTrigger, "\t - Mod 'Iris' (iris) 1.8.0 requires version 21 or later of 'OpenJDK 64-Bit Server VM' "
                        "(java), but only the wrong version is present: 17!"}),
       Want("incompatible", "high", "Iris needs another Java",
            "Fabric stopped before starting the game. Iris asks for version 21 or later of Java, and this instance "
            "has Java 17. Pick that Java for the instance in Options, or disable Iris to start without it.")
           .mod("iris", "Iris", "iris-1.8.jar")
           .evidence("- Mod 'Iris' (iris) 1.8.0 requires version 21 or later of 'OpenJDK 64-Bit Server VM' (java), "
                     "but only the wrong version is present: 17!")},
      {"another loader",
       lines({kTrigger, "\t - Mod 'Cool' (cool-mod) 2.0 requires version 0.16.0 or later of 'Fabric Loader' "
                        "(fabricloader), but only the wrong version is present: 0.15.11!"}),
       Want("incompatible", "high", "Cool needs another Fabric Loader version",
            "Fabric stopped before starting the game. Cool asks for version 0.16.0 or later of Fabric Loader, "
            "and this instance has Fabric Loader 0.15.11. Choose that loader version for the instance, or disable "
            "Cool to start without it.")
           .mod("cool-mod", "Cool Mod", "coolmod.jar")
           .evidence("- Mod 'Cool' (cool-mod) 2.0 requires version 0.16.0 or later of 'Fabric Loader' "
                     "(fabricloader), but only the wrong version is present: 0.15.11!")},
      // A mod that refuses another installed one: remove or change one of
      // the two, never install (real lines of Fabric Loader 0.14 and 0.16).
      {"incompatible with an installed mod, loader 0.14",
       lines({"[14:02:11] [main/ERROR]: Incompatible mod set!",
              "net.fabricmc.loader.impl.FormattedException: Mod resolution encountered an incompatible mod set!",
              "A potential solution has been determined:",
              "\t - Remove mod 'Example Mod' (examplemod) 1.0.0 (/home/p/instances/a/mods/ExampleMod-1.0.jar).",
              "Unmet dependency listing:",
              "\t - Mod 'Example Mod' (examplemod) 1.0.0 is incompatible with any version of mod 'Fabric API' "
              "(fabric-api), but a matching version is present: 0.76.0+1.19.4!",
              "\t\t - The developer(s) of mod 'Example Mod' (examplemod) have found that this combination doesn't "
              "work. You need to remove one of the mods or check for updates that resolve the issue."}),
       Want("incompatible", "high", "Example Mod cannot run together with Fabric API",
            "Fabric stopped before starting the game. Example Mod does not work with Fabric API, and this "
            "instance has Fabric API 0.76.0+1.19.4. Disable or remove Example Mod or Fabric API, or update one of "
            "them to a version that works with the other.")
           .mod("examplemod", "Example Mod", "ExampleMod-1.0.jar")
           .evidence("- Mod 'Example Mod' (examplemod) 1.0.0 is incompatible with any version of mod 'Fabric API' "
                     "(fabric-api), but a matching version is present: 0.76.0+1.19.4!")},
      {"incompatible with a range of an installed mod, loader 0.16",
       lines({"[09:41:07] [main/ERROR]: Incompatible mods found!",
              "net.fabricmc.loader.impl.FormattedException: Some of your mods are incompatible with the game or "
              "each other!",
              "A potential solution has been determined, this may resolve your problem:",
              "\t - Replace mod 'Sodium' (sodium) 0.5.8 with any version after 0.5.999.",
              "More details:",
              "\t - Mod 'Iris' (iris) 1.8.0 is incompatible with version 0.5.999 or earlier of mod 'Sodium' "
              "(sodium), but a matching version is present: 0.5.8!"}),
       Want("incompatible", "high", "Iris cannot run together with Sodium",
            "Fabric stopped before starting the game. Iris does not work with version 0.5.999 or earlier of "
            "Sodium, and this instance has Sodium 0.5.8. Disable or remove Iris or Sodium, or update one of them "
            "to a version that works with the other.")
           .mod("iris", "Iris", "iris-1.8.jar")
           .evidence("- Mod 'Iris' (iris) 1.8.0 is incompatible with version 0.5.999 or earlier of mod 'Sodium' "
                     "(sodium), but a matching version is present: 0.5.8!")},
      {"incompatible with two present versions, loader 0.16",
       lines({kTrigger, "More details:",
              "\t - Mod 'Cool' (cool-mod) 2.0 is incompatible with any version of mod 'Example Mod' (examplemod), "
              "but matching versions are present: 1.0.0/1.1.0!"}),
       Want("incompatible", "high", "Cool cannot run together with Example Mod",
            "Fabric stopped before starting the game. Cool does not work with Example Mod, and this instance has "
            "Example Mod 1.0.0/1.1.0. Disable or remove Cool or Example Mod, or update one of them to a version "
            "that works with the other.")
           .mod("cool-mod", "Cool Mod", "coolmod.jar")
           .evidence("- Mod 'Cool' (cool-mod) 2.0 is incompatible with any version of mod 'Example Mod' "
                     "(examplemod), but matching versions are present: 1.0.0/1.1.0!")},
      {"a conflict with an installed mod, loader 0.16",
       lines({kTrigger, "\t - Mod 'Sodium' (sodium) 0.5.8 conflicts with any version of mod 'Iris' (iris), which is "
                        "present with the following version: 1.8.0!"}),
       Want("incompatible", "high", "Sodium cannot run together with Iris",
            "Fabric stopped before starting the game. Sodium does not work with Iris, and this instance has Iris "
            "1.8.0. Disable or remove Sodium or Iris, or update one of them to a version that works with the "
            "other.")
           .mod("sodium", "Sodium", "sodium.jar")
           .evidence("- Mod 'Sodium' (sodium) 0.5.8 conflicts with any version of mod 'Iris' (iris), which is "
                     "present with the following version: 1.8.0!")},
      {"incompatible with this game version, loader 0.16",
       lines({kTrigger, "\t - Mod 'Sodium' (sodium) 0.5.8 is incompatible with version 1.21 or later of 'Minecraft' "
                        "(minecraft), but a matching version is present: 1.21.1!"}),
       Want("incompatible", "high", "Sodium is made for another Minecraft version",
            "Fabric stopped before starting the game. Sodium does not work with version 1.21 or later of "
            "Minecraft, and this instance has Minecraft 1.21.1. Install a build of Sodium for this Minecraft "
            "version from Browse, or disable it to start without it.")
           .mod("sodium", "Sodium", "sodium.jar")
           .evidence("- Mod 'Sodium' (sodium) 0.5.8 is incompatible with version 1.21 or later of 'Minecraft' "
                     "(minecraft), but a matching version is present: 1.21.1!")},
      {"incompatible with this Java, loader 0.14",
       lines({kTrigger, "\t - Mod 'Iris' (iris) 1.8.0 is incompatible with version 22 or later of "
                        "'OpenJDK 64-Bit Server VM' (java), but a matching version is present: 22!"}),
       Want("incompatible", "high", "Iris needs another Java",
            "Fabric stopped before starting the game. Iris does not work with version 22 or later of Java, and "
            "this instance has Java 22. Pick another Java for the instance in Options, or disable Iris to start "
            "without it.")
           .mod("iris", "Iris", "iris-1.8.jar")
           .evidence("- Mod 'Iris' (iris) 1.8.0 is incompatible with version 22 or later of 'OpenJDK 64-Bit Server "
                     "VM' (java), but a matching version is present: 22!")},
      {"40th line of the window qualifies", kTrigger + "\n" + filler(38) + kIrisLine + "\n", iris_missing()},
      {"41st line is outside the window; rule 2 still decides over memory",
       kTrigger + "\n" + filler(39) + kIrisLine + "\n" + kOom, kFabricFallback},
      {"\"' (\" overlapping \"Mod '\" does not qualify",
       lines({kTrigger, "Mod ' (iris) which is missing", kIrisLine}), iris_missing()},
      {"\"' (\" before \"Mod '\" does not qualify", lines({kTrigger, "x' (y) Mod 'Iris' (iris)"}), kFabricFallback},
      {"a line before the trigger is not looked at", lines({kIrisLine, kTrigger}), kFabricFallback},

      // 3: mixin failures.
      {"mixin failure",
       lines({"[main/ERROR]: Critical injection failure: Mixin [examplemod.mixins.json:TitleMixin from mod "
              "examplemod] failed"}),
       Want("mixin", "high", "Example Mod failed to change Minecraft's code",
            "Example Mod is probably built for a different Minecraft version, or clashes with another mod that "
            "changes the same code. Update it, or disable it and try again.")
           .mod("examplemod", "Example Mod", "ExampleMod-1.0.jar")
           .evidence("[main/ERROR]: Critical injection failure: Mixin [examplemod.mixins.json:TitleMixin from mod "
                     "examplemod] failed")},
      {"empty token goes on; letters of any script, digits, - and _",
       lines({"Mixin apply failed from mod (none)", "mixin transformation failed from mod môd_2-x)." + kOom}),
       Want("mixin", "high", "môd_2-x failed to change Minecraft's code",
            "môd_2-x is probably built for a different Minecraft version, or clashes with another mod that changes "
            "the same code. Update it, or disable it and try again.")
           .mod("môd_2-x", "môd_2-x")
           .evidence("mixin transformation failed from mod môd_2-x)." + kOom.substr(0, kOom.size() - 1))},
      {"the launcher's own mod is named but never offered to switch off",
       "Mixin apply failed from mod tarnwick\n",
       Want("mixin", "high", "Tarnwick Client failed to change Minecraft's code",
            "Tarnwick Client is probably built for a different Minecraft version, or clashes with another mod that "
            "changes the same code. Update it, or disable it and try again.")
           .mod("tarnwick", "Tarnwick Client")
           .evidence("Mixin apply failed from mod tarnwick")},
      {"platform mods are not excluded from mixin failures",
       "Mixin apply failed from mod fabric-api\n",
       Want("mixin", "high", "Fabric API failed to change Minecraft's code",
            "Fabric API is probably built for a different Minecraft version, or clashes with another mod that "
            "changes the same code. Update it, or disable it and try again.")
           .mod("fabric-api", "Fabric API")
           .evidence("Mixin apply failed from mod fabric-api")},
      {"a mixin line that did not fail", "Mixin config from mod examplemod loaded\n", kNothing},

      // 4: entrypoints.
      {"platform entrypoint passed over, unknown mod blamed",
       lines({"Could not execute entrypoint stage 'main' due to errors, provided by 'fabric'!",
              "Could not execute entrypoint stage 'client' due to errors, provided by 'coolmod'!"}),
       Want("mod-error", "high", "coolmod failed while the game was starting",
            "coolmod's start-up code stopped with an error, so Minecraft could not finish loading. Update it, or "
            "disable it and try again.")
           .mod("coolmod", "coolmod")
           .evidence("Could not execute entrypoint stage 'client' due to errors, provided by 'coolmod'!")},
      {"known entrypoint mod names its jar",
       "  entrypoint failed, provided by 'cool-mod\n",
       Want("mod-error", "high", "Cool Mod failed while the game was starting",
            "Cool Mod's start-up code stopped with an error, so Minecraft could not finish loading. Update it, or "
            "disable it and try again.")
           .mod("cool-mod", "Cool Mod", "coolmod.jar")
           .evidence("entrypoint failed, provided by 'cool-mod")},
      {"an empty entrypoint id goes on", "entrypoint provided by ''\n" + kOom,
       Want("memory", "high", "Minecraft ran out of memory",
            "Give the instance more memory in Options (6 to 8 GB for large modpacks), or remove heavy mods or "
            "resource packs.")},

      // 5 to 7.
      {"newer class version",
       "Exception in thread \"main\" java.lang.UnsupportedClassVersionError: x has been compiled by a more recent "
       "version  \r\n",
       Want("java", "high", "A mod needs a newer Java",
            "This mod was built for a newer Java than the instance uses. Pick a newer Java in Options, or use a "
            "build of the mod for this Minecraft version.")
           .evidence("Exception in thread \"main\" java.lang.UnsupportedClassVersionError: x has been compiled by a "
                     "more recent version")},
      {"OpenGL start failure",
       lines({"java.lang.IllegalStateException: boom", "  GLFW error 65542: WGL: The driver does not appear to "
                                                       "support OpenGL"}),
       Want("graphics-driver", "high", "The graphics driver could not start OpenGL",
            "Update the graphics driver from NVIDIA, AMD or Intel. On laptops, make sure Java runs on the dedicated "
            "GPU.")
           .evidence("GLFW error 65542: WGL: The driver does not appear to support OpenGL")},

      // 8: fatal errors of the virtual machine.
      {"problematic frame before C frame, inside the driver",
       lines({"# A fatal error has been detected by the Java Runtime Environment:", "#  EXCEPTION_ACCESS_VIOLATION",
              "# Problematic frame:  ", "# C  [nvoglv64.dll+0xdeadbe]"}),
       Want("graphics-driver", "medium", "The game crashed inside the graphics driver",
            "Update the graphics driver. If it keeps happening, try without shader packs.")
           .evidence("# Problematic frame:  ")},
      {"native crash, frame lines untrimmed only",
       lines({"EXCEPTION_ACCESS_VIOLATION", " # C  [indented.dll]", "# C  [lwjgl.dll+0x1234]", "# C  [later.dll]"}),
       Want("native", "low", "Java crashed in native code",
            "This is usually a driver, overlay (recording or RGB software) or native library problem rather than a "
            "single mod.")
           .evidence("# C  [lwjgl.dll+0x1234]")},
      {"native crash without a frame line",
       "A fatal error has been detected by the Java Runtime Environment\n#C [x]\n",
       Want("native", "low", "Java crashed in native code",
            "This is usually a driver, overlay (recording or RGB software) or native library problem rather than a "
            "single mod.")},

      // 9: suspected mods of a crash report.
      {"the id in the last brackets",
       lines({"-- Head --", "\tSuspected Mods: Example Mod (examplemod), Cool Mod (cool-mod))", npe}),
       Want("mod-error", "medium", "Cool Mod is the most likely cause",
            "Minecraft's crash report points at Cool Mod. Update it, or try without it.")
           .mod("cool-mod", "Cool Mod")
           .evidence("Suspected Mods: Example Mod (examplemod), Cool Mod (cool-mod))")},
      {"\"Suspected Mod\" after white space", lines({"  Suspected Mod:", "  Example Mod (examplemod)"}),
       kNothing},
      {"\"Suspected Mod\" with its id",
       "\t Suspected Mod: Example Mod (examplemod)\n",
       Want("mod-error", "medium", "Example Mod is the most likely cause",
            "Minecraft's crash report points at Example Mod. Update it, or try without it.")
           .mod("examplemod", "Example Mod")
           .evidence("Suspected Mod: Example Mod (examplemod)")},
      {"no mod in brackets: the first error decides", lines({"Suspected Mods: None", npe, "\tat x.Y.z(Y.java)"}),
       crashed(npe)},
      {"only the first suspect line is tried",
       lines({"Suspected Mods: Unknown (stranger)", "Suspected Mods: Example Mod (examplemod)"}), kNothing},
      {"a platform suspect is not blamed", "Suspected Mods: Fabric API (fabric-api)\n", kNothing},

      // 10: the first error and its frames.
      {"knot frame of the game, then the mod's frame",
       lines({npe, "\tat knot//knot//net.minecraft.client.Main.run(Main.java:1)",
              "\tat knot//com.example.CoolMod.mixin.Foo.bar(Foo.java:12)", "\tat com.example.examplemod.Z.z(Z.java)"}),
       Want("mod-error", "medium", "Cool Mod threw an error",
            "The first error came from Cool Mod's code. Update it, or try without it. Error: " + npe)
           .mod("cool-mod", "Cool Mod")
           .evidence("at knot//com.example.CoolMod.mixin.Foo.bar(Foo.java:12)")},
      {"CR LF frames, and \"Error:\" as the trigger",
       lines({"Error: something broke", "at com.example.examplemod.A.b(A.java:3)"}, "\r\n"),
       Want("mod-error", "medium", "Example Mod threw an error",
            "The first error came from Example Mod's code. Update it, or try without it. Error: Error: something "
            "broke")
           .mod("examplemod", "Example Mod")
           .evidence("at com.example.examplemod.A.b(A.java:3)")},
      {"the first frame outside the platform names no mod; a later one is not looked at",
       lines({npe, "\tat java.base/x", "\tat org.lwjgl.Thing.call(Thing.java)",
              "\tat com.example.examplemod.A.b(A.java)"}),
       crashed(npe)},
      {"a frame of a platform mod decides as no mod",
       lines({npe, "\tat com.llamalad7.mixinextras.Hook.run(Hook.java)", "\tat com.example.examplemod.A.b(A.java)"}),
       crashed(npe)},
      {"a frame past the 40 lines is not looked at", npe + "\n" + filler(0) + [] {
         // These frames must be ones the rule passes over. Frames of the game are, while filler()
         // lines would stop the search at the first of them and the case would pass without ever
         // reaching the limit.
         std::string s;
         for (int i = 0; i < 39; ++i) s += "\tat net.minecraft.F.f" + std::to_string(i) + "()\n";
         return s + "\tat com.example.examplemod.A.b(A.java)\n";
       }(),
       crashed(npe)},
      {"the 40th line still decides", npe + "\n" + [] {
         std::string s;
         for (int i = 0; i < 38; ++i) s += "\tat sun.F.f" + std::to_string(i) + "()\n";
         return s + "\tat com.example.examplemod.A.b(A.java)\n";
       }(),
       Want("mod-error", "medium", "Example Mod threw an error",
            "The first error came from Example Mod's code. Update it, or try without it. Error: " + npe)
           .mod("examplemod", "Example Mod")
           .evidence("at com.example.examplemod.A.b(A.java)")},
      {"a 500-character error is cut to 200 characters in the detail only", long_error + "\n",
       Want("unknown", "low", "The game crashed",
            "First error: " + std::string(text::cut_chars(long_error, 200)))
           .evidence(long_error)},
  };
  return out;
}

TEST(CrashRules, EveryRuleAndItsEdges) {
  for (const Case& c : cases()) {
    // Only the text changes from case to case. A case that needs another mod needs it in
    // installed(), where it could also start to match frames or ids in the other cases.
    const Diagnosis got = classify_game_log(c.text, installed());
    // Comparing the written JSON checks the whole record at once, including a mod or evidence that
    // should not be there, and a failure prints both records next to the case name.
    EXPECT_EQ(record::write_json(got), record::write_json(c.want.d)) << c.name;
  }
}

TEST(CrashRules, LongErrorsAreCutInCharactersNotBytes) {
  // "Exception: " has 11 characters, so 489 two-byte letters follow to reach 500. Byte and
  // character counts are then far apart, 989 against 500.
  std::string error = "Exception: ";
  while (text::char_count(error) < 500) error += "ü";
  // Stops the test if the letter is not stored as two bytes, since the input would then no longer
  // tell a byte cut from a character cut.
  ASSERT_EQ(error.size(), 11 + 2 * 489u);
  const Diagnosis mod_error =
      classify_game_log(error + "\n\tat com.example.examplemod.A.b(A.java)\n", installed());
  // The search text includes "Exception" so that it lands on the quoted error; adding 7 skips
  // "Error: " itself. What is left to the end of the detail is the error alone, cut to 160
  // characters when a mod is blamed.
  EXPECT_EQ(text::char_count(mod_error.detail.substr(mod_error.detail.find("Error: Exception") + 7)), 160u);

  // The same error without a frame below it and without a final line break, so it is also the
  // last, unfinished line of the text.
  const Diagnosis unknown = classify_game_log(error, installed());
  // The 13 is the length of "First error: ". Without a blamed mod the error may take 200
  // characters rather than 160.
  EXPECT_EQ(text::char_count(unknown.detail), 200u + 13);
  // This verdict quotes the error in full, all 500 characters; the limit of 400 checked below
  // applies when the line goes through attach_diagnosis_mod.
  EXPECT_EQ(unknown.evidence, error);

  // The two leading blanks show that the line is trimmed before it is cut: cutting first would
  // leave only 398 characters of the error. With an empty map the id serves as the name and there
  // is no jar, even at high confidence.
  const Diagnosis d = attach_diagnosis_mod(make_diagnosis("mod-error", "high", "h", "x"), "nobody", {}, "  " + error);
  EXPECT_EQ(d.evidence, std::string(text::cut_chars(error, 400)));
  EXPECT_EQ(d.mod_name, "nobody");
  EXPECT_EQ(d.mod_file, std::nullopt);
}

TEST(CrashRules, ModForFrameTakesTheFirstIdInOrder) {
  // "beta" is written first here on purpose, so that the next check can tell the map's order from
  // the order of writing.
  const ModMap mods = {{"beta", {"B", "b.jar"}}, {"al-pha", {"A", "a.jar"}}, {"ä", {"Ä", "ae.jar"}}};
  // Both ids fit this frame: BETA matches in any case, and alpha matches "al-pha" once the dash is
  // dropped. The answer is "al-pha", although BETA stands earlier in the frame, so the order of
  // the ids decides and not the position in the frame.
  EXPECT_EQ(mod_for_frame(mods, "x.BETA.alpha.Foo"), "al-pha");
  EXPECT_EQ(mod_for_frame(mods, "org.Beta"), "beta");
  // An id has to fill a whole part between dots. "beta" as the mere start of "betamax" does not
  // count, which keeps short ids from claiming foreign packages.
  EXPECT_EQ(mod_for_frame(mods, "org.betamax.Foo"), std::nullopt);
  EXPECT_EQ(mod_for_frame(mods, "org.Ä.Foo"), std::nullopt);  // only ASCII letters fold
  EXPECT_EQ(mod_for_frame(mods, "org.ä.Foo"), "ä");
  EXPECT_EQ(mod_for_frame({}, "a.b"), std::nullopt);
}

TEST(CrashRules, OnlySureVerdictsOnPlayersModsNameAJar) {
  const ModMap& mods = installed();
  // Varies just the confidence and the id, and returns the jar the verdict would name.
  auto file_of = [&](const char* confidence, const char* id) {
    return attach_diagnosis_mod(make_diagnosis("c", confidence, "h", "d"), id, mods, "line").mod_file;
  };
  EXPECT_EQ(file_of("high", "examplemod"), "ExampleMod-1.0.jar");
  EXPECT_EQ(file_of("medium", "examplemod"), std::nullopt);
  // This id is installed and has a jar, and is_platform_mod() below says no to it, so it is held
  // back by a check of its own and not by the platform list.
  EXPECT_EQ(file_of("high", "tarnwick"), std::nullopt);
  EXPECT_EQ(file_of("high", "fabric-api"), std::nullopt);
  EXPECT_EQ(file_of("high", "unknown"), std::nullopt);
  for (const char* id : {"java", "fabric", "minecraft", "fabric-api", "mixinextras", "fabricloader"})
    EXPECT_TRUE(is_platform_mod(id)) << id;
  // The match is exact: a capital letter or an underscore in place of the dash makes it another
  // id.
  for (const char* id : {"Fabric", "fabric_api", "tarnwick", ""}) EXPECT_FALSE(is_platform_mod(id)) << id;
}

// Random bytes and every cut of the fixture texts always get a verdict.
TEST(CrashRules, AnyInputGetsAVerdict) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::string> inputs;
  // Takes the beginnings of each text at lengths 0, 3, 6 and so on. Some end inside a character:
  // in the 500-character error, 33 plain bytes and a two-byte letter are followed by a three-byte
  // one, so the first 36 bytes end after its first byte.
  for (const Case& c : cases())
    for (std::size_t n = 0; n <= c.text.size(); n += 3) inputs.push_back(c.text.substr(0, n));
  // Holds the quotes, brackets, line breaks and slashes that the log lines above are taken apart
  // by, one complete two-byte letter, and two bytes that do not form valid UTF-8 together.
  const std::string alphabet = "Mod '() of,\r\n\t#C[]\xc3\xa9\xff\x80.:at knot//Exception";
  for (int i = 0; i < 2000; ++i) {
    std::string s(rng() % 200, '\0');
    // About one byte in four is drawn from all values and the rest from the alphabet. Letters of
    // more than one byte are thus often torn apart, and lengths run from 0 to 199.
    for (char& ch : s) ch = rng() % 4 == 0 ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
    inputs.push_back(s);
  }
  // No particular verdict is expected here. The point is that parsing ends normally, that there is
  // a headline to show, and that broken bytes from a log do not reach the JSON as invalid UTF-8.
  for (const std::string& s : inputs) {
    const Diagnosis d = classify_game_log(s, installed());
    EXPECT_FALSE(d.headline.empty());
    EXPECT_TRUE(text::is_valid_utf8(record::write_json(d)));
  }
}

}  // namespace
}  // namespace tw::crash
