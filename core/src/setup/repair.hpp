#pragma once
// Putting an instance's installation right without touching worlds or game
// options: the class-data-sharing archives cleared, the game files installed
// again (intact files only checked), the launcher's client mods brought in
// line with the record, damaged mod jars reported (never removed), and the
// last crash forgotten.
//
// setup holds the instance work that needs the installer, the version
// records or the client jars as well as the instance records, so that
// instance/ stays below all of them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "client/sync.hpp"
#include "http/client.hpp"
#include "instance/record_lock.hpp"
#include "record/record.hpp"
#include "report/progress.hpp"
#include "version/installer.hpp"

namespace tw::setup {

struct RepairResult {
  std::vector<std::string> broken_mods;  // in listing order
  std::uint64_t files = 0;               // entries of the new installed-file index
};
TW_RECORD(RepairResult, TW_REQ(broken_mods), TW_REQ(files))

// The names in `mods` that end with ".jar" (exactly) and cannot be opened
// as a regular file or do not read as a ZIP archive (end record and central
// directory). Only regular files are opened, so a FIFO never blocks. A
// folder that cannot be listed fails with the system's message alone.
std::vector<std::string> damaged_mod_jars(const std::filesystem::path& mods);

struct RepairJob {
  std::filesystem::path data_dir;
  std::string id;
  std::optional<std::filesystem::path> client_jar;  // the shipped jar for the instance's version
  http::HttpClient client;
  version::InstallServices services;
  std::shared_ptr<client::ContentInstaller> content;
  instance::RecordLocks* locks = nullptr;
};

// The repair of instance `job.id`. The record is written at the end under
// its lock, re-read there, with only the repair's own changes applied (the
// last crash cleared, the sync's changes as content::apply_own_changes
// applies them), so changes made while the job ran stay. A failure ends the job with that step's
// error; finished steps keep their effect and the record is not written.
asio::awaitable<RepairResult> repair_instance_task(RepairJob job, std::shared_ptr<report::JobProgress> progress);

}  // namespace tw::setup
