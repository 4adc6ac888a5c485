; UPDATE.COM N: a board's node updating users, N times, as fast as it can: each time one user
; picked at random, its record locked, read, its call counter (bytes 100 to 103) counted up,
; written back and unlocked. D:\READY once the user base is open, D:\DONE at the end.
        org 100h
        mov si, 81h
        call parse_number
        mov [remaining], ax
        call open_users
        ; The number of records, from the size (a user base of less than 8 MiB).
        mov ax, 4202h
        mov bx, [handle]
        xor cx, cx
        xor dx, dx
        int 21h
        jc fail
        mov cx, 7
.shift: shr dx, 1
        rcr ax, 1
        loop .shift
        or ax, ax
        jz fail
        mov [records], ax
        mov dx, ready
        call touch
.next:  cmp word [remaining], 0
        je finish
        call random
        xor dx, dx
        div word [records]
        mov ax, dx
        call record_offset
        call lock_record
        call read_record
        call count_and_write
        call unlock_record
        dec word [remaining]
        jmp .next

; A number from a 16-bit xorshift into AX.
random: mov ax, [seed]
        mov dx, ax
        mov cl, 7
        shl dx, cl
        xor ax, dx
        mov dx, ax
        mov cl, 9
        shr dx, cl
        xor ax, dx
        mov dx, ax
        mov cl, 8
        shl dx, cl
        xor ax, dx
        mov [seed], ax
        ret

remaining dw 0
records   dw 0
seed      dw 2463

%include "common.inc"
