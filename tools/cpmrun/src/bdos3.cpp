// The CP/M 3 calls `cpmrun --cpm3` serves: console mode and the output
// delimiter, error modes with extended errors, the system control block,
// date and time, parse filename, print and list blocks, direct BIOS calls,
// and the program return code. The file calls CP/M 3 added (multi-sector
// count, free space, truncate, labels, date stamps) are the redirector's and
// live in bdos.cpp with the others.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bdos.h"
#include "fcbhost.h"

namespace cpmrun {

namespace {

// System control block offsets a program may read or set.
enum : unsigned {
    kScbVersion = 0x05,
    kScbReturnCode = 0x10,
    kScbWidth = 0x1A,
    kScbPageLength = 0x1C,
    kScbPageMode = 0x2C,
    kScbConsoleMode = 0x33,
    kScbDelimiter = 0x37,
    kScbDma = 0x3C,
    kScbDisk = 0x3E,
    kScbUser = 0x44,
    kScbMulti = 0x4A,
    kScbErrorMode = 0x4B,
    kScbSearchChain = 0x4C,
    kScbTempDrive = 0x50,
    kScbDate = 0x58,  // day word, hour, minute, second (BCD)
};

uint8_t bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }
int from_bcd(uint8_t v) { return (v >> 4) * 10 + (v & 15); }

// Day 1 is 1 January 1978, in local time as CP/M keeps its clock.
void date_of(std::time_t t, uint8_t out[5]) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    using namespace std::chrono;
    const year_month_day ymd{year{tm.tm_year + 1900}, month{unsigned(tm.tm_mon + 1)}, day{unsigned(tm.tm_mday)}};
    const long days = (sys_days{ymd} - sys_days{1978y / January / 1}).count() + 1;
    const unsigned d = days < 1 ? 0 : days > 0xFFFF ? 0xFFFF : unsigned(days);
    out[0] = uint8_t(d);
    out[1] = uint8_t(d >> 8);
    out[2] = bcd(tm.tm_hour);
    out[3] = bcd(tm.tm_min);
    out[4] = bcd(tm.tm_sec);
}

const char *error_text(unsigned code) {
    switch (code) {
        case 1: return "Disk I/O";
        case 2: return "Read/Only Disk";
        case 3: return "Read/Only File";
        case 4: return "Invalid Drive";
        case 7: return "Password Error";
        case 8: return "File Exists";
        case 9: return "? in Filename";
        default: return "Error";
    }
}

// The calls whose 0xFF result carries an extended error in H, and whether
// DE addresses an FCB (else E is a drive). Setting the label is left out:
// the host directory keeps its own, and a refusal there is no reason to end
// a program.
bool reports_errors(uint8_t f, bool &fcb) {
    fcb = f != 14 && f != 46;
    switch (f) {
        case 14:
        case 15:
        case 16:
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
        case 22:
        case 23:
        case 30:
        case 33:
        case 34:
        case 35:
        case 36:
        case 40:
        case 46:
        case 99:
        case 102:
        case 103:
        case 116: return true;
        default: return false;
    }
}

}  // namespace

Bdos::Bdos(Console &con, Outputs out, bool cpm3) : con_(con), out_(out), cpm3_(cpm3) {
    scb_[kScbVersion] = 0x31;
    scb_[kScbWidth] = 79;  // columns less one
    scb_[kScbPageLength] = 24;
    // Paging waits for a key: on a terminal, as CP/M does; never when the
    // keys come from a script.
    scb_[kScbPageMode] = con.terminal() ? 0 : 0xFF;
    scb_[kScbSearchChain] = 0;  // the current drive, then no other
    scb_[kScbSearchChain + 1] = scb_[kScbSearchChain + 2] = scb_[kScbSearchChain + 3] = 0xFF;
    scb_[kScbTempDrive] = 0;
}

