; The loader that rebuilds a disc on a +3 from the command blocks on tape.
;
; BASIC loads this at 4800h, in the middle third of the screen, with RAMTOP
; at 23999, and calls it with RANDOMIZE USR. The command blocks load at
; 24000 (5DC0h) and may reach FFFFh, so nothing else of ours fits above
; RAMTOP: the program, its stack and its scratch sector live in screen
; memory. The middle and bottom thirds are hidden (ink the colour of the
; paper); messages go to the top third, drawn with the ROM's font.
;
; The stream: X spec(10), F track headers(4 each), W track index bytes,
; U track index filler, L (next block from tape), Q (end).
;
; +3DOS runs with ROM 2 and bank 7 paged in; everything else (the tape
; routine, the font, the command blocks above C000h) with ROM 3 and bank 0,
; as BASIC has them.

LOADER          equ     4800h   ; where BASIC loads us (18432)
BLOCK           equ     5DC0h   ; where command blocks load (24000)
BLOCK_MAX       equ     0A240h  ; their largest size: 10000h - BLOCK
STACK           equ     5000h   ; grows down over the rest of the middle third
SCRATCH         equ     5000h   ; the bottom third: a U sector is built here
SCRATCH_MAX     equ     0800h

LD_BYTES        equ     0556h   ; ROM 3
FONT            equ     3D00h   ; ROM 3, character 20h onwards
BANKM           equ     5B5Ch   ; last value written to 7FFDh
BANK678         equ     5B67h   ; last value written to 1FFDh
ERR_IY          equ     5C3Ah   ; what the ROM's interrupt routine needs in IY

DOS_REF_XDPB    equ     0151h
DD_INTERFACE    equ     0157h
DD_WRITE_SECTOR equ     0166h
DD_FORMAT       equ     016Ch
DD_ASK_1        equ     017Bh
DD_L_XDPB       equ     0187h
DD_L_OFF_MOTOR  equ     019Ch

ROW_TAPE        equ     2
ROW_DISC        equ     4
ROW_ERROR       equ     6

ATTR_TEXT       equ     38h     ; black on white
ATTR_HIDDEN     equ     3Fh     ; white on white

        org     LOADER

start:  di
        ld      (basic_sp), sp
        ld      sp, STACK
        exx                     ; BASIC wants H'L' back
        ld      (basic_hl2), hl
        exx
        ld      a, (BANKM)
        ld      (saved_m), a
        ld      a, (BANK678)
        ld      (saved_678), a
        call    page_basic
        ei
        call    screen_setup
        ld      de, 0000h
        ld      hl, msg_title
        call    print_at

        ; The +3DOS ROM must answer where it is expected: a 48K or 128K
        ; machine has none, and paging it would run into the wrong ROM.
        call    page_dos
        ld      hl, 0008h
        ld      de, signature
        ld      b, 8
sig:    ld      a, (de)
        cp      (hl)
        jr      nz, sig_bad
        inc     hl
        inc     de
        djnz    sig
sig_bad:
        call    page_basic
        jr      z, rom_ok
        ld      hl, msg_no_rom
        call    show_error
        jp      leave

rom_ok: call    dos
        dw      DD_INTERFACE
        jr      c, fdc_ok
        ld      hl, msg_no_fdc
        call    show_error
        jp      leave

fdc_ok: call    dos
        dw      DD_ASK_1
        sbc     a, a            ; FFh when a second drive is fitted
        ld      (two_drives), a

        ld      de, 256 * ROW_TAPE
        ld      hl, msg_press_a
        call    print_at
        ld      a, (two_drives)
        or      a
        jr      z, no_b
        ld      de, 256 * (ROW_TAPE + 1)
        ld      hl, msg_press_b
        call    print_at
no_b:   ld      de, 256 * (ROW_TAPE + 2)
        ld      hl, msg_press_q
        call    print_at

        call    no_key
choose: halt
        ld      a, 0FBh        ; Q W E R T
        in      a, (0FEh)
        rra
        jp      nc, leave
        ld      a, 0FDh        ; A S D F G
        in      a, (0FEh)
        ld      e, 0
        rra
        jr      nc, chosen
        ld      a, (two_drives)
        or      a
        jr      z, choose
        ld      a, 7Fh         ; SPACE SYM M N B
        in      a, (0FEh)
        ld      e, 1
        and     10h
        jr      nz, choose
chosen: ld      a, e
        ld      (unit), a
        add     a, 'A'
        call    dos
        dw      DOS_REF_XDPB
        jp      nc, dos_error
        ld      (xdpb), ix
        ld      d, ROW_TAPE + 2
