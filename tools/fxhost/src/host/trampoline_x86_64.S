# The call trampoline on x86-64, System V ABI (see trampoline.h).
#
# FxTrampoline(TrampolineCall*). Passes the first six arguments in RDI, RSI,
# RDX, RCX, R8 and R9 and the rest on the stack, with two canary words above
# them and RSP 16-byte aligned at the call, as the ABI requires; loads the
# requested x87 control word and MXCSR and puts sentinels in RBX, RBP and R12
# to R15. Afterwards it records the registers, RSP, the floating-point state,
# the canaries and RFLAGS before it pushes anything, then restores its own
# stack, clears the direction flag, drops whatever the callee left on the x87
# stack and brings back the caller's control words. The control words as
# the machine held them at the call are recorded too.

        .intel_syntax noprefix

        .set T_FN, 0
        .set T_ARGC, 16
        .set T_ARGS, 24
        .set T_X87, 128
        .set T_MXCSR, 136
        .set T_SENTINEL, 144
        .set T_RESULT, 192
        .set T_RESULT_HIGH, 200
        .set T_SP_AT_CALL, 208
        .set T_SP_AFTER, 216
        .set T_SAVED, 224
        .set T_X87_AFTER, 272
        .set T_MXCSR_AFTER, 280
        .set T_SW_BEFORE, 288
        .set T_SW_AFTER, 296
        .set T_CANARY, 304
        .set T_FLAGS_AFTER, 320
        .set T_X87_AT_CALL, 328
        .set T_MXCSR_AT_CALL, 336
        .set T_SAVED_SP, 344
        .set T_PREVIOUS, 352
        .set T_HOST_X87, 360
        .set T_HOST_MXCSR, 368

        .bss
        .p2align 3
fx_top:                         # the innermost call in progress
        .quad   0
fx_spill:
        .quad   0

        .text
        .globl  FxTrampoline
        .type   FxTrampoline, @function
        .p2align 4
FxTrampoline:
        push    rbp
        push    rbx
        push    r12
        push    r13
        push    r14
        push    r15
        mov     rax, rdi
        mov     qword ptr [rax + T_SAVED_SP], rsp
        mov     rdx, qword ptr [rip + fx_top]
        mov     qword ptr [rax + T_PREVIOUS], rdx
        mov     qword ptr [rip + fx_top], rax
        # The 16- and 32-bit stores below fill only part of their words.
        mov     qword ptr [rax + T_HOST_X87], 0
        mov     qword ptr [rax + T_HOST_MXCSR], 0
        mov     qword ptr [rax + T_X87_AFTER], 0
        mov     qword ptr [rax + T_MXCSR_AFTER], 0
        mov     qword ptr [rax + T_SW_BEFORE], 0
        mov     qword ptr [rax + T_SW_AFTER], 0
        mov     qword ptr [rax + T_X87_AT_CALL], 0
        mov     qword ptr [rax + T_MXCSR_AT_CALL], 0
        fnstcw  word ptr [rax + T_HOST_X87]
        stmxcsr dword ptr [rax + T_HOST_MXCSR]

        # r10 = stack arguments; 2 + r10 words are pushed, so one more word
        # of padding when that count is odd keeps RSP aligned at the call.
        mov     r10, qword ptr [rax + T_ARGC]
        sub     r10, 6
        jge     1f
        xor     r10d, r10d
1:
        and     rsp, -16
        sub     rsp, 64
        test    r10, 1
        jz      2f
        sub     rsp, 8
2:
        mov     r11, 0x5AFE5AFE5AFE5AFE
        push    r11
        mov     r11, 0xC0DEC0DEC0DEC0DE
        push    r11
        mov     rcx, r10
3:
        test    rcx, rcx
        jz      4f
        push    qword ptr [rax + T_ARGS + 48 + rcx * 8 - 8]
        dec     rcx
        jmp     3b
4:
        mov     qword ptr [rax + T_SP_AT_CALL], rsp
        fldcw   word ptr [rax + T_X87]
        ldmxcsr dword ptr [rax + T_MXCSR]
        fnstcw  word ptr [rax + T_X87_AT_CALL]
        stmxcsr dword ptr [rax + T_MXCSR_AT_CALL]
        fnstsw  word ptr [rax + T_SW_BEFORE]
        mov     rdi, qword ptr [rax + T_ARGS]
        mov     rsi, qword ptr [rax + T_ARGS + 8]
        mov     rdx, qword ptr [rax + T_ARGS + 16]
        mov     rcx, qword ptr [rax + T_ARGS + 24]
        mov     r8, qword ptr [rax + T_ARGS + 32]
        mov     r9, qword ptr [rax + T_ARGS + 40]
        mov     rbx, qword ptr [rax + T_SENTINEL]
        mov     rbp, qword ptr [rax + T_SENTINEL + 8]
        mov     r12, qword ptr [rax + T_SENTINEL + 16]
        mov     r13, qword ptr [rax + T_SENTINEL + 24]
        mov     r14, qword ptr [rax + T_SENTINEL + 32]
        mov     r15, qword ptr [rax + T_SENTINEL + 40]
        mov     r11, qword ptr [rax + T_FN]
        xor     eax, eax
        call    r11

        # Nothing is pushed until the canaries and RFLAGS are recorded.
        mov     qword ptr [rip + fx_spill], rax
        mov     rax, qword ptr [rip + fx_top]
        mov     qword ptr [rax + T_RESULT_HIGH], rdx
        mov     rdx, qword ptr [rip + fx_spill]
        mov     qword ptr [rax + T_RESULT], rdx
        mov     qword ptr [rax + T_SAVED], rbx
        mov     qword ptr [rax + T_SAVED + 8], rbp
        mov     qword ptr [rax + T_SAVED + 16], r12
        mov     qword ptr [rax + T_SAVED + 24], r13
        mov     qword ptr [rax + T_SAVED + 32], r14
        mov     qword ptr [rax + T_SAVED + 40], r15
        mov     qword ptr [rax + T_SP_AFTER], rsp
        mov     rcx, qword ptr [rax + T_ARGC]
        sub     rcx, 6
        jge     5f
        xor     ecx, ecx
5:
        mov     rdx, qword ptr [rax + T_SP_AT_CALL]
        mov     rbx, qword ptr [rdx + rcx * 8]
        mov     qword ptr [rax + T_CANARY], rbx
        mov     rbx, qword ptr [rdx + rcx * 8 + 8]
        mov     qword ptr [rax + T_CANARY + 8], rbx
        fnstcw  word ptr [rax + T_X87_AFTER]
        stmxcsr dword ptr [rax + T_MXCSR_AFTER]
        fnstsw  word ptr [rax + T_SW_AFTER]

        mov     rsp, qword ptr [rax + T_SAVED_SP]
        pushfq
        pop     qword ptr [rax + T_FLAGS_AFTER]
        cld
        fninit
        fldcw   word ptr [rax + T_HOST_X87]
        ldmxcsr dword ptr [rax + T_HOST_MXCSR]
        mov     rdx, qword ptr [rax + T_PREVIOUS]
        mov     qword ptr [rip + fx_top], rdx
        pop     r15
        pop     r14
        pop     r13
        pop     r12
        pop     rbx
        pop     rbp
        ret
        .size   FxTrampoline, . - FxTrampoline

        .section .note.GNU-stack, "", @progbits
