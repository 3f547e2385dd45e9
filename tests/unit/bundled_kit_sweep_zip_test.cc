#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/extract_fixture.h"
#include "support/fault_disk.h"

// The extraction's durable operations, swept in process, on Linux and under Wine.
namespace gr {
namespace {

using test::Extract;
using test::kit_entries;
using test::listing;
using test::standard_files;

// An extraction stopped at any of its durable operations, by a kill or a power loss, leaves
// no promoted kit that fails to verify, and the next extraction ends with the one kit and its
// lock in the cache. In process, through the fault disk.
TEST_F(Extract, StoppedAtAnyDurableOperationLeavesNoBrokenKit) {
  package(kit_entries(standard_files()));
  test::Sweep sweep;
  sweep.scope = cache_;
  sweep.stash = dir_ / "stash";
  // The cache folder is there, on the disk: a power loss could otherwise take it whole.
  sweep.reset = [&] {
    fs::remove_all(cache_);
    fs::create_directories(cache_);
  };
  sweep.work = [&] { run(); };
  sweep.check_stopped = [&] {
    std::vector<std::string> failures;
    if (fs::exists(cache_ / id12())) {
      try {
        verify_rows(cache_ / id12(), read(cache_ / id12() / "kit.json").at("files"), "kit.json");
      } catch (const std::exception& e) {
        failures.push_back(std::string("the promoted kit does not verify: ") + e.what());
      }
    }
    return failures;
  };
  sweep.check_finished = [&] {
    std::vector<std::string> failures;
    if (listing(cache_) != promoted()) {
      std::string names;
      for (const std::string& name : listing(cache_)) names += " " + name;
      failures.push_back("the kit cache holds" + names);
    }
    return failures;
  };
  const test::SweepFigures figures = test::sweep(sweep, true, 0);
  test::record_figures("extraction", figures);
  EXPECT_EQ(figures.held, figures.points);
}

}  // namespace
}  // namespace gr
