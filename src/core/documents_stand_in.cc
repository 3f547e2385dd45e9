// TEMPORARY: minimal read/read_object/atomic so that this branch links until the real
// documents module lands on main. Delete when merging it.
#include <fstream>
#include <sstream>

#include "core/documents.h"
#include "core/failures.h"
#include "platform/files.h"

namespace gr {

Json read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw_platform("Cannot read file", file, std::make_error_code(std::errc::io_error));
  std::ostringstream text;
  text << in.rdbuf();
  try {
    return Json::parse(text.str());
  } catch (const nlohmann::json::exception& e) {
    throw ValidationError(std::string("Invalid JSON document: ") + file.string());
  }
}

Json read_object(const fs::path& file) {
  Json value = read(file);
  if (!value.is_object()) throw GenericFailure("Expected a JSON object: " + file.string());
  return value;
}

void atomic(const fs::path& file, const Json& value) {
  fs::path temporary = file;
  temporary += ".tmp";
  {
    platform::File out = platform::File::create_truncate(temporary);
    out.write(value.dump(2, ' ', true) + "\n");
    out.sync();
    out.close();
  }
  fs::rename(temporary, file);
}

}  // namespace gr
