// Why the calling thread's last failed call failed, for the host to read
// (DLL_ZelGetLastErrorText), and the fixed text of each result code.
#pragma once

namespace zel {

// Sets the thread's text from the format and returns iResult.
int Fail(int iResult, const char* szFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
const char* ErrorText();
// Never null.
const char* ResultText(int iResult);

}  // namespace zel
