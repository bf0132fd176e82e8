// The CP/M filesystem on an open disc, for the file commands: the directory
// of a layout (see layout.h) read into memory, files
// read, added and removed. Sectors are read when first needed and changes
// stay in memory until write_changes() puts them on a disc (data before the
// directory, so a disc cut short never names blocks that hold nothing).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cpm/cpmdir.h"
#include "plinth.h"

struct CpmFile {
    unsigned user = 0;
    uint8_t name[plinth::cpm::kNameLen] = {};
    unsigned attrs = 0;
    uint32_t size = 0;              // bytes the directory accounts for
    std::vector<unsigned> entries;  // directory entry numbers, in file order

    std::string text() const;  // "NAME.TYP", as CP/M shows it
};

// The +3DOS header at the front of a file, when it has a valid one.
struct Plus3Header {
    uint32_t file_length;  // header included
    uint8_t type;          // 0 BASIC, 1 number array, 2 character array, 3 CODE
    uint16_t length, param1, param2;
};
std::optional<Plus3Header> plus3_header(const std::vector<uint8_t> &file);
// "BASIC LINE 10", "CODE 32768", ...
std::string plus3_text(const Plus3Header &h);

// The CP/M parameters a disc-format definition (the user's .plinthrc, then
// the shared plinthrc) gives format `name` with "blocksize", "dirblocks",
// "systracks" and, when the rest of the disc is not all data, "totalblocks";
// nothing when it gives none. `why` is set when they are unusable.
std::optional<plinth::cpm::Params> defined_params(const std::string &name, const DSK_GEOMETRY &g, std::string &why);

class Volume {
  public:
    // Reads the directory of layout `p`; on failure `why` says what went
    // wrong.
    bool open(DSK_PDRIVER dsk, const DSK_GEOMETRY &g, const plinth::cpm::Params &p, std::string &why);

    const plinth::cpm::Params &params() const { return p_; }
    std::vector<CpmFile> files() const;
    unsigned free_blocks() const;
    bool has_stamps() const;

    // The file's bytes, or its first `limit` bytes.
    bool read(const CpmFile &f, std::vector<uint8_t> &out, std::string &why, uint32_t limit = UINT32_MAX);
    // Adds a file; false with `why` when the disc or its directory is full.
    bool add(unsigned user, const uint8_t name[plinth::cpm::kNameLen], const std::vector<uint8_t> &data,
             std::string &why);
    void remove(const CpmFile &f);

    // Writes every changed sector to `dsk` (with the same layout).
    dsk_err_t write_changes(DSK_PDRIVER dsk) const;

  private:
    dsk_err_t sector(uint32_t ls, std::vector<uint8_t> *&out);
    void put_entry(unsigned n, plinth::cpm::CEntry e);
    plinth::cpm::Entry entry(unsigned n) { return plinth::cpm::entry_at(&dir_[size_t(n) * plinth::cpm::kEntrySize]); }
    plinth::cpm::CEntry entry(unsigned n) const {
        return plinth::cpm::entry_at(&dir_[size_t(n) * plinth::cpm::kEntrySize]);
    }
    std::vector<bool> used_blocks() const;

    DSK_PDRIVER dsk_ = nullptr;
    DSK_GEOMETRY g_{};
    plinth::cpm::Params p_;
    std::vector<uint8_t> dir_;
    bool dir_changed_ = false;
    std::map<uint32_t, std::vector<uint8_t>> data_;  // changed data sectors
    std::map<uint32_t, std::vector<uint8_t>> cache_;
};
