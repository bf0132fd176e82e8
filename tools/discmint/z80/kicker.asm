; KICKER: loads CUSTOM.ROM and SNAPSHOT.SNA on a +3 and runs the snapshot
; with the ROM image in place of the machine's ROM, in the all-RAM paging
; with banks 4, 5, 6 and 3 (the image in bank 4 at 0000h). DISK loads it at
; 8000h, in bank 2, which that paging leaves out: it never has to move.
;
; The loader's screen is copied to bank 7's shadow screen and shown while the
; snapshot loads; the snapshot's own screen shows once its first 16K are in,
; or at the very end with the no-screen flag. With the pause flag the border
; flashes until a key is pressed. As in BOOTER, the snapshot's 5B00h-5BFFh
; waits elsewhere (here in bank 2) while +3DOS still pages from the
; variables there.

        include "plus3.inc"

HOME            equ     8000h
IM2_TABLE       equ     8200h   ; 257 bytes of IM2_BYTE
IM2_BYTE        equ     80h     ; the handler is at 8080h, in this file
STACK           equ     0BF00h  ; +3DOS wants its stack below 0BFE0h
SHADOW          equ     0C000h
STAGE           equ     9000h   ; the snapshot's 5B00h-5BFFh until +3DOS is done
LENGTH          equ     460     ; fixed: DISK and discmint rely on it

; Work space past the end of the file.
regs            equ     HOME + LENGTH + 1
hdr             equ     regs - SNA_REGS ; the header is read straight into place
basic_sp        equ     hdr + SNA_HEADER

RELOC           equ     0
PAGING_VALUE    equ     05h     ; 1FFDh: all RAM, banks 4, 5, 6, 3; motor off
PAGING_PORT     equ     1FFDh

        org     HOME
        jr      begin
base:   dw      0               ; final-stage address, 0: choose
sna:    db      "00A:SNAPSHOT.SNA", 0FFh
rom:    db      "00A:CUSTOM.ROM", 0FFh
        ds      38 - ($ - HOME)
flags:  db      0               ; bit 0: pause, bit 1: leave the screen alone

open:   ld      bc, FILE * 256 + ACCESS_READ
        ld      de, OPEN_HEADER         ; D = 0: the file must exist
        call    DOS_OPEN
        ret     c
        jr      dos_error

; Reads 16K to bank C.
read16k:
        ld      hl, 0C000h
        ld      de, 4000h
        ; fall through

        include "dos.inc"

        include "base.inc"

; Interrupts: return with them off. Nothing here needs them, and +3DOS
; turns them on again where it wants them.
        ds      IM2_BYTE * 257 - $
        ret

begin:  di
        ld      (basic_sp), sp
        ld      sp, STACK
        ld      hl, IM2_TABLE
        ld      a, IM2_BYTE
fill:   ld      (hl), a
        inc     l
        jr      nz, fill
        inc     h
        ld      (hl), a
        ld      a, IM2_TABLE / 256
        ld      i, a
        im      2
        ld      a, 07h          ; +3DOS in: ROM 2 (BASIC's ROM 3 has the high bit set), bank 7
        call    set_7ffd
        ld      hl, 4000h
        ld      de, SHADOW
        ld      bc, 1B00h
        ldir
        ld      a, 0Fh          ; show the copy
        call    set_7ffd
        ei

        ld      hl, rom
        call    open
        ld      c, 4
        call    read16k
        call    close
        ld      hl, sna
        call    open
        ld      hl, hdr
        ld      de, SNA_HEADER
        ld      c, 7
        call    read
        ld      hl, 4000h
        ld      de, 1B00h
        ld      c, 7
        call    read
        ld      hl, STAGE
        ld      de, 100h
        ld      c, 7
        call    read
        ld      hl, 5C00h
        ld      de, 2400h
        ld      c, 7
        call    read
        ld      a, (flags)
        and     kNoScreen
        ld      a, 07h          ; the snapshot's screen on show
        call    z, set_7ffd
        ld      c, 6
        call    read16k
        ld      c, 3
        call    read16k
        call    close

        di
        include "dos_done.inc"
        ld      a, (flags)
        and     kPause
        jr      z, go
flash:  inc     e               ; stripes, as a tape loader's
        ld      a, e
        and     07h
        out     (0FEh), a
        xor     a               ; any key
        in      a, (0FEh)
        cpl
        and     1Fh
        jr      z, flash

go:     ld      a, (hdr + SNA_BORDER)
        and     07h
        out     (0FEh), a
        ld      a, 10h          ; the normal screen; the rest of 7FFDh means nothing in all-RAM paging
        ld      bc, 7FFDh
        out     (c), a
        ld      d, 80h
        call    choose_base
        call    prepare_final
        jp      place_final

kPause          equ     01h
kNoScreen       equ     02h

close:  ld      b, FILE
        call    DOS_CLOSE
        ret     c
        jp      dos_error

        include "final.inc"

        ds      LENGTH - ($ - HOME)