void Bdos::scb_fill() {
    scb_[kScbReturnCode] = uint8_t(return_code_);
    scb_[kScbReturnCode + 1] = uint8_t(return_code_ >> 8);
    scb_[kScbConsoleMode] = uint8_t(console_mode_);
    scb_[kScbConsoleMode + 1] = uint8_t(console_mode_ >> 8);
    scb_[kScbDelimiter] = delimiter_;
    scb_[kScbDma] = uint8_t(dma_);
    scb_[kScbDma + 1] = uint8_t(dma_ >> 8);
    scb_[kScbDisk] = uint8_t(fcb_getdrv());
    scb_[kScbUser] = uint8_t(fcb_user(0xFF));
    scb_[kScbMulti] = uint8_t(redir_rec_multi);
    scb_[kScbErrorMode] = error_mode_;
    date_of(now(), &scb_[kScbDate]);
}

void Bdos::scb_take(unsigned offset) {
    switch (offset) {
        case kScbReturnCode:
        case kScbReturnCode + 1: return_code_ = uint16_t(scb_[kScbReturnCode] | scb_[kScbReturnCode + 1] << 8); break;
        case kScbConsoleMode:
        case kScbConsoleMode + 1:
            console_mode_ = uint16_t(scb_[kScbConsoleMode] | scb_[kScbConsoleMode + 1] << 8);
            break;
        case kScbDelimiter: delimiter_ = scb_[kScbDelimiter]; break;
        case kScbDma:
        case kScbDma + 1: dma_ = uint16_t(scb_[kScbDma] | scb_[kScbDma + 1] << 8); break;
        case kScbDisk: fcb_drive(scb_[kScbDisk]); break;
        case kScbUser: fcb_user(scb_[kScbUser] & 0x0F); break;
        case kScbMulti: fcb_multirec(scb_[kScbMulti]); break;
        case kScbErrorMode: error_mode_ = scb_[kScbErrorMode]; break;
        default: break;  // kept as set, for the program to read back
    }
}

bool Bdos::extended_error(Machine &m, uint8_t function, uint16_t r) {
    bool fcb = false;
    if ((r & 0xFF) != 0xFF || (r >> 8) == 0 || (r >> 8) == 0xFF || !reports_errors(function, fcb)) return false;
    if (error_mode_ == 0xFF) return false;
    const uint8_t dr = fcb ? m.peek(m.de()) & 0x7F : uint8_t(m.e() + 1);
    const int drive = dr ? dr - 1 : fcb_getdrv();
    std::string msg = std::string("\r\nCP/M Error On ") + char('A' + (drive & 0x1F)) + ": " + error_text(r >> 8) +
                      "\r\nBDOS Function = " + std::to_string(function);
    if (fcb) {
        msg += " File = ";
        for (int i = 1; i < 12; ++i) {
            if (i == 9) msg += '.';
            msg += char(m.peek(uint16_t(m.de() + i)) & 0x7F);
        }
    }
    con_.put(msg + "\r\n");
    if (error_mode_ == 0xFE) return false;
    m.exit_program();
    return true;
}

