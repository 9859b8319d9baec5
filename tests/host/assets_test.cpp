// Subscribing assets, reading quotes, reading account figures.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "host/host.h"
#include "host_fixture.h"
#include "support/faults.h"

namespace hosttest {
namespace {

using velmora::g_host;

// Drives BrokerAsset and BrokerAccount against the shared block, with the test playing the
// terminal through term and the onSleep hook. One export does two jobs: with null out-pointers it
// subscribes a name and waits for its first quote, with a price pointer it reads the stored one.
// Names and quotes are parallel tables joined by slot index, and value 0 of a quote tells its
// state: zero for none yet, negative for not served, positive for valid. A test that expects a
// quote installs the hook before it subscribes, because the quote has to arrive while the host
// sleeps.
class AssetTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Login();
  }
  static int32_t Subscribe(const char* asset) {
    return BrokerAsset(asset, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  static int32_t ReadPrice(const char* asset, double* price) {
    return BrokerAsset(asset, price, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // Bounded to the name size, so a slot without a terminator is not read past its end. It looks
  // beyond free slots too, which a read through BrokerAsset does not.
  int SlotOf(const char* asset) const {
    for (int i = 0; i < velmora::kAssetSlots; ++i)
      if (std::strncmp(term->assetNames[i], asset, velmora::kAssetNameSize) == 0) return i;
    return -1;
  }
  // The terminal delivers a quote (values 1..9, then 0) to the slot of the
  // named asset on the next cycle after it was subscribed.
  void QuoteOnNextCycle(const char* asset, double quote) {
    // The name is copied into the closure because the hook stays installed after this call returns
    // and may outlive the caller's pointer.
    onSleep = [this, name = std::string(asset), quote] {
      const int i = SlotOf(name.c_str());
      if (i < 0) return;
      double* q = term->assetQuotes[i].values;
      // Makes the hook deliver once per subscription: later cycles find value 0 set and leave it.
      // Subscribing a known name again clears value 0, which lets the hook fire again.
      if (q[0] != 0.0) return;
      pendingSeen = term->pendingAsset;
      for (int k = 1; k < velmora::kQuoteValues; ++k) q[k] = 100.0 + k;
      // Value 0 goes last and with release order because the host waits on it: once it is seen as
      // non-zero, values 1..9 are visible as well.
      velmora::StoreRelease(q[0], quote);
    };
  }
  // Copies the raw bytes of the whole block with an explicit length, so zero bytes don't cut it
  // short and comparing two copies reveals a write to whichever field.
  std::string Snapshot() const { return std::string(reinterpret_cast<const char*>(term), sizeof *term); }
  // Slot the host announced when the hook delivered; -1 matches no slot, so a delivery that did
  // not happen shows.
  int32_t pendingSeen = -1;
};

TEST_F(AssetTest, SubscriptionWaitsForTheFirstQuote) {
  term->requestCode = 175;  // a request in flight is none of its business
  term->responseCode = 33;
  QuoteOnNextCycle("EURUSD", 1.1);
  EXPECT_EQ(Subscribe("EURUSD"), 1);
  EXPECT_EQ(Sleeps(), 1);
  EXPECT_EQ(SlotOf("EURUSD"), 0);
  EXPECT_EQ(term->requestCode, 175);
  EXPECT_EQ(term->responseCode, 33);

  QuoteOnNextCycle("GBPUSD", 1.3);
  EXPECT_EQ(Subscribe("GBPUSD"), 1);
  EXPECT_EQ(SlotOf("GBPUSD"), 1);
  EXPECT_EQ(pendingSeen, 1);
}

// Fifteen letters and the terminator fill the 16-byte slot exactly; a sixteenth letter leaves no
// room, so the name is refused instead of cut.
TEST_F(AssetTest, NameLengthAndMissingNames) {
  const char* fifteen = "ABCDEFGHIJKLMNO";
  const char* sixteen = "ABCDEFGHIJKLMNOP";
  QuoteOnNextCycle(fifteen, 2.0);
  EXPECT_EQ(Subscribe(fifteen), 1);
  EXPECT_EQ(SlotOf(fifteen), 0);
  double price = 0;
  EXPECT_EQ(ReadPrice(fifteen, &price), 1);
  EXPECT_EQ(price, 2.0);

  ResetCounts();
  // Taken after the good subscription, so the refused calls below must also leave slot 0 and its
  // quote alone.
  const std::string before = Snapshot();
  price = -7;
  // The cast gives the braced list a single element type; with a bare nullptr it could not be
  // deduced.
  for (const char* bad : {sixteen, "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(bad ? bad : "(null)");
    EXPECT_EQ(Subscribe(bad), 0);
    EXPECT_EQ(ReadPrice(bad, &price), 0);
  }
  // A longer name that starts like a stored one is not that one.
  EXPECT_EQ(ReadPrice(sixteen, &price), 0);
  // The reverse case: a name that is the first 14 letters of the stored one does not match either.
  EXPECT_EQ(ReadPrice("ABCDEFGHIJKLMN", &price), 0);
  EXPECT_EQ(price, -7);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(Sleeps(), 0);
}

TEST_F(AssetTest, SlashIsKeptInTheName) {
  QuoteOnNextCycle("EUR/USD", 1.05);
  EXPECT_EQ(Subscribe("EUR/USD"), 1);
  EXPECT_STREQ(term->assetNames[0], "EUR/USD");
  double price = 0;
  EXPECT_EQ(ReadPrice("EUR/USD", &price), 1);
  EXPECT_EQ(price, 1.05);
  price = 0;
  EXPECT_EQ(ReadPrice("EURUSD", &price), 0);
  EXPECT_EQ(price, 0);
}

TEST_F(AssetTest, SameNameTwiceKeepsOneSlotAndFetchesAnew) {
  QuoteOnNextCycle("EURUSD", 1.1);
  ASSERT_EQ(Subscribe("EURUSD"), 1);
  QuoteOnNextCycle("USDJPY", 150.0);
  ASSERT_EQ(Subscribe("USDJPY"), 1);
  // Differs from the 109.0 the hook wrote there, so the check below can tell a kept value from one
  // delivered again.
  term->assetQuotes[1].values[9] = 42.0;

  // The second subscription clears values 0..8, keeps 9, and waits again.
  bool checked = false;
  onSleep = [&] {
    if (checked) return;
    checked = true;
    const double* q = term->assetQuotes[1].values;
    for (int k = 0; k < 9; ++k) EXPECT_EQ(q[k], 0.0) << k;
    EXPECT_EQ(q[9], 42.0);
    EXPECT_EQ(term->pendingAsset, 1);
    // Ends the wait; without this quote the subscription would run to its limit and return 0.
    velmora::StoreRelease(term->assetQuotes[1].values[0], 151.0);
  };
  ResetCounts();
  EXPECT_EQ(Subscribe("USDJPY"), 1);
  EXPECT_TRUE(checked);
  EXPECT_EQ(Sleeps(), 1);
  EXPECT_EQ(SlotOf("USDJPY"), 1);
  EXPECT_EQ(term->assetNames[2][0], 0);
}

TEST_F(AssetTest, ReadFillsTheOutParametersFromTheirQuoteValues) {
  QuoteOnNextCycle("EURUSD", 1.1);
  ASSERT_EQ(Subscribe("EURUSD"), 1);
  double* q = term->assetQuotes[0].values;
  // Gives every value its own number, so what lands in an argument names its source: 19.0 can come
  // from value 9 alone.
  for (int k = 0; k < velmora::kQuoteValues; ++k) q[k] = 10.0 + k;

  // Arguments 3..10 in order, and the quote value each receives.
  const int kValueOf[8] = {1, 9, 3, 4, 5, 6, 7, 8};
  double out[8];
  for (double& o : out) o = -1;
  double price = -1;
  EXPECT_EQ(BrokerAsset("EURUSD", &price, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &out[6],
                        &out[7]),
            1);
  EXPECT_EQ(price, 10.0);
  // For a = 1 this is argument 4, which receives value 9 and so must be 19.0.
  for (int a = 0; a < 8; ++a) EXPECT_EQ(out[a], 10.0 + kValueOf[a]) << "argument " << a + 3;
  for (double o : out) EXPECT_NE(o, 12.0) << "value 2 reaches no argument";

  // One out-parameter at a time: each gets its own value and nothing else
  // is written.
  for (int a = 0; a < 8; ++a) {
    SCOPED_TRACE(a + 3);
    double* ptr[8] = {};
    double one = -1;
    ptr[a] = &one;
    price = -1;
    EXPECT_EQ(BrokerAsset("EURUSD", &price, ptr[0], ptr[1], ptr[2], ptr[3], ptr[4], ptr[5], ptr[6], ptr[7]), 1);
    EXPECT_EQ(one, 10.0 + kValueOf[a]);
  }

  // Only the price.
  price = -1;
  EXPECT_EQ(ReadPrice("EURUSD", &price), 1);
  EXPECT_EQ(price, 10.0);
}

TEST_F(AssetTest, ReadOfAnAssetWithoutAValidQuote) {
  double price = -1;
  EXPECT_EQ(ReadPrice("EURUSD", &price), 0) << "never subscribed";
  std::strcpy(term->assetNames[0], "EURUSD");
  EXPECT_EQ(ReadPrice("EURUSD", &price), 0) << "no quote yet";
  term->assetQuotes[0].values[0] = -1.0;
  EXPECT_EQ(ReadPrice("EURUSD", &price), 0) << "not served";
  EXPECT_EQ(price, -1);
  // Past the first free slot nothing is looked at.
  std::strcpy(term->assetNames[2], "GBPUSD");
  // Slot 1 has no name, so the search stops there and this valid quote in slot 2 is not reached.
  term->assetQuotes[2].values[0] = 1.3;
  EXPECT_EQ(ReadPrice("GBPUSD", &price), 0);
}

// A negative value 0 counts as an answer, so the wait ends after one sleep instead of running its
// full 4000 ms.
TEST_F(AssetTest, NegativeQuoteEndsTheWaitAndLaterReadsFail) {
  QuoteOnNextCycle("XAUUSD", -1.0);
  EXPECT_EQ(Subscribe("XAUUSD"), 0);
  EXPECT_EQ(Sleeps(), 1);
  double price = 0;
  EXPECT_EQ(ReadPrice("XAUUSD", &price), 0);
}

// The first quote has a limit of its own: 4000 ms whatever the timeout, and
// the slot stays subscribed for a quote that comes later.
TEST_F(AssetTest, FirstQuoteWaitIs4000MsWhateverTheTimeout) {
  struct Row {
    int32_t timeout, interval;
    int64_t sleeps;
  };
  // Sleeps are 4000 over the interval, rounded up: 4000 / 20 = 200, 4000 / 50 = 80, and at 3000
  // the second sleep passes the limit. Timeouts of 0 and -1, which switch other waits off, change
  // nothing here.
  const Row rows[] = {{25000, 20, 200}, {0, 20, 200}, {-1, 20, 200}, {100, 20, 200}, {0, 50, 80}, {0, 3000, 2}};
  // A new name per row, since a subscription that timed out keeps its slot; row n therefore lands
  // in slot n.
  const char* names[] = {"A1", "A2", "A3", "A4", "A5", "A6"};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "timeout " << row.timeout << " interval " << row.interval);
    g_host.timeout = row.timeout;
    g_host.pollInterval = row.interval;
    ResetCounts();
    EXPECT_EQ(Subscribe(names[n]), 0);
    EXPECT_EQ(Sleeps(), row.sleeps);
    EXPECT_EQ(SlotOf(names[n]), n);
    ++n;
  }
  // The late quote is readable without subscribing A1 again.
  term->assetQuotes[0].values[0] = 1.5;
  double price = 0;
  EXPECT_EQ(ReadPrice("A1", &price), 1);
  EXPECT_EQ(price, 1.5);
}

TEST_F(AssetTest, ProgressAbortEndsTheFirstQuoteWait) {
  UseProgress([](int32_t) { return 0; });
  EXPECT_EQ(Subscribe("EURUSD"), 0);
  EXPECT_EQ(Sleeps(), 1);
  EXPECT_EQ(progressArgs, (std::vector<int32_t>{0}));
}

TEST_F(AssetTest, FullTableRefusesANewNameWithoutWriting) {
  for (int i = 0; i < velmora::kAssetSlots; ++i) {
    std::snprintf(term->assetNames[i], velmora::kAssetNameSize, "N%d", i);
    // Slot i is quoted at 1.0 + i, so the last slot, 255, reads as 256.0.
    term->assetQuotes[i].values[0] = 1.0 + i;
  }
  const std::string before = Snapshot();
  EXPECT_EQ(Subscribe("NEW"), 0);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(Sleeps(), 0);
  double price = 0;
  EXPECT_EQ(ReadPrice("NEW", &price), 0);

  // The last slot is still found, for reading and subscribing.
  EXPECT_EQ(ReadPrice("N255", &price), 1);
  EXPECT_EQ(price, 256.0);
  // The slot already holds 256.0, so the hook delivers 3.0 only because subscribing clears value 0
  // first.
  QuoteOnNextCycle("N255", 3.0);
  EXPECT_EQ(Subscribe("N255"), 1);
  EXPECT_EQ(term->pendingAsset, 255);
}

// A slot the other process filled without a terminator is compared within
// its 16 bytes and is not taken for a shorter name.
TEST_F(AssetTest, UnterminatedSlotIsNeitherMatchedNorOverrun) {
  std::memcpy(term->assetNames[0], "ABCDEFGHIJKLMNOP", 16);
  term->assetQuotes[0].values[0] = 9.0;
  double price = 0;
  EXPECT_EQ(ReadPrice("ABCDEFGHIJKLMNO", &price), 0);
  QuoteOnNextCycle("ABCDEFGHIJKLMNO", 2.0);
  // Slot 0 is neither a match nor free, so the name goes to slot 1.
  EXPECT_EQ(Subscribe("ABCDEFGHIJKLMNO"), 1);
  EXPECT_STREQ(term->assetNames[1], "ABCDEFGHIJKLMNO");
  // The length is passed because the slot has no terminator to stop at.
  EXPECT_EQ(std::string(term->assetNames[0], 16), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(ReadPrice("ABCDEFGHIJKLMNO", &price), 1);
  EXPECT_EQ(price, 2.0);
}

// A read remembers where it found the name; the table may change under it
// (another bridge file, a terminal that wrote it anew): each read confirms
// the remembered slot and finds a moved name again.
TEST_F(AssetTest, ReadFollowsANameThatMoved) {
  // Clearing the slot first supplies the terminator, as memcpy copies the letters alone; names
  // must stay shorter than 16.
  const auto put = [this](int slot, const char* name, double quote) {
    std::memset(term->assetNames[slot], 0, velmora::kAssetNameSize);
    std::memcpy(term->assetNames[slot], name, std::strlen(name));
    term->assetQuotes[slot].values[0] = quote;
  };
  put(0, "EURUSD", 1.1);
  put(1, "GBPUSD", 1.3);
  put(2, "USDJPY", 150.0);
  double price = 0;
  // Makes the host remember slot 1 before the table starts to change.
  ASSERT_EQ(ReadPrice("GBPUSD", &price), 1);
  EXPECT_EQ(price, 1.3);
  struct Case {
    const char* what;
    std::function<void()> change;
    int32_t result;
    double price;
  };
  // The cases build on each other and must keep their order. GBPUSD moves from slot 1 to 2, back
  // to 1, then vanishes, and last sits in slot 3 behind the emptied slot 2, where the search does
  // not get to. An expected price of -1 means the out-parameter was not written.
  const Case cases[] = {
      {"swapped with another slot", [&] { put(1, "USDJPY", 150.0), put(2, "GBPUSD", 1.31); }, 1, 1.31},
      {"a longer name with the same start in its slot", [&] { put(2, "GBPUSDX", 9.0), put(1, "GBPUSD", 1.32); }, 1, 1.32},
      {"gone from the table", [&] { put(1, "AUDUSD", 0.6), put(2, "NZDUSD", 0.5); }, 0, -1},
      {"back behind a free slot", [&] {
         std::memset(term->assetNames[2], 0, velmora::kAssetNameSize);
         put(3, "GBPUSD", 1.33);
       }, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    price = -1;
    EXPECT_EQ(ReadPrice("GBPUSD", &price), c.result);
    EXPECT_EQ(price, c.price);
  }
}

TEST_F(AssetTest, DeadOrMissingBridgeRefusesAssets) {
  std::strcpy(term->assetNames[0], "EURUSD");
  term->assetQuotes[0].values[0] = 1.1;
  double price = 0;
  term->magic = 0;
  EXPECT_EQ(ReadPrice("EURUSD", &price), 0);
  EXPECT_EQ(Subscribe("GBPUSD"), 0);
  EXPECT_EQ(term->assetNames[1][0], 0);
  // Restored so that the refusal after the logout comes from the logout and not from the dead
  // bridge.
  term->magic = velmora::kMagic;
  BrokerLogin(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(ReadPrice("EURUSD", &price), 0);
  EXPECT_EQ(price, 0);
}

TEST_F(AssetTest, AccountFiguresComeFromTheStatus) {
  for (int k = 0; k < velmora::kStatusValues; ++k) term->statusValues[k] = 1000.0 + k;
  double a = -1, b = -1, c = -1;
  EXPECT_EQ(BrokerAccount("ignored", &a, &b, &c), 1);
  EXPECT_EQ(a, 1000.0);
  EXPECT_EQ(b, 1001.0);
  EXPECT_EQ(c, 1002.0);
  b = -1;
  // Null out-pointers are skipped, and the remaining one still gets its own figure.
  EXPECT_EQ(BrokerAccount(nullptr, nullptr, &b, nullptr), 1);
  EXPECT_EQ(b, 1001.0);

  term->magic = 0;
  a = -1;
  EXPECT_EQ(BrokerAccount(nullptr, &a, nullptr, nullptr), 0);
  // A refused call leaves the caller's variable as it was.
  EXPECT_EQ(a, -1);
  BrokerLogin(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(BrokerAccount(nullptr, &a, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace hosttest
