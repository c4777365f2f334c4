; ---------------------------------------------------------------------------
; prodisk boot loader: blocks 0 and 1 of every volume that prodisk creates.
;
; Assemble with ACME:   acme -f plain -o boot.bin boot.s
; The assembled bytes live in src/prodos/boot_block.cpp; make_table.sh (next
; to this file) rewrites that table, and a test checks that the two agree.
;
; How an Apple II gets here
;   Block device (a hard disk, a 3.5-inch drive, a SmartPort card): the boot
;   firmware of the slot reads block 0 of the volume into $0800-$09FF and
;   jumps to $0801 with X = slot * 16.
;   Disk II (5.25-inch, 16 sectors): the controller's boot ROM moves the head
;   to track 0, reads physical sector 0 of that track (the first half of block
;   0) into $0800, and jumps to $0801 with X = slot * 16. It reads as many
;   sectors as the byte at $0800 says: one.
;
; What it does
;   1. Tells the two apart by the byte at $CnFF of the slot ROM: $00 is a
;      16-sector Disk II, $FF a 13-sector one (which cannot read this disk);
;      any other value is the low byte of the slot's ProDOS block driver,
;      whose entry is $Cn00 plus that byte.
;   2. On a Disk II, reads the second half of block 0 (physical sector 2 of
;      track 0) to $0900, and from then on reads blocks with its own small
;      driver (below) in place of a block driver.
;   3. Reads the volume directory (block 2, then the blocks linked after it)
;      and looks for the file PRODOS: name length 6, storage type seedling
;      or sapling, file type SYS ($FF).
;   4. Reads the file's blocks to $2000 upward, in file order; a block that
;      the index leaves out (0) becomes 512 zero bytes.
;   5. Jumps to $2000 with X = slot * 16 and $43 = the unit number of the
;      boot drive (drive 1 of the slot), which ProDOS takes its prefix from.
;   When it cannot, it clears the screen, prints one line and stops.
;
; Reading a Disk II
;   Sectors are read by the boot ROM's own sector reader at $Cn5C, the one
;   that loaded sector 0: it waits for the address field of sector $3D on
;   track $41 (the track the head is on), reads that sector's data field into
;   the page at $26-$27, and then, as it did for sector 0, jumps to $0801
;   with X = slot * 16 (the byte at $0800 being 1, it reads one sector each
;   time). So the first instruction at $0801 is a jump whose target is
;   rewritten, once the loader runs, to the instruction that ends a sector
;   read: reading a sector then looks like a subroutine to everything else.
;   The ROM's timing-critical nibble loops are reused as they are; it keeps
;   its work area at $0300-$03FF, which this loader leaves alone.
;   The loader moves the head itself: the stepper has four phases, switched
;   by $C080,X (phase 0 off) to $C087,X (phase 3 on); switching on the phase
;   next to the head pulls it half a track that way. Each step switches the
;   next phase on, waits, switches the previous one off, and waits again, so
;   that the head has settled before the ROM looks for the next sector.
;   ProDOS block b of a 5.25-inch disk is on track b / 8; with k = b mod 8,
;   its first half is physical sector 0, 4, 8, 12, 1, 5, 9, 13 for k = 0..7,
;   and its second half the physical sector two further on.
;
; Limits
;   - PRODOS must be a seedling or sapling of 1 to 40960 bytes, so that it
;     fits in $2000-$BFFF; a tree file or a larger one is refused.
;   - At most 64 directory blocks are read, so a looping chain ends too.
;   - A block device's read error is reported at once (block drivers retry by
;     themselves); so is a block past the 35 tracks of a 5.25-inch disk. A
;     Disk II sector that cannot be read keeps the ROM looking for it, as
;     with any unreadable boot disk.
;
; Memory used: $0800-$09FF (block 0), $0A00-$0BFF (block 1, on a Disk II
; alone; a block device loads block 0 only, so the code it runs is all
; there), $0C00-$0DFF (one block: directory
; block, then index block), $2000-$BFFF (PRODOS), zero page $42-$47 (block
; driver parameters) and $F0-$FE; on a Disk II also the ROM's zero page
; ($26-$27, $2B, $3C-$3D, $40-$41) and $0300-$03FF. Monitor ROM: HOME,
; COUT and WAIT.
; ---------------------------------------------------------------------------

