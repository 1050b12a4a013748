#pragma once
// What a runtime install keeps in `runtimes` until it is done: the archive
// it downloads and the folder it unpacks into, both named after the runtime
// folder "temurin-<major>", so that what a killed install left can be told
// by its name; and the lock every install holds while it touches them.

#include <string>
#include <string_view>

#include "async/semaphore.hpp"

namespace tw::java {

// The one lock every install waits for, first come, first served.
async::Semaphore& java_install_lock();

// "{runtime}.partial": the folder the archive is unpacked into.
std::string unpack_folder_name(std::string_view runtime);
// "{runtime}.partial.zip" for a ZIP package (by its name), else
// "{runtime}.partial.tar.gz": the unpacker reads the kind from the name.
std::string archive_name(std::string_view runtime, std::string_view package_name);

enum class InstallPart { none, unpack_folder, archive };
// Which of the two `name` is for some runtime "temurin-<digits>".
InstallPart install_part(std::string_view name);

}  // namespace tw::java
