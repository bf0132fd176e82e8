; A stand-in 48K ROM for checking the machine itself: it sets the border,
; counts frame interrupts at 8000h and copies every keyboard half-row to
; 9000h-9007h (ports FEFEh to 7FFEh), and all rows at once (port 00FEh) to
; 9008h, over and over.
FRAMES  equ     8000h
ROWS    equ     9000h

        org     0
        di
        ld      sp, 0FF00h
        ld      a, 5
        out     (0FEh), a
        im      1
        ei
scan:   ld      hl, ROWS
        ld      bc, 0FEFEh
row:    in      a, (c)
        ld      (hl), a
        inc     hl
        rlc     b               ; FEh, FDh ... 7Fh, then carry clear
        jr      c, row
        xor     a
        in      a, (0FEh)
        ld      (hl), a
        jr      scan

        org     38h
        push    hl
        ld      hl, (FRAMES)
        inc     hl
        ld      (FRAMES), hl
        pop     hl
        ei
        ret
