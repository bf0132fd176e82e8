// Small transfer programs that two linked endpoints run against each other:
// the tests check every byte they move, the benchmark times them.
#pragma once
#include <tether.h>

#include <cstdint>
#include <string>
#include <vector>

namespace linktest {

// Transfer programs; each returns "" on success or what went wrong.
// LocoLink: the master sends bytes as two-bit values, strobe marking each;
// the slave acknowledges every value with 1 and 2 in turn.
std::string loco_master_send(TT_PDEV dev, const std::vector<uint8_t> &data);
std::string loco_slave_recv(TT_PDEV dev, std::vector<uint8_t> &data, size_t n);
// LapLink: nibbles on D0-D3 with a toggle on D4, read on the peer's status
// inputs through the crossing and acknowledged by the toggle sent back.
std::string lap_send(TT_PDEV dev, const std::vector<uint8_t> &data);
std::string lap_recv(TT_PDEV dev, std::vector<uint8_t> &data, size_t n);

std::vector<uint8_t> pattern(size_t n, unsigned seed);

}  // namespace linktest
