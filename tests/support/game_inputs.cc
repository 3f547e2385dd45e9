/*
 * Builds the game inputs on disk: an image that is a 32-byte header followed by a hole, and a
 * folder of one-line text files. Both kinds of file go through write_file.
 */
#include "support/game_inputs.h"

#include <fstream>
#include <stdexcept>

#include "support/temp_dir.h"

namespace gr::test {

namespace fs = std::filesystem;

const std::vector<std::string> REQUIRED_GAME_FILES = {
    "map/MapStudio/m10_02_00_00.msb",
    "map/MapStudio/m18_01_00_00.msb",
    "param/GameParam/GameParam.parambnd.dcx",
    "chr/c0000.chrbnd.dcx",
};

std::string disc_header(char region) {
  std::string header(32, '\0');
  // Six characters replace six, so the string keeps its 32 bytes and the offsets 28 to 31 below
  // stay inside it.
  header.replace(0, 6, std::string("GZ2") + region + "01");
  header[28] = static_cast<char>(0xC2);
  header[29] = static_cast<char>(0x33);
  header[30] = static_cast<char>(0x9F);
  header[31] = static_cast<char>(0x3D);
  return header;
}

void write_sparse_file(const fs::path& path, const std::string& start, std::uint64_t size) {
  write_file(path, start);
  // Resizing needs an existing file, so the start is written first; a `size` below its length
  // would cut it.
  fs::resize_file(path, size);
}

void write_disc_image(const fs::path& path, char region, std::uint64_t size) {
  write_sparse_file(path, disc_header(region), size);
}

void write_game_folder(const fs::path& folder, const std::vector<std::string>& extra) {
  for (const std::vector<std::string>* list : {&REQUIRED_GAME_FILES, &extra})
    for (const std::string& file : *list)
      write_file(folder / fs::u8path(file), "sample game file " + file + "\n");
}

}  // namespace gr::test
