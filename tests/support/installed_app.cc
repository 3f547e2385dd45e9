/*
 * Finds the staged program through the build's GR_STAGE_APP_DIR and copies it over a folder,
 * replacing files of equal name.
 */
#include "support/installed_app.h"

namespace gr::test {

namespace fs = std::filesystem;

fs::path installed_app() {
  return fs::path(GR_STAGE_APP_DIR);
}

void copy_installed_app(const fs::path& app) {
  fs::create_directories(app);
  fs::copy(installed_app(), app,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

}  // namespace gr::test