!cpu 6502

; Block driver call parameters, as every ProDOS block driver takes them.
drv_command     = $42           ; 1 = read a block
drv_unit        = $43           ; drive (bit 7) and slot (bits 6-4)
drv_buffer      = $44           ; 2 bytes: where the 512 bytes go
drv_block       = $46           ; 2 bytes: block number

; Disk II boot ROM: its sector reader and the zero page it takes.
rom_read_entry  = $5C           ; $Cn5C: read sector $3D of track $41
rom_buffer      = $26           ; 2 bytes: where the 256 bytes go
rom_sector      = $3D           ; physical sector wanted
rom_track       = $41           ; track the head is on

; Disk II controller soft switches, indexed by slot * 16.
phase_off       = $C080         ; + phase * 2: that stepper phase off; + 1: on

; Work variables.
ptr             = $F0           ; 2 bytes: slot ROM page, then directory entry
entries         = $F2           ; entries left to look at in this block
hops            = $F3           ; directory blocks that may still be read
entry_length    = $F4           ; from the volume directory header
per_block       = $F5           ; entries per block, from the same header
nb_blocks       = $F6           ; blocks of PRODOS left to load
position        = $F7           ; next index entry; message offset in fail
page            = $F8           ; page that receives the next block
unit            = $F9           ; slot * 16, as the firmware gave it
half_track      = $FA           ; Disk II: where the head is, in half tracks
target          = $FB           ; Disk II: half track the head goes to
sector          = $FC           ; Disk II: physical sector to read
rom_read        = $FD           ; 2 bytes: $Cn5C

; Monitor ROM.
HOME            = $FC58         ; clear the screen, cursor at the top left
WAIT            = $FCA8         ; wait about (26 + 27 A + 5 A * A) / 2 us
COUT            = $FDED         ; print the character in A (keeps A and Y)

buffer          = $0C00         ; one block
index_low       = buffer        ; index block: low bytes of block numbers
index_high      = buffer + $100 ; index block: high bytes of block numbers
load_address    = $2000
max_pages       = $A0           ; $2000-$BFFF
max_hops        = 64
tracks          = 35            ; of a 5.25-inch disk
step_wait       = $40           ; about 11 ms after each phase switch

* = $0800

; ---------------------------------------------------------------------------
; First page: all that a Disk II has loaded when it starts the loader.
; ---------------------------------------------------------------------------

        !byte $01               ; sectors for a Disk II to read

; $0801: where every start and every Disk II sector read come back to. The
; target becomes sector_read once the loader reads from a Disk II.
entry:  jmp start

start:  cld
        stx unit
        txa                     ; slot ROM page: $C0 + slot
        lsr
        lsr
        lsr
        lsr
        ora #$C0
        sta ptr+1
        sta rom_read+1
        ldy #0
        sty ptr
        dey
        lda (ptr),y             ; $CnFF: low byte of the block driver entry
        beq disk_ii             ; $00: 16-sector Disk II
        cmp #$FF
        beq no_driver           ; $FF: 13-sector Disk II
        sta driver              ; the block driver replaces disk_read
        lda ptr+1
        sta driver+1
        jmp find

; A 16-sector Disk II: the head is on track 0, where the ROM left it. Sector
; reads come back through $0801 from now on. The rest of block 0 (physical
; sector 2) and block 1 (sectors 4 and 6), which holds disk_read, go to
; $0900-$0BFF; blocks are then read by disk_read, the driver set at first.
disk_ii:
        sta half_track          ; A = 0
        sta rom_track
        sta rom_buffer          ; sectors go to whole pages
        lda #rom_read_entry
        sta rom_read
        lda #<sector_read       ; start and sector_read share a page
        sta entry+1
        lda #2
        sta sector
        lda #>$0900
        sta page
