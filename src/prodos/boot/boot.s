; ---------------------------------------------------------------------------
; prodisk boot loader: block 0 of every volume that prodisk creates.
;
; Assemble with ACME:   acme -f plain -o boot.bin boot.s
; The assembled bytes live in src/prodos/boot_block.cpp; make_table.sh (next
; to this file) rewrites that table, and a test checks that the two agree.
;
; How an Apple II gets here
;   The boot firmware of the startup slot reads block 0 of the volume into
;   $0800-$09FF and jumps to $0801 with X = slot * 16. A Disk II controller
;   reads only as many 256-byte sectors as the byte at $0800 says (one) and
;   then enters at $0801 the same way.
;
; What it does
;   1. Finds the slot's ProDOS block driver: its entry is $Cn00 plus the byte
;      at $CnFF. A byte of $00 or $FF there means a Disk II, which has none.
;   2. Reads the volume directory (block 2, then the blocks linked after it)
;      and looks for the file PRODOS: name length 6, storage type seedling
;      or sapling, file type SYS ($FF).
;   3. Reads the file's blocks to $2000 upward, in file order; a block that
;      the index leaves out (0) becomes 512 zero bytes.
;   4. Jumps to $2000 with X = slot * 16 and the driver parameters at
;      $42-$47 as the last read left them ($43: unit number of the boot
;      drive, drive 1 of the slot).
;   When it cannot, it clears the screen, prints one line and stops.
;
; Limits
;   - No Disk II: every volume prodisk makes is at least 144 KB, more than a
;     5.25-inch disk holds, so it never starts from a Disk II. Only the first
;     256 bytes are loaded in that case: the device test, the message
;     printer and the messages all sit there.
;   - PRODOS must be a seedling or sapling of 1 to 40960 bytes, so that it
;     fits in $2000-$BFFF; a tree file or a larger one is refused.
;   - At most 64 directory blocks are read, so a looping chain ends too.
;   - A read error is reported at once; block drivers retry by themselves.
;
; Memory used: $0800-$09FF (this code), $0C00-$0DFF (one block: directory
; block, then index block), $2000-$BFFF (PRODOS), zero page $42-$47 (block
; driver parameters) and $F0-$F9. Monitor ROM: HOME and COUT.
; ---------------------------------------------------------------------------

!cpu 6502

; Block driver call parameters, as every ProDOS block driver takes them.
drv_command     = $42           ; 1 = read a block
drv_unit        = $43           ; drive (bit 7) and slot (bits 6-4)
drv_buffer      = $44           ; 2 bytes: where the 512 bytes go
drv_block       = $46           ; 2 bytes: block number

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

; Monitor ROM.
HOME            = $FC58         ; clear the screen, cursor at the top left
COUT            = $FDED         ; print the character in A (keeps A and Y)

buffer          = $0C00         ; one block
index_low       = buffer        ; index block: low bytes of block numbers
index_high      = buffer + $100 ; index block: high bytes of block numbers
load_address    = $2000
max_pages       = $A0           ; $2000-$BFFF
max_hops        = 64

* = $0800

; ---------------------------------------------------------------------------
; First page: what a Disk II loads too.
; ---------------------------------------------------------------------------

        !byte $01               ; sectors for a Disk II to read

start:  cld
        stx unit
        stx drv_unit
        txa                     ; slot ROM page: $C0 + slot
        lsr
        lsr
        lsr
        lsr
        ora #$C0
        sta ptr+1
        sta driver+1
        ldy #0
        sty ptr
        dey
        lda (ptr),y             ; $CnFF: low byte of the block driver entry
        beq no_driver           ; $00: 16-sector Disk II
        cmp #$FF
        beq no_driver           ; $FF: 13-sector Disk II
        sta driver
        jmp find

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
        !error "the Disk II path must fit in the first 256 bytes"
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
; Reading one block through the block driver.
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

driver:         !word 0         ; block driver entry, set at start
prodos_name:    !text "PRODOS"

!if <driver = $FF {
        !error "JMP (driver) must not cross a page"
}
!if * > $0A00 {
        !error "the boot loader must fit in 512 bytes"
}
        !fill $0A00 - *, 0
