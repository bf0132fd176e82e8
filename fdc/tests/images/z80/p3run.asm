; Reads a run of sectors with one READ DATA, straight through the +3's disc
; ports as protected loaders do, without +3DOS: called from BASIC with USR,
; it starts the motor, sends the nine command bytes at CMD, takes every
; execution byte to BUF while the controller offers them, then the result
; bytes to RESULT, and stops the motor. The +3 has no terminal-count line:
; the controller itself decides where the run ends.
;
; Returns BC = the number of execution bytes taken, also kept at COUNT.

STATUS          equ     2FFDh   ; main status register
DATA            equ     3FFDh   ; data register
PAGING          equ     1FFDh   ; bit 3: the disc motor
BANK678         equ     5B67h   ; the system's copy of the last 1FFDh write
BUF             equ     9000h

        org     8000h
        jp      start

; 8003h: the way out, at a fixed address the test stops at.
finish: ei
        ret

; 8010h onwards: what the test writes and reads.
        org     8010h
count:  dw      0
result: ds      7
cmd:    ds      9

start:  di
        ld      a, (BANK678)
        or      08h
        call    paging

        ld      hl, cmd
        ld      e, 9
send:   call    ready
        ld      bc, DATA
        ld      a, (hl)
        out     (c), a
        inc     hl
        dec     e
        jr      nz, send

        ld      hl, BUF
        ld      de, 0
exec:   call    ready
        and     20h             ; still in the execution phase?
        jr      z, tail
        ld      bc, DATA
        in      a, (c)
        ld      (hl), a
        inc     hl
        inc     de
        jr      exec

tail:
        ld      (count), de
        ld      hl, result
rbyte:  call    ready
        and     40h             ; a byte for the processor?
        jr      z, done
        ld      bc, DATA
        in      a, (c)
        ld      (hl), a
        inc     hl
        jr      rbyte

done:   ld      a, (BANK678)
        and     0F7h
        call    paging
        ld      bc, (count)
        jp      finish

; Waits until the controller asks for the processor; A = the main status.
ready:  ld      bc, STATUS
wait:   in      a, (c)
        jp      p, wait
        ret

paging: ld      bc, PAGING
        out     (c), a
        ld      (BANK678), a
        ret
