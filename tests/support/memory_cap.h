// Runs an action in a forked child whose address space may grow by only so many bytes beyond
// what it already has, so that a test sees what a memory-starved run does. POSIX only.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include "base/failures.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GR_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GR_TEST_SANITIZED 1
#endif

namespace gr::test {

// Whether a cap on the address space means anything here: a sanitizer reserves its shadow
// memory up front and allocates within it, so the cap neither binds nor leaves room.
inline bool memory_cap_possible() {
#ifdef GR_TEST_SANITIZED
  return false;
#else
  return true;
#endif
}

// The process's current virtual size in bytes, from /proc.
inline std::uint64_t virtual_size() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) {
      std::istringstream fields(line.substr(7));
      std::uint64_t kib = 0;
      fields >> kib;
      return kib << 10;
    }
  }
  return 0;
}

// "" when `action` returns in the child, else "Kind: message" of what it threw (the diagnostic
// kind of a standard exception such as std::bad_alloc, which has no kind of ours).
template <typename Action>
std::string run_with_memory_cap(std::uint64_t headroom, Action&& action) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    const rlimit limit{virtual_size() + headroom, virtual_size() + headroom};
    std::string outcome;
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
      outcome = "setrlimit failed";
    } else {
      try {
        action();
      } catch (const Failure& e) {
        outcome = std::string(e.kind()) + ": " + e.what();
      } catch (const std::exception& e) {
        outcome = std::string("std::exception: ") + e.what();
      }
    }
    const char* at = outcome.data();
    std::size_t left = outcome.size();
    while (left > 0) {
      const ssize_t n = write(pipe_ends[1], at, left);
      if (n <= 0) break;
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string outcome;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    outcome.append(buffer, static_cast<std::size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "the child ended abnormally";
  return outcome;
}

}  // namespace gr::test
