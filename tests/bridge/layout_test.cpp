// The block as bytes of the real bridge file: what the accessors write lands
// at the documented offsets of the file, little-endian, and nowhere else.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridge/block.h"
#include "bridge/bridge_file.h"
#include "bridge/scratch.h"

using namespace velmora;

namespace {

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = BuildBridgePath(1, "4711");
    ASSERT_EQ(OpenBridgeFile(path_.c_str(), &view_), kOpenOk);
    ASSERT_TRUE(view_.Valid());
    ASSERT_NE(view_.Bytes(), nullptr);
    block_ = view_.Block();
    raw_ = view_.Bytes();
  }
  void TearDown() override { view_.Reset(); }

  bt::ScratchDir dir_;
  BridgeView view_;
  std::string path_;
  BridgeBlock* block_ = nullptr;
  unsigned char* raw_ = nullptr;
};

TEST_F(LayoutTest, FreshFileReadsAllZeros) {
  // magic 0, every counter 0, every name empty: a host refuses the file.
  for (int i = 0; i < kBlockSize; ++i) ASSERT_EQ(raw_[i], 0) << "byte " << i;
  EXPECT_EQ(LoadAcquire(block_->magic), 0);
  const std::vector<unsigned char> file = bt::ReadFileBytes(path_);
  ASSERT_EQ(file.size(), 35840u);
  for (size_t i = 0; i < file.size(); ++i) ASSERT_EQ(file[i], 0) << "file byte " << i;
}

// Each field written through its accessor and then found, as bytes, at its
// offset in the file on disk.
TEST_F(LayoutTest, FieldsReachTheFileAtTheirOffsets) {
  StoreRelease(block_->heartbeat, 0x01020304);
  StoreRelease(block_->hostLogins, -2);
  StoreRelease(block_->requestCode, kCodeBuy);
  StoreRelease(block_->responseCode, kCodeCommand);
  StoreRelease(block_->cycleAsset, 255);
  StoreRelease(block_->barCount, 299);
  StoreRelease(block_->magic, kMagic);
  StoreRelaxed(block_->requestValues[9], 1.5);
  StoreRelaxed(block_->statusValues[4], -2.0);
  StoreRelaxed(block_->assetQuotes[255].values[9], 3.25);
  StoreRelaxed(block_->bars[299].in6, 6.0f);
  WriteField(block_->terminalLabel, "Demo terminal", 13);
  WriteField(block_->assetNames[255], "EUR/USD", 7);

  const std::vector<unsigned char> f = bt::ReadFileBytes(path_);
  ASSERT_EQ(f.size(), 35840u);
  struct Int {
    size_t offset;
    int32_t value;
  };
  for (const Int& c : {Int{0x0000, 0x01020304}, Int{0x0004, -2}, Int{0x0014, 174}, Int{0x0018, 179},
                       Int{0x022C, 255}, Int{0x6230, 299}, Int{0x88B8, 42380}})
    EXPECT_EQ(bt::At<int32_t>(f, c.offset), c.value) << std::hex << "offset 0x" << c.offset;
  // Little-endian on disk: 42380 = 0xA58C.
  EXPECT_EQ(f[0x88B8], 0x8C);
  EXPECT_EQ(f[0x88B9], 0xA5);
  EXPECT_EQ(f[0x0000], 0x04);

  EXPECT_EQ(bt::At<double>(f, 0x0120 + 9 * 8), 1.5);
  EXPECT_EQ(bt::At<double>(f, 0x01C8 + 4 * 8), -2.0);
  // Value 9 of slot 255 is the last 8 bytes before barCount.
  EXPECT_EQ(bt::At<double>(f, 0x6230 - 8), 3.25);
  // The last float of bar 299 is the last 4 bytes before terminalLabel.
  EXPECT_EQ(bt::At<float>(f, 0x87B8 - 4), 6.0f);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[0x87B8])), "Demo terminal");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[0x0230 + 255 * 16])), "EUR/USD");
  // The reserved stretches stay as the file had them.
  for (size_t off : {size_t{0x019C}, size_t{0x01F0}, size_t{0x6234}, size_t{0x88BC}})
    EXPECT_EQ(bt::At<int32_t>(f, off), 0) << std::hex << "reserved at 0x" << off;
}

// The last slots of both tables fill exactly up to the next field.
TEST_F(LayoutTest, LastSlotsEndAtTheNextField) {
  std::memset(&block_->bars[299], 0xAB, sizeof(BarRecord));
  std::memset(&block_->assetQuotes[255], 0xCD, sizeof(AssetQuote));
  for (size_t i = 0x87B8 - 32; i < 0x87B8; ++i) EXPECT_EQ(raw_[i], 0xAB) << std::hex << i;
  for (size_t i = 0x87B8; i < 0x87B8 + 256; ++i) ASSERT_EQ(raw_[i], 0) << std::hex << i;
  for (size_t i = 0x6230 - 80; i < 0x6230; ++i) EXPECT_EQ(raw_[i], 0xCD) << std::hex << i;
  for (size_t i = 0x6230; i < 0x6238; ++i) EXPECT_EQ(raw_[i], 0) << std::hex << i;
}

// Text fields in the block: always terminated on write, never read past
// the field or into a buffer that cannot hold them.
TEST_F(LayoutTest, TextFieldsStayTerminatedAndBounded) {
  std::memset(block_->requestText, 'x', sizeof block_->requestText);
  const std::string longest(255, 'A');
  WriteField(block_->requestText, longest.c_str(), longest.size());
  EXPECT_EQ(raw_[0x001C + 255], 0);
  EXPECT_EQ(FieldLength(block_->requestText, kTextSize), 255u);

  struct Case {
    const char* name;
    size_t fieldLength;  // bytes before the NUL; kTextSize = no NUL at all
    size_t cap;
    bool ok;
  };
  const Case cases[] = {
      {"fits exactly", 9, 10, true},
      {"one byte short", 10, 10, false},
      {"empty", 0, 1, true},
      {"unterminated field", kTextSize, 1024, false},
      {"longest terminated", 255, 256, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(block_->requestText, 'q', sizeof block_->requestText);
    if (c.fieldLength < kTextSize) block_->requestText[c.fieldLength] = 0;
    std::vector<char> out(c.cap + 1, '#');
    EXPECT_EQ(ReadField(block_->requestText, kTextSize, out.data(), c.cap), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::string(out.data()), std::string(c.fieldLength, 'q'));
    } else {
      EXPECT_EQ(out[0], 0);
    }
    EXPECT_EQ(out[c.cap], '#') << "wrote past the buffer";
  }
}

}  // namespace
