// Stack pointer checks around calls into the DLL.
#pragma once
#include <cstdint>

// True where calls can be measured (32-bit x86); elsewhere the checks pass.
bool StackCheckAvailable();
// Current stack pointer, or 0 where not available.
std::uintptr_t ReadStackPointer();
// Pushes nArgs 32-bit arguments (args[0] last, so it lands first), calls fn
// and returns the stack pointer after the call minus the one before: 0 when
// the callee removed exactly its arguments. *pResult gets the return value.
std::intptr_t CallMeasured(const void* fn, const std::uint32_t* args, int nArgs, std::int32_t* pResult);
