; ECHO: reads a line with the BDOS line input and prints its length and
; text between brackets, then the command tail the CCP left at 80h.
        org     100h
        ld      hl, DMA         ; the tail, before the DMA buffer is used
        ld      de, tail
        ld      bc, 128
        ldir
        ld      de, buf
        ld      c, 10           ; read console buffer
        call    BDOS
        ld      a, (buf+1)
        call    hex8
        ld      a, '['
        call    putc
        ld      hl, buf+2
        ld      a, (buf+1)
        or      a
        jr      z, shown
        ld      b, a
        call    text
shown:  ld      a, ']'
        call    putc
        ld      a, '['
        call    putc
        ld      hl, tail+1
        ld      a, (tail)
        or      a
        jr      z, tdone
        ld      b, a
        call    text
tdone:  ld      a, ']'
        call    putc
        jp      crlf

text:   ld      a, (hl)
        call    putc
        inc     hl
        djnz    text
        ret

buf:    db      40, 0
        ds      40, 0
tail:   ds      128, 0

        include "cpm.inc"
