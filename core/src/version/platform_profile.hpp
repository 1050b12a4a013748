#pragma once
// What the game's documents and the Java runtimes depend on per operating
// system: the names a version file's rules compare against, the natives
// classifier, the Java program's file name, the Adoptium query words and the
// class-path separator. The Windows profile is the one the published rule
// tables describe; the launcher itself runs with the Linux one.

#include <string>
#include <vector>

namespace tw::version {

struct PlatformProfile {
  std::string os_name;             // an `os.name` a rule must name to apply
  std::vector<std::string> archs;  // the `os.arch` values that count as this machine
  std::string natives;             // classifier of the natives jars for this system
  std::string java_program;        // file name of the Java launcher inside `bin`
  std::string adoptium_os;
  std::string adoptium_arch;
  char classpath_separator = ':';
};

// 64-bit Windows: "windows", amd64 or x86_64, natives-windows, java.exe, ';'.
const PlatformProfile& windows_profile();
// Linux on the architecture the launcher was built for: "linux",
// natives-linux, "java", ':'.
const PlatformProfile& linux_profile();

}  // namespace tw::version
