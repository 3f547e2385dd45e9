// TEMPORARY: a minimal `read` until the documents module lands; delete then.
#include <fstream>
#include <sstream>

#include "core/documents.h"
#include "core/failures.h"

namespace gr {

Json read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw_last_platform("Cannot read file", file);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw ValidationError(std::string("Invalid JSON document: ") + file.string());
  }
}

}  // namespace gr
