; A stand-in for the game's DOS programs (zelkarn.exe, zkedit.exe, zkreset.exe) in the tests:
; a real MZ executable that appends one line to \ZKSTAND.TXT on the current drive:
;   <its own program path>|<its command tail>|<current drive>:\<current directory>
; then stays, as a player in the game does, for as long as \ZKHOLD.FLG is there on that
; drive (asking again every 0.1 s), and ends with exit code 0.
;   nasm -f bin standin.asm -o ZKEDIT.EXE
bits 16
cpu 8086

section header start=0
        db 'MZ'
        dw image_size % 512             ; bytes on the last 512-byte page
        dw (image_size + 511) / 512     ; pages, the header included
        dw 0                            ; no relocations
        dw 2                            ; header paragraphs: 32 bytes
        dw 16                           ; 256 bytes beyond the image for the stack
        dw 0xFFFF
        dw 0                            ; SS, relative to the image
        dw stack_top                    ; SP
        dw 0                            ; checksum
        dw start                        ; IP
        dw 0                            ; CS, relative to the image
        dw 0x1C                         ; relocation table (empty)
        dw 0                            ; overlay
        times 32 - ($ - $$) db 0

section image follows=header vstart=0
start:
        mov ax, cs
        mov ds, ax
        mov [psp], es                   ; ES holds the PSP at entry

        ; Open the record file for appending, or create it.
        mov ax, 0x3D01                  ; open, write-only
        mov dx, record_name
        int 0x21
        jnc .opened
        mov ah, 0x3C                    ; create
        xor cx, cx
        mov dx, record_name
        int 0x21
        jc .done
.opened:
        mov [handle], ax
        mov bx, ax
        mov ax, 0x4202                  ; to the end of the file
        xor cx, cx
        xor dx, dx
        int 0x21

        ; The program's own path: after the environment's strings and their count word.
        mov es, [psp]
        mov es, [es:0x2C]
        xor di, di
.scan:  cmp word [es:di], 0
        je .found
        inc di
        jmp .scan
.found: add di, 4
        mov si, di
.len:   cmp byte [es:di], 0
        je .path
        inc di
        jmp .len
.path:  mov cx, di
        sub cx, si
        mov dx, si
        call field

        ; The command tail: its length at PSP:80h, its characters from PSP:81h.
        mov es, [psp]
        mov cl, [es:0x80]
        xor ch, ch
        mov dx, 0x81
        call field

        ; The current drive and directory.
        mov ah, 0x19
        int 0x21
        add al, 'A'
        mov [drive], al
        mov dx, drive
        mov cx, 3
        call write
        mov ah, 0x47
        xor dl, dl
        mov si, directory
        int 0x21
        mov di, directory
        xor cx, cx
.dlen:  cmp byte [di], 0
        je .dir
        inc di
        inc cx
        jmp .dlen
.dir:   mov dx, directory
        call write
        mov dx, line_end
        mov cx, 2
        call write

        mov ah, 0x3E
        mov bx, [handle]
        int 0x21

        ; A player in the game: here while the flag file is there.
.stay:  mov ax, 0x3D00                  ; open, read-only
        mov dx, hold_name
        int 0x21
        jc .done
        mov bx, ax
        mov ah, 0x3E
        int 0x21
        mov ah, 0x86                    ; wait CX:DX microseconds: 0.1 s
        mov cx, 0x0001
        mov dx, 0x86A0
        int 0x15
        jmp .stay
.done:  mov ax, 0x4C00
        int 0x21

; Writes CX bytes from ES:DX to the record file, and the bar that ends a field.
field:  push ds
        push es
        pop ds
        call write
        pop ds
        mov dx, bar
        mov cx, 1
        call write
        ret

; Writes CX bytes from DS:DX to the record file.
write:  push ds
        push ax
        mov ax, cs
        mov ds, ax
        mov bx, [handle]
        pop ax
        pop ds
        mov ah, 0x40
        int 0x21
        ret

record_name db '\ZKSTAND.TXT', 0
hold_name   db '\ZKHOLD.FLG', 0
bar         db '|'
drive       db 'C:\'
line_end    db 13, 10
psp         dw 0
handle      dw 0
directory   times 68 db 0
        align 2, db 0
image_end:
stack_top   equ image_end + 256
image_size  equ 32 + (image_end - start)
