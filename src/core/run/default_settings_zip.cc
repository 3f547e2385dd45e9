/*
 * Fills the run control's Settings with this system's paths and with callbacks that tie it to the
 * kit, the installation and the desktop.
 */
#include "core/run/default_settings.h"

#include "base/text.h"
#include "core/install/conversion.h"
#include "core/kit/bundled_kit.h"
#include "core/run/default_settings.h"
#include "core/run/long_paths.h"
#include "core/run/run_control.h"
#include "platform/desktop.h"
#include "platform/program.h"

// Apart from the rest of the run control because kit resolution unpacks archives (libzip).
namespace gr::run {

Settings default_settings(const CommandLineOptions& args, const fs::path& application_folder) {
  Settings settings;
  settings.args = args;
  settings.application_folder = application_folder;
  settings.program = platform::executable_path();
  const Desktop desktop = this_desktop();
  settings.windows = desktop.windows;
  settings.log_folder = local_data_folder(desktop) / "Gloamreach" / "logs";
  // Captures nothing and takes its input from job, so the callback does not depend on args or
  // application_folder staying alive after this function returns.
  settings.install = [](const Job& job) {
    // Resolved first because install needs the path of the kit; the same cancel flag and record go
    // to both stages.
    const fs::path kit = bundled_kit::resolve(job.args.kit, job.application_folder,
                                              job.args.kit_cache, job.cancel, job.record);
    InstallOptions options;
    // A pointer into job, which must therefore stay alive until install returns.
    options.cancel = &job.cancel;
    options.status = job.record;
    options.request_manual = job.request_manual;
    options.launcher_source = job.program;
    return install({.kit = kit,
                    .disc = utf8_path(job.selection.disc),
                    .dsr = utf8_path(job.selection.dsr),
                    .target = utf8_path(job.selection.target),
                    .cache = utf8_path(job.selection.cache)},
                   options);
  };
  settings.long_paths_enabled = [] { return long_paths::enabled(); };
  settings.enable_long_paths = [] { long_paths::enable(); };
  settings.start_detached = [](const std::vector<std::string>& command) {
    return platform::start_detached(command);
  };
  settings.open_file = [](const std::string& file) { return platform::open_with_desktop(file); };
  return settings;
}

}  // namespace gr::run
