; COPY SRC DST: copies a file record by record with sequential reads and
; writes, then prints the number of records in hex.
        org     100h
        ld      hl, FCB2        ; the destination name, before the source FCB grows over it
        ld      de, dst
        ld      bc, 16
        ldir
        ld      hl, dst
        call    clrfcb
        xor     a
        ld      (FCB1+32), a
        ld      de, FCB1
        ld      c, 15           ; open
        call    BDOS
        inc     a
        jr      z, nosrc
        ld      de, dst
        ld      c, 22           ; make
        call    BDOS
        inc     a
        jr      z, nodst
next:   ld      de, FCB1
        ld      c, 20           ; read sequential
        call    BDOS
        or      a
        jr      nz, eof
        ld      de, dst
        ld      c, 21           ; write sequential
        call    BDOS
        or      a
        jr      nz, wrerr
        ld      hl, (count)
        inc     hl
        ld      (count), hl
        jr      next
eof:    ld      de, dst
        ld      c, 16           ; close
        call    BDOS
        inc     a
        jr      z, wrerr
        ld      a, (count+1)
        call    hex8
        ld      a, (count)
        call    hex8
        ld      de, done
        jp      print
nosrc:  ld      de, msrc
        jp      print
nodst:  ld      de, mdst
        jp      print
wrerr:  ld      de, mwr
        jp      print

done:   db      ' RECORDS COPIED$'
msrc:   db      'NO SOURCE$'
mdst:   db      'CANNOT MAKE DESTINATION$'
mwr:    db      'WRITE ERROR$'
count:  dw      0
dst:    ds      36, 0

        include "cpm.inc"
