; A stand-in +3 ROM, the same in all four slots except for its number in the
; last byte: it talks to the disc controller and pages through 7FFDh and
; 1FFDh, leaving what it read at 8000h-8003h.
RESULTS equ     8000h

        org     0
        di
        ld      sp, 0BF00h
        ld      bc, 3FFDh       ; controller data
        ld      a, 42h
        out     (c), a
        in      a, (c)
        ld      (RESULTS), a
        ld      b, 2Fh          ; main status
        in      a, (c)
        ld      (RESULTS + 1), a
        ld      bc, 1FFDh
        ld      a, 08h          ; motor on, then off
        out     (c), a
        xor     a
        out     (c), a
        ld      bc, 7FFDh       ; ROM 1, bank 3 at C000h
        ld      a, 13h
        out     (c), a
        ld      a, (3FFFh)
        ld      (RESULTS + 2), a
        ld      bc, 1FFDh       ; ROM 3
        ld      a, 04h
        out     (c), a
        ld      a, (3FFFh)
        ld      (RESULTS + 3), a
        ld      a, 0C3h
        ld      (0C000h), a
done:   halt
        jr      done
