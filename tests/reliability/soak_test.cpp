// A soak sized for every test run: a few thousand mixed exchanges with
// injected faults against `mtbridge terminal --echo`. The full one is
// scripts/soak.sh.
#include <gtest/gtest.h>

#include "reliability/fixture.h"
#include "reliability/soak.h"

namespace rel {
namespace {

class Soak : public Reliability {};

// Against this test's own bridge file (the account gets the suffix), with
// the host workers at hand for soaks of more than one host.
SoakConfig Shared(const TempDir& tmp, const std::string& suffix) {
  SoakConfig c;
  c.tool = MTBRIDGE_PATH;
  c.library = VELMORA_LIBRARY_PATH;
  c.workerPath = VELMORA_SOAK_PATH;
  c.dir = tmp.dir;
  c.account = tmp.account + suffix;
#ifdef _WIN32
  c.timeoutMs = 250;
#endif
  return c;
}

// Runs the soak and prints its figures, then checks what holds for every
// soak: the terminal ended well, and never an answer that belongs to no
// request still owed one, or one whose values do not fit together; never a
// late or doubled answer taken for a later request of the same code.
void RunAndCheck(const SoakConfig& c, SoakFigures* f) {
  ASSERT_TRUE(RunSoak(c, f)) << f->error;
  PrintSoakFigures(c, *f, stdout);
  EXPECT_EQ(f->terminalExit, 0);
  EXPECT_EQ(f->total.mismatched, 0);
  EXPECT_EQ(f->total.duplicates, 0);
  EXPECT_EQ(f->total.collisions, 0);
}

TEST_F(Soak, EveryAnswerIsItsOwnAndNothingGrows) {
  SoakConfig c = Shared(tmp_, "5");
#ifdef _WIN32
  c.exchanges = 1500;
#else
  c.exchanges = 4000;
#endif
  c.faultRate = 0.02;
  c.seed = 20240611;
  SoakFigures f;
  ASSERT_NO_FATAL_FAILURE(RunAndCheck(c, &f));
  EXPECT_EQ(f.total.exchanges, c.exchanges);
  // Every exchange without a fault got its own answer, give or take a few
  // that a loaded machine delayed past the timeout.
  EXPECT_LE(f.total.failedOther, c.exchanges / 100);
  EXPECT_GE(f.total.answered + f.total.failedFault + f.total.failedOther + f.total.collisions, c.exchanges);
  // Flat: the same descriptors or handles, and no memory growth to speak of.
  EXPECT_LE(f.hostEnd.handles, f.hostStart.handles + 2);
  EXPECT_LE(f.hostEnd.memoryKiB, f.hostStart.memoryKiB + 4096);
}

// The same soak with a second host process on the terminal: the exchanges of
// the two interleave, and each host still gets its own answers only.
TEST_F(Soak, TwoHostsEachGetTheirOwnAnswers) {
  SoakConfig c = Shared(tmp_, "6");
#ifdef _WIN32
  c.exchanges = 800;
#else
  c.exchanges = 2500;
#endif
  c.faultRate = 0.02;
  c.seed = 20240612;
  c.hosts = 2;
  SoakFigures f;
  ASSERT_NO_FATAL_FAILURE(RunAndCheck(c, &f));
  EXPECT_EQ(f.workersFailed, 0) << "a worker had an answer that was not its own";
  EXPECT_EQ(f.total.exchanges, c.exchanges);
  // The faults hit either host's requests, and a held-back answer stalls
  // both: failures stay within what the faults explain and a margin.
  EXPECT_LE(f.total.failedFault + f.total.failedOther, 3 * (f.drops + f.lateBeyond + f.lateWithin) + c.exchanges / 50);
}

// Four host processes on one terminal, after a fifth host died owning the
// request channel: every host is blocked until the dead owner's bound has
// passed, then one takes the channel over, and all go on with their own
// answers only.
TEST_F(Soak, FourHostsGoOnAfterAHostDiedOwningTheChannel) {
  SoakConfig c = Shared(tmp_, "7");
#ifdef _WIN32
  c.exchanges = 300;
#else
  c.exchanges = 1000;
#endif
  c.faultRate = 0;
  c.seed = 20240613;
  c.hosts = 4;
  c.dyingOwnerTimeoutMs = 1500;  // a bound of 4 s
  SoakFigures f;
  ASSERT_NO_FATAL_FAILURE(RunAndCheck(c, &f));
  EXPECT_TRUE(f.ownerDied);
  EXPECT_EQ(f.workersFailed, 0) << "a worker had an answer that was not its own";
  // Blocked for the bound, then served: each blocked call costs one timeout.
  EXPECT_GE(f.total.answered, c.exchanges - 4000 / c.timeoutMs - c.exchanges / 50);
}

}  // namespace
}  // namespace rel
