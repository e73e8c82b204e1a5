#include "StackCheck.h"

// cdecl: intptr_t ZelCallMeasured(const void* fn, const uint32_t* args, int n, int32_t* result)
extern "C" std::intptr_t ZelCallMeasured(const void* fn, const std::uint32_t* args, int nArgs, std::int32_t* pResult);

__asm__(
    ".text\n"
    ".globl _ZelCallMeasured\n"
    "_ZelCallMeasured:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 8(%ebp), %eax\n"   // fn
    "    movl 12(%ebp), %esi\n"  // args
    "    movl 16(%ebp), %ecx\n"  // count
    "    movl %esp, %edi\n"      // stack pointer before the arguments
    "1:  testl %ecx, %ecx\n"
    "    jz 2f\n"
    "    decl %ecx\n"
    "    pushl (%esi,%ecx,4)\n"
    "    jmp 1b\n"
    "2:  call *%eax\n"
    "    movl 20(%ebp), %ecx\n"
    "    movl %eax, (%ecx)\n"
    "    movl %esp, %eax\n"
    "    subl %edi, %eax\n"      // 0 when the callee popped its arguments
    "    movl %edi, %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n");

bool StackCheckAvailable() { return true; }

std::uintptr_t ReadStackPointer() {
    std::uintptr_t sp;
    __asm__ volatile("movl %%esp, %0" : "=r"(sp));
    return sp;
}

std::intptr_t CallMeasured(const void* fn, const std::uint32_t* args, int nArgs, std::int32_t* pResult) {
    return ZelCallMeasured(fn, args, nArgs, pResult);
}