-       lda page
        jsr read_sector
        inc sector
        inc sector
        inc page
        lda page
        cmp #>buffer
        bne -
        jmp find

; Reads physical sector `sector` of the track under the head into page A,
; through the boot ROM, which comes back through $0801 to sector_read.
read_sector:
        sta rom_buffer+1
        lda sector
        sta rom_sector
        ldx unit
        jmp (rom_read)
sector_read:
        rts

no_driver:
        ldy #msg_device - messages

; Clears the screen, prints "UNABLE TO BOOT: " and the message at offset Y
; of the message table, and stops for good.
fail:   sty position
        jsr HOME
        ldy #msg_prefix - messages
        jsr print
        ldy position
        jsr print
halt:   jmp halt

; Prints the zero-terminated message at offset Y of the message table.
print:  lda messages,y
        beq +
        ora #$80                ; normal video
        jsr COUT
        iny
        bne print
+       rts

messages:
msg_prefix:     !text "UNABLE TO BOOT: ", 0
msg_device:     !text "NO BLOCK DEVICE", 0
msg_io:         !text "I/O ERROR", 0
msg_missing:    !text "PRODOS NOT FOUND", 0
msg_size:       !text "BAD PRODOS SIZE", 0
messages_end:

!if messages_end > $0900 {
        !error "what a Disk II runs first must fit in the first 256 bytes"
}
!if >start != >sector_read {
        !error "the jump at $0801 changes its low byte alone"
}

; ---------------------------------------------------------------------------
; Finding PRODOS in the volume directory.
; ---------------------------------------------------------------------------

find:   lda #2                  ; key block of the volume directory
        sta drv_block
        lda #0
        sta drv_block+1
        lda #max_hops
        sta hops
        jsr read_buffer
        lda buffer + $23
        sta entry_length
        lda buffer + $24
        sta per_block

; Looks at every entry of the directory block in the buffer. In the key
; block the first entry is the volume header, which never matches.
scan:   lda #<(buffer + 4)
        sta ptr
        lda #>(buffer + 4)
        sta ptr+1
        lda per_block
        sta entries
        beq next_block

check:  ldy #0
        lda (ptr),y
        and #$0F                ; name length
        cmp #6
        bne skip
        lda (ptr),y
        and #$F0                ; storage type 1 or 2 (seedling, sapling)
        cmp #$30
        bcs skip
        cmp #$10
        bcc skip
        ldy #6
-       lda (ptr),y
        cmp prodos_name - 1,y
        bne skip
        dey
        bne -
        ldy #$10                ; file type
        lda (ptr),y
        cmp #$FF
        beq found

skip:   lda ptr
        clc
        adc entry_length
        sta ptr
        bcc +
        inc ptr+1
+       dec entries
        bne check

next_block:
        lda buffer + 2          ; next block of the directory, 0 at the end
        sta drv_block
        lda buffer + 3
        sta drv_block+1
        ora drv_block
        beq not_found
        dec hops
        beq not_found
        jsr read_buffer
        jmp scan

not_found:
        ldy #msg_missing - messages
        jmp fail

bad_size:
        ldy #msg_size - messages
        jmp fail

; ---------------------------------------------------------------------------
; Loading PRODOS at $2000.
; ---------------------------------------------------------------------------

found:  ldy #$17                ; size, high byte
        lda (ptr),y
        bne bad_size
        dey
        lda (ptr),y             ; size, middle byte: whole pages
        tax
        dey
        lda (ptr),y             ; size, low byte: a part page counts whole
        beq +
        inx
