# The call trampoline on 32-bit x86 (see trampoline.h).
#
# FxTrampoline(TrampolineCall*), cdecl. Pushes the arguments so that ESP is
# at the requested offset modulo 16 at the call instruction, with two canary
# words above them; loads the requested x87 control word and MXCSR, puts
# sentinels in EBX, ESI, EDI and EBP, sets ECX and calls. Afterwards it
# records the registers, ESP, the floating-point state, the canaries and
# EFLAGS before it pushes anything, then restores its own stack, clears the
# direction flag, drops whatever the callee left on the x87 stack and brings
# back the caller's control words. The control words as the machine held
# them at the call are recorded too.

        .intel_syntax noprefix

        .set T_FN, 0
        .set T_ECX, 4
        .set T_ARGC, 8
        .set T_ARGS, 12
        .set T_OFFSET, 60
        .set T_X87, 64
        .set T_MXCSR, 68
        .set T_SENTINEL, 72
        .set T_RESULT, 96
        .set T_RESULT_HIGH, 100
        .set T_SP_AT_CALL, 104
        .set T_SP_AFTER, 108
        .set T_SAVED, 112
        .set T_X87_AFTER, 136
        .set T_MXCSR_AFTER, 140
        .set T_SW_BEFORE, 144
        .set T_SW_AFTER, 148
        .set T_CANARY, 152
        .set T_FLAGS_AFTER, 160
        .set T_X87_AT_CALL, 164
        .set T_MXCSR_AT_CALL, 168
        .set T_SAVED_SP, 172
        .set T_PREVIOUS, 176
        .set T_HOST_X87, 180
        .set T_HOST_MXCSR, 184

        .set CANARY_LOW, 0xC0DEC0DE
        .set CANARY_HIGH, 0x5AFE5AFE

        .bss
        .p2align 2
fx_top:                         # the innermost call in progress
        .long   0
fx_spill:
        .long   0

        .text
        .globl  _FxTrampoline
        .p2align 4
_FxTrampoline:
        push    ebp
        push    ebx
        push    esi
        push    edi
        mov     eax, dword ptr [esp + 20]
        mov     dword ptr [eax + T_SAVED_SP], esp
        mov     edx, dword ptr [fx_top]
        mov     dword ptr [eax + T_PREVIOUS], edx
        mov     dword ptr [fx_top], eax
        # The 16-bit stores below fill only half of their words.
        mov     dword ptr [eax + T_HOST_X87], 0
        mov     dword ptr [eax + T_X87_AFTER], 0
        mov     dword ptr [eax + T_SW_BEFORE], 0
        mov     dword ptr [eax + T_SW_AFTER], 0
        mov     dword ptr [eax + T_X87_AT_CALL], 0
        fnstcw  word ptr [eax + T_HOST_X87]
        stmxcsr dword ptr [eax + T_HOST_MXCSR]

        # ESP at the call = base - 8 - 4 * argc must be T_OFFSET mod 16.
        and     esp, -16
        sub     esp, 32
        mov     ecx, dword ptr [eax + T_ARGC]
        lea     ecx, [ecx * 4 + 8]
        add     ecx, dword ptr [eax + T_OFFSET]
        and     ecx, 15
        add     esp, ecx
        push    CANARY_HIGH
        push    CANARY_LOW
        mov     ecx, dword ptr [eax + T_ARGC]
1:
        test    ecx, ecx
        jz      2f
        push    dword ptr [eax + T_ARGS + ecx * 4 - 4]
        dec     ecx
        jmp     1b
2:
        mov     dword ptr [eax + T_SP_AT_CALL], esp
        fldcw   word ptr [eax + T_X87]
        ldmxcsr dword ptr [eax + T_MXCSR]
        fnstcw  word ptr [eax + T_X87_AT_CALL]
        stmxcsr dword ptr [eax + T_MXCSR_AT_CALL]
        fnstsw  word ptr [eax + T_SW_BEFORE]
        mov     ecx, dword ptr [eax + T_ECX]
        mov     ebx, dword ptr [eax + T_SENTINEL]
        mov     esi, dword ptr [eax + T_SENTINEL + 4]
        mov     edi, dword ptr [eax + T_SENTINEL + 8]
        mov     ebp, dword ptr [eax + T_SENTINEL + 12]
        call    dword ptr [eax + T_FN]

        # Nothing is pushed until the canaries and EFLAGS are recorded: a
        # callee that popped too much left ESP among them.
        mov     dword ptr [fx_spill], eax
        mov     eax, dword ptr [fx_top]
        mov     dword ptr [eax + T_RESULT_HIGH], edx
        mov     edx, dword ptr [fx_spill]
        mov     dword ptr [eax + T_RESULT], edx
        mov     dword ptr [eax + T_SAVED], ebx
        mov     dword ptr [eax + T_SAVED + 4], esi
        mov     dword ptr [eax + T_SAVED + 8], edi
        mov     dword ptr [eax + T_SAVED + 12], ebp
        mov     dword ptr [eax + T_SP_AFTER], esp
        mov     ecx, dword ptr [eax + T_ARGC]
        mov     edx, dword ptr [eax + T_SP_AT_CALL]
        mov     ebx, dword ptr [edx + ecx * 4]
        mov     dword ptr [eax + T_CANARY], ebx
        mov     ebx, dword ptr [edx + ecx * 4 + 4]
        mov     dword ptr [eax + T_CANARY + 4], ebx
        fnstcw  word ptr [eax + T_X87_AFTER]
        stmxcsr dword ptr [eax + T_MXCSR_AFTER]
        fnstsw  word ptr [eax + T_SW_AFTER]

        mov     esp, dword ptr [eax + T_SAVED_SP]
        pushfd
        pop     dword ptr [eax + T_FLAGS_AFTER]
        cld
        fninit
        fldcw   word ptr [eax + T_HOST_X87]
        ldmxcsr dword ptr [eax + T_HOST_MXCSR]
        mov     edx, dword ptr [eax + T_PREVIOUS]
        mov     dword ptr [fx_top], edx
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret
