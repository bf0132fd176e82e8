; DIR [PATTERN]: lists the matching files of a drive, one name a line, with
; search first and search next. No pattern lists every file.
        org     100h
        ld      a, (FCB1+1)
        cp      ' '
        jr      nz, given
        ld      hl, FCB1+1
        ld      b, 11
all:    ld      (hl), '?'
        inc     hl
        djnz    all
given:  xor     a
        ld      (FCB1+12), a
        ld      de, FCB1
        ld      c, 17           ; search first
        call    BDOS
found:  cp      0FFh
        ret     z
        ; the entry is slot A of the DMA record
        rrca
        rrca
        rrca
        ld      l, a
        ld      h, 0
        ld      de, DMA+1
        add     hl, de
        ld      b, 8
        call    name
        ld      a, '.'
        call    putc
        ld      b, 3
        call    name
        call    crlf
        ld      de, FCB1
        ld      c, 18           ; search next
        call    BDOS
        jr      found

; B characters from HL, attribute bits dropped.
name:   ld      a, (hl)
        and     7Fh
        call    putc
        inc     hl
        djnz    name
        ret

        include "cpm.inc"
