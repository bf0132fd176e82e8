; PROMPT [K]: reads the console for ever, as an assembler's "*" prompt does.
; Each line read with the BDOS line input is answered with its length in
; hex; with K, single keys are read with console input and shown in hex.
        org     100h
        ld      a, (FCB1+1)
        cp      'K'
        jr      z, keys
lines:  ld      a, '*'
        call    putc
        ld      de, buf
        ld      c, 10           ; read console buffer
        call    BDOS
        ld      a, (buf+1)
        call    hex8
        call    crlf
        jr      lines

keys:   ld      c, 1            ; console input
        call    BDOS
        call    hex8
        jr      keys

buf:    db      40, 0
        ds      40, 0

        include "cpm.inc"
