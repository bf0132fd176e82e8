; The example snapshot: a 48K .SNA laid out byte for byte (its 27-byte
; header, then RAM from 4000h). When it resumes it paints the screen: "ZX+3"
; in big blocks made from the ROM's own font, rainbow bands above and below,
; a line of small text, and a cyan border. It needs the 48 BASIC ROM paged
; in, for the font at 3D00h.

FONT            equ     3D00h   ; the ROM's characters from space up
ATTRS           equ     5800h
STACK           equ     0FF00h

        org     4000h - 27
        db      3Fh             ; I
        dw      0, 0, 0, 0      ; HL' DE' BC' AF'
        dw      0, 0, 0         ; HL DE BC
        dw      5C3Ah, 0        ; IY IX
        db      0               ; interrupts off
        db      0               ; R
        dw      0               ; AF
        dw      STACK           ; SP: the PC is on the stack
        db      1               ; IM 1
        db      0               ; border: black until the program runs

        ds      6144            ; a blank screen
        ds      768, 38h        ; white paper, black ink
        ds      8000h - $

start:  di
        ld      sp, STACK
        ld      a, 5            ; cyan border
        out     (0FEh), a
        ; Rainbow bands: each attribute row gets its own paper colour.
        ld      hl, ATTRS
        ld      c, 0
band:   ld      a, c
        and     07h
        add     a, a
        add     a, a
        add     a, a
        or      40h             ; bright
        ld      b, 32
row:    ld      (hl), a
        inc     hl
        djnz    row
        inc     c
        ld      a, c
        cp      24
        jr      nz, band
        ; Rows 8-15 white, for the big letters.
        ld      hl, ATTRS + 8 * 32
        ld      de, ATTRS + 8 * 32 + 1
        ld      bc, 8 * 32 - 1
        ld      (hl), 78h
        ldir
        ; Each font pixel of "ZX+3" becomes a red attribute cell.
        ld      ix, text
        ld      de, ATTRS + 8 * 32
letter: ld      a, (ix + 0)
        or      a
        jr      z, small
        call    glyph
        push    de
        ld      c, 8
fline:  ld      a, (hl)
        ld      b, 8
        push    de
fbit:   rla
        jr      nc, fnext
        ex      af, af'
        ld      a, 52h          ; bright red paper
        ld      (de), a
        ex      af, af'
fnext:  inc     de
        djnz    fbit
        pop     de
        push    hl
        ld      hl, 32
        add     hl, de
        ex      de, hl
        pop     hl
        inc     hl
        dec     c
        jr      nz, fline
        pop     de
        ld      hl, 8
        add     hl, de
        ex      de, hl
        inc     ix
        jr      letter
        ; Small text on row 20, straight from the font.
small:  ld      ix, note
        ld      de, 5080h + 2   ; row 20, column 2
schar:  ld      a, (ix + 0)
        or      a
        jr      z, done
        call    glyph
        push    de
        ld      b, 8
spix:   ld      a, (hl)
        ld      (de), a
        inc     hl
        inc     d               ; the next pixel line of the cell
        djnz    spix
        pop     de
        inc     de
        inc     ix
        jr      schar
done:   ld      hl, ATTRS + 20 * 32
        ld      de, ATTRS + 20 * 32 + 1
        ld      bc, 31
        ld      (hl), 47h       ; white on black, bright
        ldir
        jr      $

; HL = the eight bytes of character A in the ROM's font.
glyph:  sub     20h
        ld      l, a
        ld      h, 0
        add     hl, hl
        add     hl, hl
        add     hl, hl
        ld      bc, FONT
        add     hl, bc
        ret

text:   db      "ZX+3", 0
note:   db      "a snapshot, booted from disc", 0

        ds      STACK - $
        dw      start           ; where RETN takes the snapshot
        ds      10000h - $
