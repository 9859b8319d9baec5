// Between the harness's own files: what the ownership check needs to know
// about where the block lives.
#pragma once

#include <cstdint>

#include "bridge/block.h"

namespace fuzz {

// Takes b's contents as the checked state (null: nothing tracked).
void Track(velmora::BridgeBlock* b);
// Mappings made or removed so far: a call that changed them may have left
// the tracked view unmapped.
uint64_t MapChanges();
// True for this input's heap block, which stays readable after a detach.
bool IsHeapBlock(const velmora::BridgeBlock* b);
// The XOR of the input's 64-bit little-endian words (the last one padded
// with zeros) and its size, mixed (MurmurHash3's finaliser). fuzz/seeds.py
// computes the same.
uint64_t Fingerprint(const uint8_t* data, size_t size);

}  // namespace fuzz
