#pragma once
// Starting the launcher anew in its own process, for the self-update: the
// process image is replaced by the (new) program, keeping the process id,
// its environment and working folder, while every descriptor it held beyond
// the standard three is closed, so the new program meets no listening
// socket or lock of the old one.

#include <filesystem>
#include <string>
#include <vector>

namespace tw::platform {

struct RunningProgram {
  std::filesystem::path executable;  // absolute
  std::vector<std::string> arguments;  // argv[1..]
};

// The program this process runs and the arguments it was started with.
// Throws tw::Error when the system does not tell.
RunningProgram running_program();

// Replaces this process with `program` started with `arguments` (argv[0] is
// the program's path). Returns only on failure, by throwing tw::Error with
// the system's message; descriptors are then still open (marked to close
// on a later exec).
void exec_program(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace tw::platform
