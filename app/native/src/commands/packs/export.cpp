#include "commands/packs/export.hpp"

#include <memory>
#include <utility>

#include <asio/awaitable.hpp>
#include <fmt/format.h>

#include "app/jobs.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "commands/catalogue/commands.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"

namespace tw::app {

namespace {

asio::awaitable<ExportDone> export_instance_task(AppHandle app, leftovers::TemporariesList& temporaries,
                                                     std::filesystem::path folder, std::filesystem::path target,
                                                     modrinth::Catalogue catalogue, instance::InstanceMeta meta,
                                                     exports::ExportOptions options,
                                                     std::shared_ptr<JobProgress> progress) {
  set_job_stage(*progress, "Packing files");
  exports::ExportResult result =
      co_await exports::write_export(app.runtime->blocking(), std::move(folder), std::move(target),
                                     std::move(catalogue), std::move(meta), std::move(options), &temporaries);
  co_return ExportDone{std::move(result)};
}

}  // namespace

asio::awaitable<Job<ExportDone>> export_instance(CommandContext ctx, std::string id, exports::ExportOptions options,
                                             files::PagePath path) {
  App& state = ctx.state;
  const AppHandle& app = ctx.app;
  const std::filesystem::path folder = files::instance_dir(state.data_root, id);
  // The record is one small file, read in this task: behind a busy pool
  // (another export's world, say) the reply would wait for all of it.
  instance::InstanceMeta meta = instance::read_instance_meta(folder);
  // Writing into the launcher's own folder could replace its records.
  exports::refuse_target_in_data_folder(path, state.data_root);
  modrinth::Catalogue catalogue = catalogue_of(state);
  std::string label = fmt::format("Exporting {}", meta.name);
  co_return spawn_job(state.jobs, app, std::move(label), [&](std::shared_ptr<JobProgress> progress) {
    // The job reads, compresses and writes on the blocking pool; the reply
    // with its id goes out at once.
    return export_instance_task(app, state.export_temporaries, folder, path, std::move(catalogue),
                                std::move(meta), std::move(options), std::move(progress));
  });
}

}  // namespace tw::app
