// A terminal side attached to a fresh bridge file in a private temporary
// directory; the test plays the host by writing the block directly.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridge/block.h"
#include "bridge/bridge_file.h"
#include "bridge/scratch.h"
#include "exports/velmora.h"
#include "terminal/terminal.h"

namespace bt {

class AttachedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MT4Init(1, "Test terminal", "555"), 1);
    b_ = velmora::g_block;
    ASSERT_NE(b_, nullptr);
  }
  void TearDown() override {
    MT4DeInit();
    velmora::g_terminal = velmora::TerminalHold{};
    velmora::SetAttachedBlock(nullptr);
  }

  // A host logged in, and its login already announced.
  void LoggedIn(int32_t logins = 1) {
    velmora::StoreRelease(b_->hostLogins, logins);
    velmora::StoreRelease(b_->ackLogins, logins);
  }
  void Name(int slot, const char* name) {
    std::memset(b_->assetNames[slot], 0, sizeof b_->assetNames[slot]);
    std::memcpy(b_->assetNames[slot], name, std::strlen(name));
  }
  void Quote(int slot, double q) { b_->assetQuotes[slot].values[0] = q; }
  void Post(int32_t code, const char* text) {
    std::memset(b_->requestText, 0, sizeof b_->requestText);
    if (text) std::memcpy(b_->requestText, text, std::strlen(text));
    velmora::StoreRelease(b_->requestCode, code);
  }

  ScratchDir dir_;
  velmora::BridgeBlock* b_ = nullptr;
};

}  // namespace bt
