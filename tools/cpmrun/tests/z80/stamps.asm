; STAMPS FILE: prints the file's stamps as a CP/M 3 directory shows them:
; from the time-stamp entry of its search record (marker, access, update),
; then the access stamp that the date call reads into the FCB.
        org     100h
        xor     a
        ld      (FCB1+12), a
        ld      de, FCB1
        ld      c, 17           ; search first
        call    BDOS
        cp      0FFh
        jr      z, none
        ld      hl, DMA+96
        ld      b, 1
        call    hexn
        call    space
        ld      b, 4
        call    hexn
        call    space
        ld      b, 4
        call    hexn
        call    space
        ld      de, FCB1
        ld      c, 102          ; read date stamps
        call    BDOS
        call    hex8
        call    space
        ld      hl, FCB1+24
        ld      b, 4
        call    hexn
        jp      crlf
none:   ld      de, mnone
        jp      print

mnone:  db      'NO FILE$'

        include "cpm.inc"