+       txa
        beq bad_size           ; empty, or $FFxx bytes rounded past 64 KB
        cmp #max_pages + 1
        bcs bad_size
        lsr                     ; blocks = pages / 2, rounded up
        adc #0
        sta nb_blocks
        ldy #$11                ; key block
        lda (ptr),y
        sta drv_block
        sta index_low           ; a seedling's key block is its only block
        iny
        lda (ptr),y
        sta drv_block+1
        sta index_high
        ldy #0
        lda (ptr),y
        cmp #$20
        bcc seedling
        jsr read_buffer         ; a sapling's key block is its index block
        jmp load
seedling:
        lda #1
        sta nb_blocks

load:   lda #0
        sta position
        lda #>load_address
        sta page
load_block:
        ldx position
        lda index_low,x
        sta drv_block
        lda index_high,x
        sta drv_block+1
        ora drv_block
        beq sparse
        lda page
        jsr read_page
        jmp advance
sparse: lda page                ; block 0 in the index: 512 zero bytes
        sta drv_buffer+1
        ldy #0
        sty drv_buffer
        tya
        ldx #2
-       sta (drv_buffer),y
        iny
        bne -
        inc drv_buffer+1
        dex
        bne -
advance:
        inc page
        inc page
        inc position
        dec nb_blocks
        bne load_block
        ldx unit
        stx drv_unit
        jmp load_address

; ---------------------------------------------------------------------------
; Reading one block through the block driver (or disk_read).
; ---------------------------------------------------------------------------

; Reads block drv_block into the buffer.
read_buffer:
        lda #>buffer
; Reads block drv_block into the 512 bytes from page A. Does not come back
; on an error.
read_page:
        sta drv_buffer+1
        lda #0
        sta drv_buffer
        lda #1
        sta drv_command
        lda unit
        sta drv_unit
        jsr call_driver
        bcs io_error
        rts
call_driver:
        jmp (driver)
io_error:
        ldy #msg_io - messages
        jmp fail

driver:         !word disk_read ; block driver entry, set at start
prodos_name:    !text "PRODOS"

!if <driver = $FF {
        !error "JMP (driver) must not cross a page"
}
!if * > $0A00 {
        !error "what a block device runs must fit in block 0"
}
        !fill $0A00 - *, 0

; ---------------------------------------------------------------------------
; Block 1, for a Disk II alone: reading a block as two sectors, moving the
; head.
; ---------------------------------------------------------------------------

; Reads block drv_block into the page at drv_buffer+1 and the next one, as a
; block driver does; carry set for a block past the end of the disk.
disk_read:
        lda drv_block           ; track = block / 8
        lsr
        lsr
        lsr
        ldx drv_block+1
        beq +
        dex
        bne past_end            ; block 512 or more
        ora #$20                ; blocks 256-511: tracks 32-63
+       cmp #tracks
        bcs past_end
        sta rom_track
        asl
        sta target
        jsr seek
        lda drv_block
        and #7
        tax
        lda first_half,x
        sta sector
        lda drv_buffer+1
        jsr read_sector
        inc sector              ; the second half, two sectors further on
        inc sector
        ldx drv_buffer+1
        inx
        txa
        jsr read_sector
        clc
        rts
past_end:
        sec
        rts

; Moves the head half a track at a time until it is on half track `target`,
; then switches its phase off.
seek:   lda half_track
        cmp target
        beq ++
        pha                     ; the half track the head leaves
        bcc +
        dec half_track          ; outward (the carry stays set)
        bcs step
+       inc half_track          ; inward
step:   lda half_track
        sec
        jsr magnet              ; the next phase on: the head moves to it
        pla
        clc
        jsr magnet              ; the previous phase off
        jmp seek
++      clc
; Switches the stepper phase of half track A off (carry clear) or on (carry
; set), then waits for the head.
magnet: and #3
        rol                     ; phase * 2, plus 1 to switch it on
        ora unit
        tax
        lda phase_off,x
        lda #step_wait
        jmp WAIT

; Physical sector of the first half of each block of a track.
first_half:     !byte 0, 4, 8, 12, 1, 5, 9, 13

!if * > $0C00 {
        !error "the boot loader must fit in blocks 0 and 1"
}
        !fill $0C00 - *, 0
