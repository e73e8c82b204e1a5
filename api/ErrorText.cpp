/*
 * Keeps one reason text for each thread and maps result codes to fixed texts. Fail formats the
 * reason and hands back its code, so a caller can record and return in one statement.
 */
#include "api/ErrorText.h"

#include <cstdarg>
#include <cstdio>

#include "codecs/Result.h"

namespace zel {

namespace {

thread_local char t_szText[512] = "";

}  // namespace

int Fail(int iResult, const char* szFormat, ...) {
    va_list args;
    va_start(args, szFormat);
    // Longer reasons are cut to 511 characters. No argument may point into t_szText, as source and
    // target would overlap.
    std::vsnprintf(t_szText, sizeof(t_szText), szFormat, args);
    va_end(args);
    return iResult;
}

const char* ErrorText() { return t_szText; }

const char* ResultText(int iResult) {
    switch (iResult) {
    case kOk: return "success";
    case kErrArgument: return "invalid argument";
    case kErrNoChannel: return "no such channel";
    case kErrNotPolled: return "not polled: no request of the profile covers it";
    case kErrNoAnswer: return "no valid answer to the latest poll";
    case kErrStale: return "the answer is older than the maximum age";
    case kErrException: return "the device answered with an error";
    case kErrChecksum: return "checksum error";
    case kErrBuffer: return "buffer too small";
    case kErrRefused: return "a value the frame cannot carry";
    case kErrLink: return "link down";
    case kErrTimeout: return "connect timed out";
    default: break;
    }
    // Exports also return counts and lengths, so a positive result reads as success.
    return iResult > 0 ? "success" : "unknown result code";
}

}  // namespace zel
