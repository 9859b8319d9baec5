// The 32-bit library called through its export table as its real callers
// call it: the bridge expert in MetaTrader 4 calls the MT4... exports
// __stdcall, so each of them must remove its own arguments; a trading host
// calls the Broker... exports __cdecl and removes them itself. A mismatch
// leaves the caller's stack off by the argument bytes on every call, which
// crashes the terminal or the host sooner or later. MetaTrader's own code
// keeps the stack aligned to 4 bytes only, so every call is also made at
// each of the four possible 4-byte offsets from a 16-byte boundary.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/scratch.h"
#include "exports/velmora.h"
#include "platform/process.h"

extern "C" int32_t VelmoraCallWords(const void* fn, const uint32_t* words, int32_t count, int32_t pad,
                                    int32_t* popped, double* result);

namespace {

// Argument words as a 32-bit caller pushes them: a pointer or an int32 is
// one word, a double two (low word first).
struct Args {
  std::vector<uint32_t> words;
  Args& P(const void* p) {
    words.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
    return *this;
  }
  Args& I(int32_t v) {
    words.push_back(static_cast<uint32_t>(v));
    return *this;
  }
  Args& D(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    words.push_back(static_cast<uint32_t>(bits));
    words.push_back(static_cast<uint32_t>(bits >> 32));
    return *this;
  }
};

struct Call {
  int32_t result = 0;
  double doubleResult = 0.0;
  int32_t popped = -1;  // bytes of arguments the callee removed
};

std::vector<std::string> g_messages;
void VELMORA_HOSTCALL OnMessage(const char* text) { g_messages.push_back(text ? text : "(null)"); }
int32_t VELMORA_HOSTCALL OnProgress(int32_t) { return 1; }

class CallingConventionTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    library_ = PlatLibraryLoad(VELMORA_LIBRARY_PATH);
    ASSERT_NE(library_, nullptr) << "cannot load " << VELMORA_LIBRARY_PATH;
    g_messages.clear();
  }
  void TearDown() override {
    if (library_) PlatLibraryFree(library_);
  }

  // Calls the export through the thunk with the stack GetParam() bytes below
  // a 16-byte boundary at the call.
  Call Invoke(const char* name, const Args& args, bool returnsDouble = false) {
    Call c;
    const void* fn = PlatLibrarySymbol(library_, name);
    EXPECT_NE(fn, nullptr) << name << " is not exported";
    if (!fn) return c;
    const auto count = static_cast<int32_t>(args.words.size());
    const int32_t pad = (GetParam() - 4 * count) & 15;
    c.result = VelmoraCallWords(fn, args.words.data(), count, pad, &c.popped,
                                returnsDouble ? &c.doubleResult : nullptr);
    return c;
  }

  void* library_ = nullptr;
};

TEST_P(CallingConventionTest, BrokerExportsLeaveTheirArgumentsToTheCaller) {
  bt::ScratchDir dir;
  char name[64] = {};
  double d[10] = {};
  int32_t filled = 0;
  VelmoraBar bars[4] = {};
  const BrokerMessageFn message = &OnMessage;
  const BrokerProgressFn progress = &OnProgress;

  // Nothing is attached: every export that needs a bridge refuses at once,
  // which is all it takes to see how each one returns.
  struct Row {
    const char* name;
    Args args;
    int32_t result;
  };
  const Row rows[] = {
      {"BrokerOpen", Args().P(name).P(reinterpret_cast<const void*>(message)).P(reinterpret_cast<const void*>(progress)), 2},
      {"BrokerTest", Args(), 2},
      {"BrokerLogin", Args().P("12ab").P("").P("Demo").P(name), 0},
      {"BrokerTime", Args().P(&d[0]), 0},
      {"BrokerAsset", Args().P("EUR/USD").P(&d[0]).P(&d[1]).P(&d[2]).P(&d[3]).P(&d[4]).P(&d[5]).P(&d[6]).P(&d[7]).P(&d[8]), 0},
      {"BrokerAccount", Args().P("").P(&d[0]).P(&d[1]).P(&d[2]), 0},
      {"BrokerBuy", Args().P("EUR/USD").I(10).D(0.5).P(&d[0]), 0},
      {"BrokerTrade", Args().I(7).P(&d[0]).P(&d[1]).P(&d[2]).P(&d[3]), 0},
      {"BrokerSell2", Args().I(7).I(3).D(1.25).P(&d[0]).P(&d[1]).P(&d[2]).P(&filled), 0},
      {"BrokerStop", Args().I(7).D(1.05), 0},
      {"BrokerHistory2", Args().P("EUR/USD").D(46000.0).D(46001.0).I(5).I(4).P(bars), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Call c = Invoke(row.name, row.args);
    EXPECT_EQ(c.popped, 0);
    EXPECT_EQ(c.result, row.result);
  }
  // The arguments arrived where they belong: the name buffer got the
  // plug-in's name, and the message callback was called (cdecl, as the
  // host defines it) for the account that is no number.
  EXPECT_NE(name[0], 0);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_NE(g_messages[0].find("account number"), std::string::npos) << g_messages[0];

  // BrokerCommand returns a double in the x87 register, as cdecl does.
  const Call c = Invoke("BrokerCommand", Args().I(42).I(0), true);
  EXPECT_EQ(c.popped, 0);
  EXPECT_EQ(c.doubleResult, 0.0);
}

TEST_P(CallingConventionTest, MT4ExportsRemoveTheirOwnArguments) {
  bt::ScratchDir dir;
  const std::string file = dir.File("mt4sock03903201.sys");

  Call c = Invoke("MT4Init", Args().I(1).P("stack test").P("903201"));
  EXPECT_EQ(c.popped, 12);
  ASSERT_EQ(c.result, 1);
  ASSERT_TRUE(bt::FileExists(file));

  // Status: the six inputs reach the block as the expert passed them.
  const double status[6] = {1000.5, 990.25, 10.0, 1.7e9, 980.25, 4660.0};
  c = Invoke("MT4Respond", Args().I(171).I(0).P(status));
  EXPECT_EQ(c.popped, 12);
  const std::vector<unsigned char> bytes = bt::ReadFileBytes(file);
  ASSERT_GE(bytes.size(), 0x1F0u);
  EXPECT_EQ(bt::At<int32_t>(bytes, 0x0000), 1);     // heartbeat
  EXPECT_EQ(bt::At<int32_t>(bytes, 0x0010), 4660);  // terminalWindow
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bt::At<double>(bytes, 0x01C8 + 8 * i), status[i]) << "status value " << i;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 0x87B8), "stack test");

  char text[256] = {};
  double values[10] = {};
  c = Invoke("MT4Command", Args().P(text).P(values));
  EXPECT_EQ(c.popped, 8);
  EXPECT_EQ(c.result, 0);  // no host: nothing to hand over

  c = Invoke("MT4DeInit", Args());
  EXPECT_EQ(c.popped, 0);
  EXPECT_EQ(c.result, 0);
  EXPECT_FALSE(bt::FileExists(file));
}

INSTANTIATE_TEST_SUITE_P(StackOffsets, CallingConventionTest, ::testing::Values(0, 4, 8, 12),
                         [](const ::testing::TestParamInfo<int32_t>& p) {
                           return "below16by" + std::to_string(p.param);
                         });

}  // namespace
