// `safe` with the fuzzer's bytes as the package path: it either refuses the path with one of
// our failures (a rule broken, or a lookup the file system refuses, such as a name too long)
// or returns a path that lies below the root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/failures.h"
#include "core/package_paths.h"
#include "core/tree.h"
#include "fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const gr::fs::path root = [] {
    const gr::fs::path folder = gr::fuzz::scratch() / "root";
    gr::fuzz::reset(folder / "inner");
    return gr::absolute_path(folder);
  }();
  const std::string relative(reinterpret_cast<const char*>(data), size);
  gr::fs::path resolved;
  try {
    resolved = gr::safe(root, relative);
  } catch (const gr::Failure&) {
    return 0;
  }
  // Below the root: the root's components are a strict prefix of the result's, and nothing
  // after them steps back up.
  auto at = resolved.begin();
  for (auto part = root.begin(); part != root.end(); ++part, ++at)
    if (at == resolved.end() || *at != *part) std::abort();
  if (at == resolved.end()) std::abort();
  for (; at != resolved.end(); ++at)
    if (*at == ".." || *at == "." || at->empty()) std::abort();
  return 0;
}
