// One verified download, for bench/download: download_bench URL SHA256 DESTINATION
// Prints the peak resident memory of the process when it is done.
#include <sys/resource.h>

#include <cstdio>
#include <exception>

#include "base/failures.h"
#include "core/acquire/download.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: download_bench URL SHA256 DESTINATION\n");
    return 2;
  }
  try {
    const gr::CancelFlag cancel;
    gr::download(gr::Json{{"url", argv[1]}, {"sha256", argv[2]}}, argv[3], cancel);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_rss_kib %ld\n", usage.ru_maxrss);
  return 0;
}
