; A CP/M program that greets through BDOS function 9, adds a mark through
; function 2, and ends by returning to the CCP.
BDOS    equ     5

        org     100h
        ld      de, greeting
        ld      c, 9
        call    BDOS
        ld      e, '!'
        ld      c, 2
        call    BDOS
        ret

greeting:
        db      'Hello from CP/M', '$'
