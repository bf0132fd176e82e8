; OPENSIZE FILE: opens the file at extents 0, 1 and 2 and prints the RC
; each open leaves, as a program that sizes a file from its FCB does.
        org     100h
        xor     a
ext:    ld      (FCB1+12), a
        ld      (cur), a
        xor     a
        ld      (FCB1+15), a
        ld      (FCB1+32), a
        ld      de, FCB1
        ld      c, 15           ; open
        call    BDOS
        cp      0FFh
        jr      z, none
        ld      a, (FCB1+15)
        call    hex8
        call    space
        ld      de, FCB1
        ld      c, 16           ; close
        call    BDOS
        ld      a, (cur)
        inc     a
        cp      3
        jr      c, ext
        jp      crlf
none:   ld      de, nofile
        jp      print

cur:    db      0
nofile: db      'NO FILE$'

        include "cpm.inc"
