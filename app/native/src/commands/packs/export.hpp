#pragma once
// Exporting an instance: the record is read in the command, the archive is
// written by a background job whose "task-done" result is {"export": ...}.

#include <string>

#include <asio/awaitable.hpp>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/app_handle.hpp"
#include "app/jobs.hpp"
#include "export/writer.hpp"
#include "files/page_path.hpp"

namespace tw::app {

struct ExportDone {
  exports::ExportResult result;
};
TW_RECORD(ExportDone, TW_REQ_AS("export", result))

asio::awaitable<Job<ExportDone>> export_instance(CommandContext ctx, std::string id, exports::ExportOptions options,
                                                 files::PagePath path);

}  // namespace tw::app
