#pragma once
// The launcher's own launch class, for a Java that cannot read argument files:
// Java 8 takes "@file" for a class name, so a game on it starts as
// `java <JVM options> <launch class> <game's main class> <argument file>`,
// and the class (launch/ArgFileMain.java, compiled for Java 8 and embedded
// by the build) reads the file, removes it and calls the game's main class
// with the program arguments it held. The JVM options stay on the command
// line; the access token is only ever in the file.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tw::launch {

inline constexpr std::string_view kLaunchClassName = "tarnwick.launch.ArgFileMain";

// Whether a Java of this major version reads "@file" arguments (9 and later).
// An unknown version (0) does not count as one: the launch class runs on
// every Java from 8 on.
constexpr bool reads_arg_files(std::uint32_t java_major) { return java_major >= 9; }

// The class file's bytes, as the build compiled them.
std::string_view launch_class_bytes();

// The folder to put on the boot class path for the launch class: the
// launcher's own under the data folder's cache, the class written into it
// (through `write_atomic`) when it is missing or not these bytes. Throws
// tw::Error when it cannot be written.
std::filesystem::path place_launch_class(const std::filesystem::path& data_root);

}  // namespace tw::launch