unmenu: call    clear_row
        dec     d
        ld      a, d
        cp      ROW_TAPE - 1
        jr      nz, unmenu

        ; The stream starts with an L, so the first act is to load block "0".
        ld      a, 'L'
        ld      (BLOCK), a
        ld      hl, BLOCK
        ld      (ptr), hl

; ---------------------------------------------------------------- commands

next:   ld      hl, (ptr)
        ld      a, (hl)
        cp      'X'
        jp      z, cmd_x
        cp      'F'
        jp      z, cmd_f
        cp      'W'
        jp      z, cmd_w
        cp      'U'
        jp      z, cmd_u
        cp      'L'
        jr      z, cmd_l
        cp      'Q'
        jp      z, done
        push    af
        ld      hl, msg_unknown
        call    show_error
        pop     af
        call    hex2
        jp      done

; Moves the stream on by HL bytes, or by BC.
advance_hl:
        ld      b, h
        ld      c, l
advance:
        ld      hl, (ptr)
        add     hl, bc
        ld      (ptr), hl
        jr      next

; L: the next block from tape. Headers are read until ours comes by; our
; data block, if it fails to load, is asked for again.
;
; Whatever else goes by is passed over to its end before the search goes
; on: LD-BYTES gives up on a block right after its flag, and started again
; in the middle of the data it can take a run of FFh bytes (whose pulses
; come out just long enough on a +3) for a pilot tone and read a "header"
; that fails. That is no fault of the tape, so it gets no message; a
; header that fails to load is passed over in silence for the same reason.
cmd_l:  call    motor_off
        ld      hl, msg_play
        call    show_tape
find:   ld      ix, header
        ld      de, 17
        xor     a
        scf
        call    LD_BYTES
        jr      c, got_header
passed: call    skip_block
        jr      find
got_header:
        ld      a, (header)
        cp      44h
        jr      nz, not_ours
        ld      a, (block_char)
        ld      hl, header + 1
        cp      (hl)
        jr      nz, not_ours
        ld      hl, (header + 11)
        dec     hl              ; 0 wraps round and is refused too
        ld      de, BLOCK_MAX
        or      a
        sbc     hl, de
        jr      nc, not_ours
        ld      hl, msg_loading
        call    show_block
        ld      de, (header + 11)
        ld      ix, BLOCK
        ld      a, 0FFh
        scf
        call    LD_BYTES
        jr      c, loaded
        ld      hl, msg_load_err
        call    show_tape
        jr      passed
loaded: ld      hl, msg_stop
        call    show_tape
        ld      hl, block_char
        inc     (hl)
        ld      hl, BLOCK
        ld      (ptr), hl
        jp      next

not_ours:
        ld      hl, msg_search
        call    show_block
        ld      hl, msg_found
        call    print
        ld      hl, header + 1
        ld      b, 10
name:   ld      a, (hl)
        call    putc
        inc     hl
        djnz    name
        jp      find

; Shows HL on the tape's row, then the block character we wait for.
show_block:
        call    show_tape
        ld      a, (block_char)
        jp      putc

