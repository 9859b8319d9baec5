// A soak sized for every test run: a few thousand mixed exchanges with
// injected faults against `mtbridge terminal --echo`. The full one is
// scripts/soak.sh.
#include <gtest/gtest.h>

#include "reliability/fixture.h"
#include "reliability/soak.h"

namespace rel {
namespace {

class Soak : public Reliability {};

TEST_F(Soak, EveryAnswerIsItsOwnAndNothingGrows) {
  SoakConfig c;
#ifdef _WIN32
  c.exchanges = 1500;
  c.timeoutMs = 250;
#else
  c.exchanges = 4000;
#endif
  c.faultRate = 0.02;
  c.seed = 20240611;
  c.tool = MTBRIDGE_PATH;
  c.library = VELMORA_LIBRARY_PATH;
  c.dir = tmp_.dir;
  c.account = tmp_.account + "5";
  SoakFigures f;
  ASSERT_TRUE(RunSoak(c, &f)) << f.error;
  PrintSoakFigures(c, f, stdout);

  EXPECT_EQ(f.terminalExit, 0);
  EXPECT_EQ(f.total.exchanges, c.exchanges);
  // Never an answer that belongs to no request still owed one, or one whose
  // values do not fit together.
  EXPECT_EQ(f.total.mismatched, 0);
  // A second take only through a doubled or late answer of the same code.
  EXPECT_LE(f.total.duplicates, f.total.collisions);
  EXPECT_LE(f.total.collisions, f.twice + f.lateBeyond + f.total.failedOther);
  // Every exchange without a fault got its own answer, give or take a few
  // that a loaded machine delayed past the timeout.
  EXPECT_LE(f.total.failedOther, c.exchanges / 100);
  EXPECT_GE(f.total.answered + f.total.failedFault + f.total.failedOther + f.total.collisions, c.exchanges);
  // Flat: the same descriptors or handles, and no memory growth to speak of.
  EXPECT_LE(f.hostEnd.handles, f.hostStart.handles + 2);
  EXPECT_LE(f.hostEnd.memoryKiB, f.hostStart.memoryKiB + 4096);
}

}  // namespace
}  // namespace rel