bool Bdos::call3(Machine &m, uint16_t &r) {
    const uint16_t de = m.de();
    auto word = [&m](uint16_t a) { return uint16_t(m.peek(a) | m.peek(uint16_t(a + 1)) << 8); };
    switch (m.c()) {
        case 7:
        case 8: r = 0xFF; break;     // auxiliary status: the reader is at its end at once, the punch takes every byte
        case 41: r = 0x00FF; break;  // test and write record: a multi-user call
        case 42:
        case 43: r = 0; break;  // record locks: one user, nothing to lock
        case 45: error_mode_ = m.e(); break;
        case 47: r = 0x00FF; break;  // chain: no command processor to chain to
        case 49: {
            const unsigned off = m.peek(de);
            const uint8_t how = m.peek(uint16_t(de + 1));
            const uint16_t value = word(uint16_t(de + 2));
            if (off >= scb_.size() - 1) break;
            if (how == 0) {
                scb_fill();
                r = uint16_t(scb_[off] | scb_[off + 1] << 8);
            } else if (how == 0xFF) {
                scb_[off] = uint8_t(value);
                scb_take(off);
            } else if (how == 0xFE) {
                scb_[off] = uint8_t(value);
                scb_[off + 1] = uint8_t(value >> 8);
                scb_take(off);
                scb_take(off + 1);
            }
            break;
        }
        case 50: {  // direct BIOS call through a parameter block: function, A, BC, DE, HL
            const uint8_t entry = m.peek(de);
            if (entry <= 1) {
                m.exit_program();
                return true;
            }
            if (entry >= Machine::kBiosEntries) break;
            m.set_a(m.peek(uint16_t(de + 1)));
            m.set_reg(Machine::kBC, word(uint16_t(de + 2)));
            m.set_reg(Machine::kHL, word(uint16_t(de + 6)));
            m.set_reg(Machine::kDE, word(uint16_t(de + 4)));
            bios(m, entry);
            r = entry == 9 || entry == 16 ? m.reg(Machine::kHL) : uint16_t(m.reg(0) >> 8);
            break;
        }
        case 59:
        case 60: r = 0x00FF; break;  // overlays and resident extensions: none loaded
        case 98: r = 0; break;       // free blocks: the host keeps none allocated
        case 100: r = with_fcb(m, 128, fcb_setlbl); break;
        case 103: r = with_fcb(m, 128, fcb_setpwd); break;
        case 104: {  // set date and time: the program's clock moves, the host's stays
            std::tm tm{};
            tm.tm_year = 78;
            tm.tm_mday = word(de);
            tm.tm_hour = from_bcd(m.peek(uint16_t(de + 2)));
            tm.tm_min = from_bcd(m.peek(uint16_t(de + 3)));
            tm.tm_isdst = -1;
            const std::time_t want = std::mktime(&tm);
            if (want != std::time_t(-1)) clock_shift_ = want - std::time(nullptr);
            break;
        }
        case 105: {
            uint8_t d[5];
            date_of(now(), d);
            for (int i = 0; i < 4; ++i) m.poke(uint16_t(de + i), d[i]);
            r = d[4];
            break;
        }
        case 106: {
            std::vector<uint8_t> pwd = m.read(de, 8);
            r = fcb_defpwd(pwd.data());
            break;
        }
        case 107:  // serial number: none
            for (int i = 0; i < 6; ++i) m.poke(uint16_t(de + i), 0);
            break;
        case 108:
            if (de == 0xFFFF)
                r = return_code_;
            else
                return_code_ = de;
            break;
        case 109:
            if (de == 0xFFFF)
                r = console_mode_;
            else
                console_mode_ = de;
            break;
        case 110:
            if (de == 0xFFFF)
                r = delimiter_;
            else
                delimiter_ = m.e();
            break;
        case 111:
        case 112: {  // print or list a block: address and length at DE
            uint16_t a = word(de);
            for (uint16_t n = word(uint16_t(de + 2)); n > 0; --n, ++a) {
                if (m.c() == 111)
                    con_.put(m.peek(a));
                else
                    device(out_.list, m.peek(a));
            }
            break;
        }
        case 152: r = parse(m, word(de), word(uint16_t(de + 2))); break;
        default: return false;
    }
    return true;
}

// Parse filename as CP/M 3 gives it: leading blanks skipped, the name and
// type blank-filled with "*" spread as "?"; 0 when only blanks follow the
// name, 0xFFFF for no valid name, else the address of the delimiter.
uint16_t Bdos::parse(Machine &m, uint16_t text, uint16_t fcb_at) {
    std::string txt;
    for (uint16_t a = text; txt.size() < 256; ++a) {
        const char c = char(m.peek(a));
        if (c == 0) break;
        txt += c;
    }
    size_t skip = 0;
    while (skip < txt.size() && (txt[skip] == ' ' || txt[skip] == '\t')) ++skip;
    std::vector<uint8_t> fcb(36);
    const uint16_t r = fcb_parse(txt.c_str() + skip, fcb.data());
    if (r == 0xFFFF) return r;
    for (int field : {1, 9}) {
        const int width = field == 1 ? 8 : 3;
        bool wild = false;
        for (int i = field; i < field + width; ++i) {
            if (fcb[size_t(i)] == '*') wild = true;
            if (wild)
                fcb[size_t(i)] = '?';
            else if (fcb[size_t(i)] == 0)
                fcb[size_t(i)] = ' ';
        }
    }
    for (size_t i = 0; i < fcb.size(); ++i) m.poke(uint16_t(fcb_at + i), fcb[i]);
    if (r == 0) return 0;
    size_t at = skip + r;
    size_t rest = at;
    while (rest < txt.size() && txt[rest] == ' ') ++rest;
    if (rest == txt.size() || txt[rest] == '\r') return 0;
    return uint16_t(text + at);
}

}  // namespace cpmrun
