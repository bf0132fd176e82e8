; CHANGE NAME: on an existing file, writes its first record, cuts it to no
; records and sets it read-only; prints the result of each (A, then H for
; the last two) in hex.
        org     100h
        ld      hl, FCB1
        ld      de, f
        ld      bc, 16
        ldir
        ld      de, f
        ld      c, 15           ; open
        call    BDOS
        call    hex8
        call    space
        ld      de, f
        ld      c, 21           ; write sequential
        call    BDOS
        call    hex8
        call    space
        ld      de, f
        ld      c, 16           ; close
        call    BDOS
        ld      hl, f
        call    clrfcb          ; R0-R2 zero: cut to no records
        ld      de, f
        ld      c, 99           ; truncate
        call    BDOS
        call    result
        call    space
        ld      hl, f+9
        set     7, (hl)         ; T1': read-only
        ld      de, f
        ld      c, 30           ; set attributes
        call    BDOS
        call    result
        jp      crlf

; A and H of a BDOS result.
result: push    hl
        call    hex8
        pop     hl
        ld      a, h
        jp      hex8

f:      ds      36, 0

        include "cpm.inc"
