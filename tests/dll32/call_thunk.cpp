// VelmoraCallWords: calls a function the way a foreign caller does, with
// nothing assumed about its calling convention, and reports how many bytes
// of arguments the callee removed from the stack.
//
// The argument words are pushed right to left onto a stack placed so that,
// at the call instruction, the stack pointer lies misalign bytes below a
// multiple of 16 (misalign 0 is what GCC's own code keeps; MetaTrader's
// code keeps 4-byte alignment only). The stack pointer is restored from the
// frame afterwards, whatever the callee did with it.
#include <cstdint>

#if !defined(__i386__)
#error "this thunk is for 32-bit x86 only"
#endif

// int32_t VelmoraCallWords(const void* fn, const uint32_t* words, int32_t count,
//                          int32_t pad, int32_t* popped, double* result)
// pad: bytes to leave below the 16-byte boundary before the words are pushed.
// result: null for a function returning an integer (eax is returned); else
// the x87 result of a function returning double is stored there.
asm(R"(
    .text
    .globl _VelmoraCallWords
_VelmoraCallWords:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 16(%ebp), %ecx
    movl 12(%ebp), %edx
    andl $-16, %esp
    subl 20(%ebp), %esp
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%edx,%ecx,4)
    jmp 1b
2:  movl %esp, %esi
    call *8(%ebp)
    movl %esp, %edi
    subl %esi, %edi
    movl 24(%ebp), %ecx
    movl %edi, (%ecx)
    movl 28(%ebp), %ecx
    testl %ecx, %ecx
    jz 3f
    fstpl (%ecx)
3:  leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");
