; RANDOM: writes records 5, 2 and 9 of RAND.DAT at random (each filled with
; its own number), record 12 with zero fill, then reads back and reports:
; the random read of 9, the record pointer after it, a sequential read that
; rereads 9 and one past the end, and the file size in records.
        org     100h
        ld      de, fcb
        ld      c, 19           ; delete any old copy
        call    BDOS
        ld      de, fcb
        ld      c, 22           ; make
        call    BDOS
        inc     a
        jp      z, fail
        ld      hl, 5
        call    wrrec
        ld      hl, 2
        call    wrrec
        ld      hl, 9
        call    wrrec
        ld      hl, 12
        call    setrec
        call    fill
        ld      de, fcb
        ld      c, 40           ; write random with zero fill
        call    BDOS
        call    report
        ld      de, fcb
        ld      c, 16           ; close
        call    BDOS
        ld      hl, fcb
        call    clrfcb
        ld      de, fcb
        ld      c, 15           ; open again
        call    BDOS
        call    report
        ld      hl, 9
        call    setrec
        ld      de, fcb
        ld      c, 33           ; read random
        call    BDOS
        call    report
        ld      a, (DMA)
        call    hex8
        call    space
        ld      de, fcb
        ld      c, 36           ; set random record
        call    BDOS
        ld      a, (fcb+33)
        call    hex8
        call    space
        ld      de, fcb
        ld      c, 20           ; read sequential: 9 again
        call    BDOS
        call    report
        ld      a, (DMA+127)
        call    hex8
        call    space
        ld      hl, 13
        call    setrec
        ld      de, fcb
        ld      c, 33           ; past the end
        call    BDOS
        call    report
        ld      de, fcb
        ld      c, 35           ; file size
        call    BDOS
        ld      a, (fcb+33)
        call    hex8
        jp      crlf

; Writes record HL, filled with its number.
wrrec:  call    setrec
        call    fill
        ld      de, fcb
        ld      c, 34           ; write random
        call    BDOS
report: call    hex8
        jp      space

setrec: ld      (fcb+33), hl
        xor     a
        ld      (fcb+35), a
        ret

fill:   ld      a, (fcb+33)
        ld      hl, DMA
        ld      b, 128
fill1:  ld      (hl), a
        inc     hl
        djnz    fill1
        ret

fail:   ld      de, mfail
        jp      print

mfail:  db      'CANNOT MAKE RAND.DAT$'
fcb:    db      0, 'RAND    DAT'
        ds      24, 0

        include "cpm.inc"
