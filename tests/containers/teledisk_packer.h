// A test-only packer of TeleDisk's advanced compression: any valid encoding will do, so it
// takes the longest match among a few recent places with the same first three bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace containers_test {

// A plain TeleDisk file ("TD") packed ("td", its header's check recomputed).
std::vector<uint8_t> pack_teledisk(std::span<const uint8_t> plain);

}  // namespace containers_test
