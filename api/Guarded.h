// Nothing may leave an export as an exception.
#pragma once
#include "diag/Log.h"

namespace zel {

template <typename R, typename F>
R Guarded(const char* szExport, R failure, F&& body) {
    try {
        return body();
    } catch (...) {
        LogWrite(".\\Zelvane.cpp", __LINE__, "%s: unexpected failure", szExport);
        return failure;
    }
}

}  // namespace zel
