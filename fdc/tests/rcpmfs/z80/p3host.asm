; A +3 program that works on a disc whose files are a host directory's:
; called from BASIC with USR, it pages in the DOS ROM and bank 7, catalogues
; drive A:, loads LOADME.BIN to BACK1, saves the SAVELEN bytes at DATA as
; SAVED.BIN, erases ERASEME.BIN and renames OLDNAME.BIN to NEWNAME.BIN.
;
; After the save, the erase and the rename it calls CHECKPOINT.
;
; Returns BC = 0 when every call succeeded; otherwise B is the step that
; failed and C the +3DOS error code.

        include "../../z80/p3dos.inc"

DOS_DELETE      equ     0124h
DOS_RENAME      equ     0127h

DATA            equ     9000h
SAVELEN         equ     2000
BACK1           equ     0A000h
LEN1            equ     3000
CATBUF          equ     0AF00h  ; 8 catalogue entries of 13 bytes
CATENTRIES      equ     8
STACK           equ     0BF00h  ; +3DOS wants its stack below 0BFE0h

        org     8000h
        jp      start

; 8003h: both ways out pass here, so the test can stop at a fixed address.
finish: di
        call    dos_out
        ld      sp, (basic_sp)
        ei
        ret

; 800Dh: called after each change, so the test can look at the host then.
        org     800Dh
checkpoint:
        ret

; 8010h onwards: results the test reads.
        org     8010h
step:           db      0       ; the call in progress
cat_count:      db      0       ; B after DOS_CATALOG
basic_sp:       dw      0
saved_m:        db      0
saved_678:      db      0

start:  di
        ld      (basic_sp), sp
        ld      sp, STACK
        call    dos_in
        ei

        ld      a, 1
        ld      (step), a
        call    DOS_INITIALISE
        jp      nc, fail

        ; CAT: the first entry is where the listing starts, so it is cleared.
        ld      a, 2
        ld      (step), a
        ld      hl, CATBUF
        ld      b, 13
clr:    ld      (hl), 0
        inc     hl
        djnz    clr
        ld      b, CATENTRIES
        ld      c, 1            ; system files too
        ld      de, CATBUF
        ld      hl, wild
        call    DOS_CATALOG
        jp      nc, fail
        ld      a, b
        ld      (cat_count), a

        ; LOAD "loadme.bin" CODE BACK1: open, read, close
        ld      a, 3
        ld      (step), a
        ld      bc, 0101h       ; file 1, exclusive read
        ld      de, 0001h       ; must exist; read its header
        ld      hl, name1
        call    DOS_OPEN
        jp      nc, fail
        ld      a, 4
        ld      (step), a
        ld      bc, 0100h       ; file 1, page 0 at C000h
        ld      de, LEN1
        ld      hl, BACK1
        call    DOS_READ
        jp      nc, fail
        ld      a, 5
        ld      (step), a
        ld      b, 1
        call    DOS_CLOSE
        jp      nc, fail

        ; SAVE "saved.bin" CODE DATA, SAVELEN
        ld      a, 6
        ld      (step), a
        ld      bc, 0003h       ; file 0, exclusive read-write
        ld      de, 0104h       ; create with a header; replace an old one
        ld      hl, name3
        call    DOS_OPEN
        jp      nc, fail
        ld      a, 7
        ld      (step), a
        ld      b, 0
        call    DOS_REF_HEAD
        jp      nc, fail
        ld      (ix+0), 3       ; CODE
        ld      (ix+1), SAVELEN and 0FFh
        ld      (ix+2), SAVELEN shr 8
        ld      (ix+3), DATA and 0FFh
        ld      (ix+4), DATA shr 8
        ld      a, 8
        ld      (step), a
        ld      bc, 0000h       ; file 0, page 0 at C000h
        ld      de, SAVELEN
        ld      hl, DATA
        call    DOS_WRITE
        jp      nc, fail
        ld      a, 9
        ld      (step), a
        ld      b, 0
        call    DOS_CLOSE
        jp      nc, fail
        call    checkpoint

        ; ERASE "eraseme.bin"
        ld      a, 10
        ld      (step), a
        ld      hl, name4
        call    DOS_DELETE
        jp      nc, fail
        call    checkpoint

        ; MOVE "oldname.bin" TO "newname.bin"
        ld      a, 11
        ld      (step), a
        ld      hl, name5
        ld      de, name6
        call    DOS_RENAME
        jp      nc, fail
        call    checkpoint

        ld      bc, 0
        jp      finish

fail:   ld      c, a
        ld      a, (step)
        ld      b, a
        jp      finish

        include "../../z80/p3paging.inc"

name1:  db      "LOADME.BIN", 0FFh
name3:  db      "SAVED.BIN", 0FFh
name4:  db      "ERASEME.BIN", 0FFh
name5:  db      "OLDNAME.BIN", 0FFh
name6:  db      "NEWNAME.BIN", 0FFh
wild:   db      "*.*", 0FFh
