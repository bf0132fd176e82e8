; DEVICES: writes to the printer and the punch through the BDOS (functions
; 5 and 4) and through the BIOS entries LIST and PUNCH, and "C" to the
; console between them.
        org     100h
        ld      e, 'L'
        ld      c, 5            ; list output
        call    BDOS
        ld      e, 'P'
        ld      c, 4            ; punch output
        call    BDOS
        ld      e, 'C'
        ld      c, 2
        call    BDOS
        ld      hl, (1)         ; the BIOS warm boot entry, entry 1
        ld      de, 12          ; to LIST, entry 5
        add     hl, de
        ld      c, 'l'
        call    jphl
        inc     hl              ; PUNCH, entry 6
        inc     hl
        inc     hl
        ld      c, 'p'
        call    jphl
        ld      e, 13
        ld      c, 5
        call    BDOS
        ld      e, 10
        ld      c, 5
        call    BDOS
        ret

; Calls the BIOS entry at HL with C; HL kept.
jphl:   push    hl
        ld      de, back
        push    de
        push    hl
        ret
back:   pop     hl
        ret

        include "cpm.inc"
