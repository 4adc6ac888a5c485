; HOLD.COM K S: a node that keeps user K (from 0) for S seconds, as one that is online does: it
; locks the record, reads it, waits, counts its calls up, writes it back and unlocks it.
; D:\READY once the record is read, D:\DONE at the end.
        org 100h
        mov si, 81h
        call parse_number
        mov [held], ax
        call parse_number
        mov cx, 18                ; clock ticks a second, near enough
        mul cx
        mov [ticks], ax
        call open_users
        mov ax, [held]
        call record_offset
        call lock_record
        call read_record
        mov dx, ready
        call touch
.wait:  cmp word [ticks], 0
        je .back
        call tick
        dec word [ticks]
        jmp .wait
.back:  call count_and_write
        call unlock_record
        jmp finish

held    dw 0
ticks   dw 0

%include "common.inc"
