; RENDEL OLD NEW: renames OLD to NEW, then deletes every *.BAK; prints the
; two results (H, then A) in hex.
        org     100h
        ld      hl, FCB1
        ld      de, ren
        ld      bc, 16
        ldir
        ld      hl, FCB2
        ld      de, ren+16
        ld      bc, 16
        ldir
        ld      de, ren
        ld      c, 23           ; rename
        call    BDOS
        call    hex16
        call    space
        ld      de, bak
        ld      c, 19           ; delete
        call    BDOS
        call    hex16
        jp      crlf

hex16:  ld      a, h
        call    hex8
        ld      a, l
        jp      hex8

ren:    ds      36, 0
bak:    db      0, '????????BAK'
        ds      24, 0

        include "cpm.inc"
