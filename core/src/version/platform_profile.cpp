/*
 * Each table is a function-local static, built once on first call even when threads race, so the
 * returned reference stays valid for the rest of the run and callers need not copy it.
 */
#include "version/platform_profile.hpp"

namespace tw::version {

const PlatformProfile& windows_profile() {
  static const PlatformProfile profile{
      .os_name = "windows",
      .archs = {"amd64", "x86_64"},
      .natives = "natives-windows",
      .java_program = "java.exe",
      .adoptium_os = "windows",
      .adoptium_arch = "x64",
      .classpath_separator = ';',
  };
  return profile;
}

const PlatformProfile& linux_profile() {
  // The conditionals test only for aarch64; a build for another architecture takes the x86-64
  // words.
  static const PlatformProfile profile{
      .os_name = "linux",
#if defined(__aarch64__)
      .archs = {"aarch64", "arm64"},
#else
      .archs = {"amd64", "x86_64"},
#endif
      .natives = "natives-linux",
      .java_program = "java",
      .adoptium_os = "linux",
#if defined(__aarch64__)
      .adoptium_arch = "aarch64",
#else
      .adoptium_arch = "x64",
#endif
      .classpath_separator = ':',
  };
  return profile;
}

}  // namespace tw::version
