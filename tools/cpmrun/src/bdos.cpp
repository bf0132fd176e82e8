/*
 * Serves the system calls of a CP/M program by taking the function number from register C, doing
 * the work on the console, an output file or the redirector, and handing the result back in the
 * registers. In CP/M 3 mode call3 has first say, and only what it declines reaches the switch
 * here. The DMA address and string delimiter last from call to call, and the system control block
 * can change them too. BIOS entries have a separate, smaller switch working straight on registers.
 */
#include "bdos.h"

#include <string>
#include <vector>

#include "fcbhost.h"

namespace cpmrun {

void Bdos::device(std::FILE *f, uint8_t c) {
    if (f)
        std::fputc(c, f);
    else
        con_.put(c);
}

void Bdos::call(Machine &m) {
    const uint8_t e = m.e();
    const size_t rec = size_t(redir_rec_len);
    uint16_t r = 0;
    // This has to come before the switch because numbers overlap: 7 and 8 are auxiliary status in
    // CP/M 3, but below they read and write the byte at address 3.
    if (cpm3_ && call3(m, r)) {
        if (con_.exhausted()) m.exit_program(Machine::End::InputEnded);
        if (extended_error(m, m.c(), r)) return;
        m.set_result(r);
        return;
    }
    switch (m.c()) {
        case 0: m.exit_program(); return;
        case 1: {  // console input, echoed
            const uint8_t c = con_.key();
            // Other control codes reach the program without echo: 0x03 is returned but not shown.
            if (c >= 0x20 || c == '\r' || c == '\n' || c == '\t' || c == '\b') con_.put(c);
            r = c;
            break;
        }
        case 2: con_.put(e); break;
        case 3: r = 0x1A; break;  // no reader: end of file
        case 4: device(out_.punch, e); break;
        case 5: device(out_.list, e); break;
        // E selects the action, so the values 0xFD to 0xFF can't be printed by this call. 0xFF
        // returns 0 at once when no key is waiting, while 0xFD goes to key() without that test.
        // Nothing is echoed.
        case 6:
            if (e == 0xFF)
                r = con_.ready() ? con_.key() : 0;
            else if (e == 0xFE)
                r = con_.ready() ? 0xFF : 0;
            else if (e == 0xFD)
                r = con_.key();
            else
                con_.put(e);
            break;
        case 7: r = m.peek(3); break;
        case 8: m.poke(3, e); break;
        case 9: {
            uint16_t a = m.de();
            // The count stops a string with no delimiter after one pass over the 64K, as the
            // address wraps from 0xFFFF to 0.
            for (int n = 0; n < 0x10000 && m.peek(a) != delimiter_; ++n) con_.put(m.peek(a++));
            break;
        }
        case 10: {  // read a line into the buffer at DE: room, count, text
            // CP/M 3 takes DE = 0 for the buffer at the DMA address.
            const uint16_t buf = cpm3_ && m.de() == 0 ? dma_ : m.de();
            std::string text;
            if (!con_.line(text, m.peek(buf))) {
                m.exit_program();  // ^C at the start of a line
                return;
            }
            // With the buffer at 0x80, "DIR" puts 3 at 0x81 and the letters at 0x82 to 0x84. No
            // terminator is stored, so the count alone marks the end.
            m.poke(uint16_t(buf + 1), uint8_t(text.size()));
            for (size_t i = 0; i < text.size(); ++i) m.poke(uint16_t(buf + 2 + i), uint8_t(text[i]));
            break;
        }
        case 11: r = con_.ready() ? 0xFF : 0; break;
        case 12: r = cpm3_ ? 0x0031 : 0x0022; break;
        case 13:
            fcb_reset();
            fcb_resro(0xFFFF);
            fcb_drive(0);
            dma_ = 0x80;
            break;
        case 14: r = fcb_drive(e); break;
        // The length passed must cover all that the function touches, since it gets a bare pointer
        // into a copy of the DMA buffer. Record transfers therefore pass rec, the others 128.
        case 15: r = with_fcb(m, 128, fcb_open); break;
        case 16: r = with_fcb(m, 128, [](cpm_byte *f, cpm_byte *) { return fcb_close(f); }); break;
        case 17: r = with_fcb(m, 128, fcb_find1); break;
        case 18: r = with_fcb(m, 128, fcb_find2); break;
        case 19: r = with_fcb(m, 128, fcb_unlink); break;
        case 20: r = with_fcb(m, rec, fcb_read); break;
        case 21: r = with_fcb(m, rec, fcb_write); break;
        case 22: r = with_fcb(m, 128, fcb_creat); break;
        case 23: r = with_fcb(m, 128, fcb_rename); break;
        case 24: r = fcb_logvec(); break;
        case 25: r = fcb_getdrv(); break;
        case 26: dma_ = m.de(); break;
        case 27: {
            // The program gets the address of a snapshot, refreshed only by calling again.
            std::vector<uint8_t> alv(Machine::kAlvSize);
            fcb_getalv(alv.data(), int(alv.size()));
            for (size_t i = 0; i < alv.size(); ++i) m.poke(uint16_t(Machine::kAlv + i), alv[i]);
            r = Machine::kAlv;
            break;
        }
        case 28: r = fcb_rodisk(); break;
        case 29: r = fcb_rovec(); break;
        case 30: r = with_fcb(m, 128, fcb_chmod); break;
        case 31: {
            uint8_t dpb[17];
            fcb_getdpb(dpb);
            for (size_t i = 0; i < sizeof dpb; ++i) m.poke(uint16_t(Machine::kDpb + i), dpb[i]);
            r = Machine::kDpb;
            break;
        }
        case 32: r = fcb_user(e); break;
        case 33: r = with_fcb(m, rec, fcb_randrd); break;
        case 34: r = with_fcb(m, rec, fcb_randwr); break;
        case 35: r = with_fcb(m, 128, [](cpm_byte *f, cpm_byte *) { return fcb_stat(f); }); break;
        case 36: r = with_fcb(m, 128, [](cpm_byte *f, cpm_byte *) { return fcb_tell(f); }); break;
        case 37:
            fcb_resro(m.de());
            // DE holds one bit per drive, A lowest: 0x0005 clears A and C, turning 0x000F into
            // 0x000A.
            redir_l_drives = cpm_word(redir_l_drives & ~m.de());
            break;
        case 40: r = with_fcb(m, rec, fcb_randwz); break;
        // CP/M 3 calls that the redirector has, for programs that try them.
        case 44: r = fcb_multirec(e); break;
        case 46: {
            // DE holds a drive here, not an FCB address, so with_fcb can't be used and the
            // three-byte answer is copied by hand.
            const std::vector<uint8_t> dma0 = m.read(dma_, 3);
            std::vector<uint8_t> dma = dma0;
            r = fcb_dfree(e, dma.data());
            m.write_changed(dma_, dma0, dma);
            break;
        }
        case 48: r = fcb_sync(e); break;
        case 99: r = with_fcb(m, 128, fcb_trunc); break;
        case 101: r = fcb_getlbl(e); break;
        case 102: r = with_fcb(m, 128, [](cpm_byte *f, cpm_byte *) { return fcb_date(f); }); break;
        case 116: r = with_fcb(m, 128, fcb_sdate); break;
        default: break;  // not offered: a plain 0, as CP/M 2.2 answers
    }
    if (con_.exhausted()) {
        m.exit_program(Machine::End::InputEnded);
        return;
    }
    // A result of 0x03FF from call 21 prints "Read/Only File" and, in the default error mode, ends
    // the program before any result is set.
    if (cpm3_ && extended_error(m, m.c(), r)) return;
    m.set_result(r);
}

// Characters arrive in C, the low half of BC, and answers leave in A or HL. Direct BIOS calls from
// call3 load the registers first and pick the answer up from them afterwards, so each entry must
// keep to that.
void Bdos::bios(Machine &m, int entry) {
    switch (entry) {
        case 2: m.set_a(con_.ready() ? 0xFF : 0); break;                  // CONST
        case 3: m.set_a(con_.key()); break;                               // CONIN
        case 4: con_.put(uint8_t(m.reg(Machine::kBC))); break;            // CONOUT
        case 5: device(out_.list, uint8_t(m.reg(Machine::kBC))); break;   // LIST
        case 6: device(out_.punch, uint8_t(m.reg(Machine::kBC))); break;  // PUNCH
        case 7: m.set_a(0x1A); break;                                     // READER
        case 9: m.set_reg(Machine::kHL, 0); break;  // SELDSK: no disc is reachable sector by sector
        case 13:
        case 14: m.set_a(1); break;                                    // READ, WRITE: failed
        case 15: m.set_a(0xFF); break;                                 // LISTST: ready
        case 16: m.set_reg(Machine::kHL, m.reg(Machine::kBC)); break;  // SECTRAN
        default: break;                                                // HOME, SETTRK, SETSEC, SETDMA
    }
    if (con_.exhausted()) m.exit_program(Machine::End::InputEnded);
}

}  // namespace cpmrun
