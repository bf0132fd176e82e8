; CPM3: the CP/M 3 calls, one line of output each (HL in hex unless said
; otherwise), in the order the test's table lists them. Errors are returned
; to the program until the last call, which ends it in the default mode.
        org     100h
        ld      c, 12           ; version
        call    show
        ld      de, 5
        ld      c, 109          ; console mode: set, then get
        call    BDOS
        ld      de, 0FFFFh
        ld      c, 109
        call    show
        ld      de, 0FFFFh
        ld      c, 110          ; output delimiter: get
        call    show
        ld      e, '#'
        ld      c, 110          ; set, print a string ending in it, get
        call    BDOS
        ld      de, hashed
        ld      c, 9
        call    BDOS
        call    crlf
        ld      de, 0FFFFh
        ld      c, 110
        call    show
        ld      e, '$'
        ld      c, 110
        call    BDOS
        ld      de, scbver
        ld      c, 49           ; system control block: the version byte
        call    show
        ld      de, scbdel
        ld      c, 49           ; set the delimiter byte through it
        call    BDOS
        ld      de, 0FFFFh
        ld      c, 110
        call    show
        ld      e, '$'
        ld      c, 110
        call    BDOS
        ld      e, 4
        ld      c, 44           ; multi-sector count 4
        call    BDOS
        ld      e, 0FFh
        ld      c, 45           ; error mode: return errors
        call    BDOS
        ld      de, scbmul
        ld      c, 49           ; the count and the error mode, as a word
        call    show
        ld      e, 0
        ld      c, 44           ; a count of 0 is refused
        call    show
        ld      e, 1
        ld      c, 44
        call    BDOS
        ld      de, badfcb
        ld      c, 15           ; open "A?B": extended error 9, returned
        call    show
        ld      e, 0FEh
        ld      c, 45           ; error mode: show and return
        call    BDOS
        ld      de, badfcb
        ld      c, 15
        call    show
        ld      e, 0FFh
        ld      c, 45
        call    BDOS
        ld      de, dat
        ld      c, 104          ; set the date, then read it back
        call    BDOS
        ld      de, got
        ld      c, 105
        call    BDOS
        ld      hl, got
        ld      b, 4
        call    hexn
        call    crlf
        ld      de, scbday
        ld      c, 49           ; the day through the control block
        call    show
        ld      hl, text1
        ld      (pfcb), hl
        ld      de, pfcb
        ld      c, 152          ; parse: offset of the delimiter, drive, name
        call    BDOS
        ld      de, text1
        or      a
        sbc     hl, de
        call    hl16
        call    space
        ld      a, (pfcbf)
        call    hex8
        call    space
        ld      hl, pfcbf+1
        ld      b, 11
names:  ld      a, (hl)
        call    putc
        inc     hl
        djnz    names
        call    crlf
        ld      hl, text2
        ld      (pfcb), hl
        ld      de, pfcb
        ld      c, 152          ; only blanks after the name: 0
        call    show
        ld      hl, text3
        ld      (pfcb), hl
        ld      de, pfcb
        ld      c, 152          ; no valid name: FFFF
        call    show
        ld      e, 0
        ld      c, 101          ; directory label byte
        call    show
        ld      de, badfcb
        ld      c, 100          ; set the label: refused
        call    show
        ld      de, biospb
        ld      c, 50           ; BIOS CONOUT "B", then its A
        call    show
        ld      de, ccb
        ld      c, 111          ; print a block
        call    BDOS
        call    crlf
        ld      de, 0FF00h
        ld      c, 108          ; program return code: set, get
        call    BDOS
        ld      de, 0FFFFh
        ld      c, 108
        call    show
        ld      c, 47           ; chain: refused
        call    show
        ld      e, 0
        ld      c, 46           ; free space
        call    show
        ld      c, 42           ; lock record: nothing to lock
        call    show
        ld      e, 0
        ld      c, 45           ; default error mode: the next error ends it
        call    BDOS
        ld      de, badfcb
        ld      c, 15
        call    BDOS
        ld      de, after
        jp      print

; Calls the BDOS with C and DE and prints HL on a line.
show:   call    BDOS
        call    hl16
        jp      crlf

hl16:   ld      a, h
        call    hex8
        ld      a, l
        jp      hex8

hashed: db      'OK#'
scbver: db      05h, 0
        dw      0
scbdel: db      37h, 0FFh
        dw      '!'
scbmul: db      4Ah, 0
        dw      0
scbday: db      58h, 0
        dw      0
dat:    dw      2000h
        db      12h, 34h
got:    ds      4
badfcb: db      0, 'A?B        '
        ds      24, 0
pfcb:   dw      0, pfcbf
pfcbf:  ds      36
text1:  db      '  b:foo.t* rest', 0
text2:  db      'x.com   ', 0
text3:  db      'a:toolongname', 0
biospb: db      4, 0
        dw      'B', 0, 0
ccb:    dw      block, 5
block:  db      'BLOCK'
after:  db      'NOT REACHED$'

        include "cpm.inc"
