; A +3 program that uses the disc through +3DOS, as any +3 program does:
; called from BASIC with USR, it pages in the DOS ROM and bank 7, formats
; the disc in drive A: in +3 format, saves the 3000 bytes at DATA as a CODE
; file, catalogues the disc and loads the file back to BACK.
;
; Returns BC = 0 when every call succeeded; otherwise B is the step that
; failed and C the +3DOS error code.

        include "p3dos.inc"

DATA            equ     9000h
LENGTH          equ     3000
BACK            equ     0A000h
CATBUF          equ     0AC00h  ; 8 catalogue entries of 13 bytes
CATENTRIES      equ     8
STACK           equ     0BF00h  ; +3DOS wants its stack below 0BFE0h
TRACKS          equ     40
SECTORS         equ     9

        org     8000h
        jp      start

; 8003h: both ways out pass here, so the test can stop at a fixed address.
finish: di
        call    dos_out
        ld      sp, (basic_sp)
        ei
        ret

; 8010h onwards: results the test reads.
        org     8010h
step:           db      0       ; the call in progress
cat_count:      db      0       ; B after DOS_CATALOG
basic_sp:       dw      0
xdpb:           dw      0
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

        ; Drive A:'s parameter block, set to the +3's own format.
        ld      a, 2
        ld      (step), a
        ld      a, 'A'
        call    DOS_REF_XDPB
        jp      nc, fail
        ld      (xdpb), ix
        ld      a, 3
        ld      (step), a
        xor     a               ; +3 format: 40 tracks, 9 sectors of 512
        call    DD_SEL_FORMAT
        jp      nc, fail

        ld      a, 4
        ld      (step), a
        ld      d, 0
fmt_track:
        push    de              ; IDs C, H, R, N for sectors 1-9
        ld      hl, fmtbuf
        ld      e, 1
        ld      b, SECTORS
fmt_id: ld      (hl), d
        inc     hl
        ld      (hl), 0
        inc     hl
        ld      (hl), e
        inc     hl
        ld      (hl), 2
        inc     hl
        inc     e
        djnz    fmt_id
        pop     de
        push    de
        ld      ix, (xdpb)
        ld      bc, 0           ; buffer page, unit 0
        ld      e, 0E5h
        ld      hl, fmtbuf
        call    DD_FORMAT
        pop     de
        jp      nc, fail
        inc     d
        ld      a, d
        cp      TRACKS
        jr      nz, fmt_track

        ; The disc specification goes in the first sector.
        ld      a, 5
        ld      (step), a
        ld      ix, (xdpb)
        ld      bc, 0
        ld      de, 0           ; track 0, first sector
        ld      hl, bootsec
        call    DD_WRITE_SECTOR
        jp      nc, fail

        ; SAVE "testfile.bin" CODE DATA, LENGTH
        ld      a, 6
        ld      (step), a
        ld      bc, 0003h       ; file 0, exclusive read-write
        ld      de, 0104h       ; create with a header; replace an old one
        ld      hl, fname
        call    DOS_OPEN
        jp      nc, fail
        ld      a, 7
        ld      (step), a
        ld      b, 0
        call    DOS_REF_HEAD
        jp      nc, fail
        ld      (ix+0), 3       ; CODE
        ld      (ix+1), LENGTH and 0FFh
        ld      (ix+2), LENGTH shr 8
        ld      (ix+3), DATA and 0FFh
        ld      (ix+4), DATA shr 8
        ld      a, 8
        ld      (step), a
        ld      bc, 0000h       ; file 0, page 0 at C000h
        ld      de, LENGTH
        ld      hl, DATA
        call    DOS_WRITE
        jp      nc, fail
        ld      a, 9
        ld      (step), a
        ld      b, 0
        call    DOS_CLOSE
        jp      nc, fail

        ; CAT: the first entry is where the listing starts, so it is cleared.
        ld      a, 10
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

        ; LOAD "testfile.bin" CODE BACK
        ld      a, 11
        ld      (step), a
        ld      bc, 0101h       ; file 1, exclusive read
        ld      de, 0001h       ; must exist; read its header
        ld      hl, fname
        call    DOS_OPEN
        jp      nc, fail
        ld      a, 12
        ld      (step), a
        ld      bc, 0100h
        ld      de, LENGTH
        ld      hl, BACK
        call    DOS_READ
        jp      nc, fail
        ld      a, 13
        ld      (step), a
        ld      b, 1
        call    DOS_CLOSE
        jp      nc, fail

        ld      bc, 0
        jp      finish

fail:   ld      c, a
        ld      a, (step)
        ld      b, a
        jp      finish

        include "p3paging.inc"

fname:  db      "TESTFILE.BIN", 0FFh
wild:   db      "*.*", 0FFh
fmtbuf: ds      SECTORS * 4
; +3 format, single-sided, 40 tracks of 9 sectors of 512 bytes, one
; reserved track, 1K blocks, two directory blocks, gaps 2Ah and 52h.
bootsec:
        db      0, 0, TRACKS, SECTORS, 2, 1, 3, 2, 2Ah, 52h
        ds      512 - 10, 0
