; BOOTER: loads SNAPSHOT.SNA on a +3 and runs it with the machine's own 48
; BASIC ROM. DISK loads it at 6300h and calls it from BASIC.
;
; It copies itself into the top of the screen (hiding those rows first by
; setting their ink to their paper), so that all of 5B00h-FFFFh is free for
; the snapshot. The snapshot's screen goes to bank 7's shadow screen, shown
; at once in the snapshot's border colour, while the rest loads around the
; loader. 5B00h-5BFFh holds the paging variables +3DOS works from, so the
; snapshot's copy of them waits in the unseen normal screen until +3DOS is
; done. At the end the code that copies the screen down and enters the
; snapshot runs from bank 7.

        include "plus3.inc"

LOADED          equ     6300h   ; where DISK puts us
HOME            equ     4000h   ; where we run
IM2_TABLE       equ     4200h   ; 257 bytes of IM2_BYTE
IM2_BYTE        equ     40h     ; the handler is at 4040h, in this file
STACK           equ     4800h   ; below it, the hidden pixel rows
SHADOW          equ     0C000h  ; bank 7's screen
FINISH_AT       equ     0DB00h  ; bank 7, past its screen
STAGE           equ     5000h   ; the snapshot's 5B00h-5BFFh, in the unseen screen
LENGTH          equ     447     ; fixed: DISK and discmint rely on it

; Work space past the end of the file, still in the hidden rows.
regs            equ     HOME + LENGTH + 1       ; moved with the finishing code
hdr             equ     regs - SNA_REGS ; the header is read straight into place
basic_sp        equ     hdr + SNA_HEADER

RELOC           equ     FINISH_AT - finish
PAGING_VALUE    equ     0               ; the patched byte at `paging`
PAGING_PORT     equ     7FFDh

        org     HOME
        jr      begin
paging: db      10h             ; 7FFDh for the snapshot: 10h USR0, 30h 48 BASIC
base:   dw      0               ; final-stage address, 0: choose
name:   db      "00A:SNAPSHOT.SNA", 0FFh

begin:  di
        ; Rows 0-19 invisible: ink = paper, no flash.
        ld      hl, 5800h
        ld      bc, 20 * 32
hide:   ld      a, (hl)
        and     78h
        ld      e, a
        rrca
        rrca
        rrca
        and     07h
        or      e
        ld      (hl), a
        inc     hl
        dec     bc
        ld      a, b
        or      c
        jr      nz, hide
        ld      hl, LOADED
        ld      de, HOME
        ld      bc, LENGTH
        ldir
        jp      moved

; Interrupts: return with them off. Nothing here needs them, and +3DOS
; turns them on again where it wants them.
        ds      IM2_BYTE * 257 - $
        ret

moved:  ld      (basic_sp), sp
        ld      sp, STACK
        ; Our own interrupt routine: the ROMs' would scan the keyboard into
        ; the system variables the snapshot is loading over.
        ld      hl, IM2_TABLE
        ld      de, IM2_TABLE + 1
        ld      bc, 256
        ld      (hl), IM2_BYTE
        ldir
        ld      a, IM2_TABLE / 256
        ld      i, a
        im      2
        ; +3DOS in: ROM 2, bank 7 at C000h. BASIC runs in ROM 3, so the
        ; high ROM bit in 1FFDh is set already; the motor bit there stays
        ; as +3DOS left it.
        ld      a, 07h
        call    set_7ffd
        ei

        ld      b, FILE
        ld      c, ACCESS_READ
        ld      d, 0
        ld      e, OPEN_HEADER
        ld      hl, name
        call    DOS_OPEN
        jp      nc, dos_error
        ld      hl, hdr
        ld      de, SNA_HEADER
        ld      c, 7
        call    read
        ld      hl, SHADOW
        ld      de, 1B00h
        ld      c, 7
        call    read
        ld      a, (hdr + SNA_BORDER)
        and     07h
        out     (0FEh), a
        ld      a, 0Fh          ; show the shadow screen
        call    set_7ffd
        ld      hl, STAGE
        ld      de, 100h
        ld      c, 7
        call    read
        ld      hl, 5C00h
        ld      de, 6400h
        ld      c, 7
        call    read
        ld      hl, 0C000h
        ld      de, 4000h
        ld      c, 0
        call    read
        ld      b, FILE
        call    DOS_CLOSE
        jp      nc, dos_error

        di
        include "dos_done.inc"
        ld      d, 0C0h
        call    choose_base
        ld      a, (paging)
        call    prepare_final
        ld      hl, finish
        ld      de, FINISH_AT
        ld      bc, FINISH_LEN
        ldir
        jp      FINISH_AT

        include "dos.inc"
        include "base.inc"

; Runs at FINISH_AT in bank 7: the screen down from the shadow copy, then
; the routine in place and the snapshot entered.
finish: ld      hl, SHADOW
        ld      de, 4000h
        ld      bc, 1B00h
        ldir
        include "final.inc"
FINISH_LEN      equ     regs + 18 - finish

        ds      LENGTH - ($ - HOME)
