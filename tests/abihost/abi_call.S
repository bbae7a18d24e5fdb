# The call trampoline of the ABI test host (32-bit x86, COFF).
#
# AbiInvoke(AbiCall*) pushes the arguments, places ESP at the requested
# offset modulo 16, loads the requested x87 control word and MXCSR, puts
# sentinels in EBX, ESI, EDI and EBP, sets ECX and calls. Afterwards it records
# the registers, ESP, the floating-point control state, EFLAGS and the two
# canary words above the arguments, then restores its own stack and the
# caller's floating-point state. Nothing after the call relies on a register
# the callee could have disturbed: the active record is found through
# g_abiTop, a chain that lets callbacks make calls of their own.

        .intel_syntax noprefix

        # The objects have no exception handlers of their own.
        .def    @feat.00; .scl 3; .type 0; .endef
        .globl  @feat.00
        .set    @feat.00, 1

        .set K_FN, 0
        .set K_ECXV, 4
        .set K_ARGC, 8
        .set K_ARGS, 12
        .set K_MISALIGN, 76
        .set K_X87, 80
        .set K_MXCSR, 84
        .set K_SENT_EBX, 88
        .set K_SENT_ESI, 92
        .set K_SENT_EDI, 96
        .set K_SENT_EBP, 100
        .set K_OUT_EAX, 104
        .set K_OUT_EDX, 108
        .set K_ESP_AT_CALL, 112
        .set K_ESP_AFTER, 116
        .set K_OUT_EBX, 120
        .set K_OUT_ESI, 124
        .set K_OUT_EDI, 128
        .set K_OUT_EBP, 132
        .set K_X87_AFTER, 136
        .set K_MXCSR_AFTER, 140
        .set K_SW_BEFORE, 144
        .set K_SW_AFTER, 148
        .set K_CANARY0, 152
        .set K_CANARY1, 156
        .set K_EFLAGS_AFTER, 160
        .set K_SAVED_ESP, 164
        .set K_PREV_TOP, 168
        .set K_HOST_X87, 172
        .set K_HOST_MXCSR, 176

        .set CANARY_LOW, 0xC0DEC0DE
        .set CANARY_HIGH, 0x5AFE5AFE

        .bss
        .p2align 2
g_abiTop:
        .long   0
g_abiSpill:
        .long   0
        .globl  _g_slot0Calls
_g_slot0Calls:
        .long   0
        .globl  _g_slot0This
_g_slot0This:
        .long   0
        .globl  _g_slot0Flag
_g_slot0Flag:
        .long   0

        .text
        .def    _AbiInvoke; .scl 2; .type 32; .endef
        .globl  _AbiInvoke
        .p2align 4
_AbiInvoke:
        push    ebp
        push    ebx
        push    esi
        push    edi
        mov     eax, dword ptr [esp + 20]
        mov     dword ptr [eax + K_SAVED_ESP], esp
        mov     edx, dword ptr [g_abiTop]
        mov     dword ptr [eax + K_PREV_TOP], edx
        mov     dword ptr [g_abiTop], eax
        mov     dword ptr [eax + K_HOST_X87], 0
        mov     dword ptr [eax + K_X87_AFTER], 0
        mov     dword ptr [eax + K_SW_BEFORE], 0
        mov     dword ptr [eax + K_SW_AFTER], 0
        fnstcw  word ptr [eax + K_HOST_X87]
        stmxcsr dword ptr [eax + K_HOST_MXCSR]

        # ESP at the call = base - 8 - 4 * argc must be K_MISALIGN mod 16.
        and     esp, -16
        sub     esp, 32
        mov     ecx, dword ptr [eax + K_ARGC]
        lea     ecx, [ecx * 4 + 8]
        add     ecx, dword ptr [eax + K_MISALIGN]
        and     ecx, 15
        add     esp, ecx
        push    CANARY_HIGH
        push    CANARY_LOW
        mov     ecx, dword ptr [eax + K_ARGC]
1:
        test    ecx, ecx
        jz      2f
        push    dword ptr [eax + K_ARGS + ecx * 4 - 4]
        dec     ecx
        jmp     1b
2:
        mov     dword ptr [eax + K_ESP_AT_CALL], esp
        fldcw   word ptr [eax + K_X87]
        ldmxcsr dword ptr [eax + K_MXCSR]
        fnstsw  word ptr [eax + K_SW_BEFORE]
        mov     ecx, dword ptr [eax + K_ECXV]
        mov     ebx, dword ptr [eax + K_SENT_EBX]
        mov     esi, dword ptr [eax + K_SENT_ESI]
        mov     edi, dword ptr [eax + K_SENT_EDI]
        mov     ebp, dword ptr [eax + K_SENT_EBP]
        call    dword ptr [eax + K_FN]

        mov     dword ptr [g_abiSpill], eax
        mov     eax, dword ptr [g_abiTop]
        mov     dword ptr [eax + K_OUT_EDX], edx
        mov     edx, dword ptr [g_abiSpill]
        mov     dword ptr [eax + K_OUT_EAX], edx
        mov     dword ptr [eax + K_OUT_EBX], ebx
        mov     dword ptr [eax + K_OUT_ESI], esi
        mov     dword ptr [eax + K_OUT_EDI], edi
        mov     dword ptr [eax + K_OUT_EBP], ebp
        mov     dword ptr [eax + K_ESP_AFTER], esp
        pushfd
        pop     dword ptr [eax + K_EFLAGS_AFTER]
        fnstcw  word ptr [eax + K_X87_AFTER]
        stmxcsr dword ptr [eax + K_MXCSR_AFTER]
        fnstsw  word ptr [eax + K_SW_AFTER]
        mov     ecx, dword ptr [eax + K_ARGC]
        mov     edx, dword ptr [eax + K_ESP_AT_CALL]
        mov     ebx, dword ptr [edx + ecx * 4]
        mov     dword ptr [eax + K_CANARY0], ebx
        mov     ebx, dword ptr [edx + ecx * 4 + 4]
        mov     dword ptr [eax + K_CANARY1], ebx

        mov     esp, dword ptr [eax + K_SAVED_ESP]
        cld
        # Whatever the callee left on the x87 stack is dropped (it has been
        # recorded in SW_AFTER); the caller's control state comes back.
        fninit
        fldcw   word ptr [eax + K_HOST_X87]
        ldmxcsr dword ptr [eax + K_HOST_MXCSR]
        mov     edx, dword ptr [eax + K_PREV_TOP]
        mov     dword ptr [g_abiTop], edx
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret

        .def    _AbiRecordSlot0; .scl 2; .type 32; .endef
        .globl  _AbiRecordSlot0
        .p2align 4
_AbiRecordSlot0:
        inc     dword ptr [_g_slot0Calls]
        mov     dword ptr [_g_slot0This], ecx
        mov     eax, dword ptr [esp + 4]
        mov     dword ptr [_g_slot0Flag], eax
        mov     eax, ecx
        ret     4