; Waits for the gap after the block that is playing: EAR steady for about
; 3 ms, longer than any pulse within a block (the pilot's are 0.6 ms) and
; far shorter than the second between blocks. SPACE ends the wait, so that
; LD-BYTES sees BREAK as it always does. Keeps IX.
SILENCE         equ     200     ; samples of 60 T-states or more

skip_block:
        di
sk_moved:
        ld      c, a            ; the level to watch (at first any value)
        ld      b, SILENCE
sk_wait:
        ld      a, 7Fh          ; SPACE's half-row, and EAR
        in      a, (0FEh)
        rra
        jr      nc, sk_done
        and     20h             ; EAR, shifted down with the keys
        cp      c
        jr      nz, sk_moved
        djnz    sk_wait
sk_done:
        ei
        ret

; X: the disc specification. It is copied below C000h, where +3DOS can
; read it with bank 7 paged in.
cmd_x:  inc     hl
        ld      de, spec
        ld      bc, 10
        ldir
        ld      a, (spec + 3)
        ld      (sectors), a
        ld      a, (spec + 4)
        and     7
        ld      b, a
        ld      hl, 128
        jr      z, size_done
size:   add     hl, hl
        djnz    size
size_done:
        ld      (secsize), hl
        ld      hl, msg_geometry
        call    show_disc
        ld      ix, (xdpb)
        ld      hl, spec
        call    dos
        dw      DD_L_XDPB
        jp      nc, dos_error
        ld      bc, 11
        jp      advance

; F: format a track; the header list follows the track number, in the
; order the sectors are to go round the track.
cmd_f:  inc     hl
        ld      d, (hl)
        inc     hl
        push    hl
        ld      a, d
        ld      hl, msg_format
        call    show_num
        pop     hl
        ld      e, 0E5h
        call    unit_bc
        call    dos
        dw      DD_FORMAT
        jp      nc, dos_error
        ld      a, (sectors)
        ld      l, a
        ld      h, 0
        add     hl, hl
        add     hl, hl
        inc     hl
        inc     hl
        jp      advance_hl

; W: write a sector from the block.
cmd_w:  call    track_sector
        call    unit_bc
        call    dos
        dw      DD_WRITE_SECTOR
        jr      nc, dos_error
        ld      hl, (secsize)
        inc     hl
        inc     hl
        inc     hl
        jp      advance_hl

; U: write a sector filled with one byte, built in the scratch area.
cmd_u:  call    track_sector
        ld      a, (hl)
        push    de
        ld      hl, (secsize)
        ld      bc, SCRATCH_MAX
        or      a
        sbc     hl, bc
        add     hl, bc
        jr      c, fits
        ld      h, b
        ld      l, c
fits:   ld      b, h
        ld      c, l
        ld      hl, SCRATCH
        ld      de, SCRATCH + 1
        ld      (hl), a
        dec     bc
        ld      a, b
        or      c
        jr      z, filled
        ldir
filled: pop     de
        ld      hl, SCRATCH
        call    unit_bc
        call    dos
        dw      DD_WRITE_SECTOR
        jr      nc, dos_error
        ld      bc, 4
        jp      advance

; Reads the track and index after the command letter into D and E, shows
; them, and leaves HL at the byte after them.
track_sector:
        inc     hl
        ld      d, (hl)
        inc     hl
        ld      e, (hl)
        inc     hl
        push    hl
        ld      a, d
        ld      hl, msg_write
        call    show_num
        ld      hl, msg_sector
        call    print
        ld      a, e
        call    hex2
        pop     hl
        ret

; Shows HL on the disc row, then A in hexadecimal; keeps DE.
show_num:
        push    de
        push    af
        call    show_disc
        pop     af
        call    hex2
        pop     de
        ret

; B = 0 (the block's page above C000h), C = unit, IX = its parameter block.
unit_bc:
        ld      a, (unit)
        ld      c, a
        ld      b, 0
        ld      ix, (xdpb)
        ret

dos_error:
        push    af
        ld      hl, msg_dos_err
        call    show_error
        pop     af
        call    dec2
        ; fall through

done:   call    motor_off
leave:  di
        ld      a, (saved_678)
        ld      bc, 1FFDh
        ld      (BANK678), a
        out     (c), a
        ld      a, (saved_m)
        ld      b, 7Fh
        ld      (BANKM), a
        out     (c), a
        exx
        ld      hl, (basic_hl2)
        exx
        ld      iy, ERR_IY
        ld      sp, (basic_sp)
        ei
        ret

motor_off:
        call    dos
        dw      DD_L_OFF_MOTOR
        ret

; ------------------------------------------------------------------ paging

; Calls the +3DOS routine whose address follows the CALL, with ROM 2 and
; bank 7 paged in, and passes its registers and flags back.
dos:    ex      (sp), hl
        push    de
        ld      e, (hl)
        inc     hl
        ld      d, (hl)
        inc     hl
        ld      (dos_entry), de
        pop     de
        ex      (sp), hl
        push    iy
        call    page_dos
        call    dos_jump
        call    page_basic
        pop     iy
        ret
dos_jump:
        db      0C3h            ; JP nn
dos_entry:
        dw      0

; ROM 2 and bank 7, for +3DOS. Both paging routines keep every register
; and the flags.
page_dos:
        push    af
        push    bc
        ld      a, (BANKM)
        and     0E8h
        or      07h
        jr      page

; ROM 3 and bank 0, as BASIC runs.
page_basic:
        push    af
        push    bc
        ld      a, (BANKM)
        and     0E8h
        or      10h
page:   di
        ld      bc, 7FFDh
        ld      (BANKM), a
        out     (c), a
        ld      a, (BANK678)
        or      04h
        ld      b, 1Fh
        ld      (BANK678), a
        out     (c), a
        ei
        pop     bc
        pop     af
        ret

; ------------------------------------------------------------------ screen

screen_setup:
        ld      hl, 4000h
        ld      de, 4001h
        ld      bc, 0800h - 1
        ld      (hl), 0
        ldir
        ld      hl, 5800h
        ld      de, 5801h
        ld      bc, 0100h - 1
        ld      (hl), ATTR_TEXT
        ldir
        ld      hl, 5900h
        ld      de, 5901h
        ld      bc, 0200h - 1
        ld      (hl), ATTR_HIDDEN
        ldir
        ret

; Clears row D and prints HL there: the tape's, the disc's and the error row.
show_tape:
        ld      d, ROW_TAPE
        jr      show
show_disc:
        ld      d, ROW_DISC
        jr      show
show_error:
        ld      d, ROW_ERROR
show:   push    hl
        call    clear_row
        pop     hl
        ld      e, 0
        ; fall through

; Prints the text at HL, ended by 0, from row D column E.
print_at:
        call    set_pos
print:  ld      a, (hl)
        or      a
        ret     z
        call    putc
        inc     hl
        jr      print

set_pos:
        ld      a, d
        and     18h
        or      40h
        ld      b, a
        ld      a, d
        and     07h
        rrca
        rrca
        rrca
        or      e
        ld      c, a
        ld      (pos), bc
        ret

clear_row:
        ld      e, 0
        call    set_pos
        ld      hl, (pos)
        ld      c, 8
cr_line:
        push    hl
        ld      b, 32
cr_byte:
        ld      (hl), 0
        inc     hl
        djnz    cr_byte
        pop     hl
        inc     h
        dec     c
        jr      nz, cr_line
        ret

; Draws character A at the print position and moves on; anything outside
; the font (names on tape may hold control codes) shows as "?".
putc:   push    hl
        push    de
        push    bc
        cp      20h
        jr      c, odd
        cp      80h
        jr      c, glyph
odd:    ld      a, '?'
glyph:  ld      l, a
        ld      h, 0
        add     hl, hl
        add     hl, hl
        add     hl, hl
        ld      de, FONT - 100h
        add     hl, de
        ld      de, (pos)
        ld      b, 8
pc_line:
        ld      a, (hl)
        ld      (de), a
        inc     hl
        inc     d
        djnz    pc_line
        ld      hl, pos
        inc     (hl)
        pop     bc
        pop     de
        pop     hl
        ret

; A as two hexadecimal digits.
hex2:   push    af
        rrca
        rrca
        rrca
        rrca
        call    hex1
        pop     af
hex1:   and     0Fh
        add     a, 90h
        daa
        adc     a, 40h
        daa
        jr      putc

; A (below 100) as two decimal digits.
dec2:   ld      b, '0' - 1
tens:   inc     b
        sub     10
        jr      nc, tens
        add     a, 10 + '0'
        push    af
        ld      a, b
        call    putc
        pop     af
        jr      putc

; ------------------------------------------------------------------ keys

; Waits until every key is up, so that a key still held from BASIC does not
; choose.
no_key: halt
        xor     a
        in      a, (0FEh)
        cpl
        and     1Fh
        jr      nz, no_key
        ret

; -------------------------------------------------------------------- data

signature:      db      "PLUS3DOS"
msg_title:      db      "Disk Image Writer         ", 0
msg_no_rom:     db      "Cannot select +3DOS ROM", 0
msg_no_fdc:     db      "No disk interface", 0
msg_press_a:    db      "Press A to write to A:", 0
msg_press_b:    db      "Press B to write to B:", 0
msg_press_q:    db      "Press Q to quit", 0
msg_play:       db      "Press PLAY on tape", 0
msg_stop:       db      "Press STOP on tape", 0
msg_search:     db      "Searching ", 0
msg_found:      db      " Found ", 0
msg_loading:    db      "Loading block ", 0
msg_load_err:   db      "Load error. Rewind", 0
msg_geometry:   db      "Setting disk geometry", 0
msg_format:     db      "Formatting track ", 0
msg_write:      db      "Writing track ", 0
msg_sector:     db      " sector ", 0
msg_dos_err:    db      "+3DOS error ", 0
msg_unknown:    db      "Unknown command code ", 0

block_char:     db      '0'

; The rest of the variables lie after the program, in the hidden part of the
; middle third below the stack.
sectors         equ     LOADER + 1314
secsize         equ     sectors + 1
ptr             equ     secsize + 2
unit            equ     ptr + 2
two_drives      equ     unit + 1
xdpb            equ     two_drives + 1
basic_sp        equ     xdpb + 2
basic_hl2       equ     basic_sp + 2
saved_m         equ     basic_hl2 + 2
saved_678       equ     saved_m + 1
pos             equ     saved_678 + 1
spec            equ     pos + 2
header          equ     spec + 10

; The tape block is exactly this long; the rest is zeros.
        ds      LOADER + 1314 - $, 0
