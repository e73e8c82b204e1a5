#include "platform/serial.h"

#include <windows.h>

#include <string>

#include "platform/last_error.h"

namespace zel {

namespace {

HANDLE Native(SerialFd h) { return reinterpret_cast<HANDLE>(h); }

int Fail(DWORD err) {
    SetLastError(err);
    return -1;
}

// What a removed adapter's driver gives for the calls that follow.
bool IsGone(DWORD err) {
    switch (err) {
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
        case ERROR_OPERATION_ABORTED:
        case ERROR_BROKEN_PIPE:
        case ERROR_HANDLE_EOF:
        case ERROR_NOT_READY:
        case ERROR_ACCESS_DENIED:  // what USB adapters give once pulled out
            return true;
        default:
            return false;
    }
}

int FailIo(DWORD err) { return Fail(IsGone(err) ? ErrorCode(ErrorCondition::ConnectionReset) : err); }

bool Apply(HANDLE h, const SerialSettings& settings) {
    if (settings.iDataBits < 5 || settings.iDataBits > 8 || (settings.iStopBits != 1 && settings.iStopBits != 2) ||
        settings.dwBaud == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    DCB dcb;
    ZeroMemory(&dcb, sizeof(dcb));
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(h, &dcb)) return false;
    dcb.BaudRate = settings.dwBaud;
    dcb.ByteSize = static_cast<BYTE>(settings.iDataBits);
    dcb.Parity = settings.parity == Parity::Even ? EVENPARITY : settings.parity == Parity::Odd ? ODDPARITY : NOPARITY;
    dcb.StopBits = settings.iStopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = settings.parity != Parity::None;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(h, &dcb)) return false;
    // Bytes that came before the port was ours belong to nobody.
    (void)PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    return true;
}

// A read returns at the first bytes, or after dwTimeoutMs with none (at
// once for 0). Writes have no time-out: without flow control they end.
bool SetReadTimeout(HANDLE h, DWORD dwTimeoutMs) {
    COMMTIMEOUTS timeouts;
    ZeroMemory(&timeouts, sizeof(timeouts));
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (dwTimeoutMs > 0) {
        // MAXDWORD is taken as "wait", so a wait of that length becomes one less.
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = dwTimeoutMs == MAXDWORD ? MAXDWORD - 1 : dwTimeoutMs;
    }
    return SetCommTimeouts(h, &timeouts) != 0;
}

// A read that found nothing: a port whose device is gone (a removed
// adapter, under Wine a pseudo-terminal whose other side closed) reads as
// empty too, and only its status tells.
int NothingOrGone(HANDLE h) {
    DWORD dwErrors = 0;
    COMSTAT stat;
    if (ClearCommError(h, &dwErrors, &stat)) return 0;
    const DWORD err = GetLastError();
    return Fail(IsGone(err) ? ErrorCode(ErrorCondition::ConnectionReset) : err);
}

}  // namespace

SerialFd SerialOpen(const char* szPort, const SerialSettings& settings) {
    if (!szPort || !*szPort) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return kInvalidSerial;
    }
    // \\.\ reaches COM10 and above too, and every name of the device space.
    const std::string path = std::string("\\\\.\\") + szPort;
    // Not overlapped: Wine's overlapped reads of a port ignore the read
    // time-outs. A write waits for a read under way, at most one slice of
    // the receive loop.
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kInvalidSerial;
    if (!Apply(h, settings) || !SetReadTimeout(h, 0)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        SetLastError(err);
        return kInvalidSerial;
    }
    return reinterpret_cast<SerialFd>(h);
}

int SerialRead(SerialFd h, void* pBuffer, int iLen, uint32_t dwTimeoutMs) {
    if (h == kInvalidSerial || iLen < 0) return Fail(ERROR_INVALID_HANDLE);
    if (iLen == 0) return 0;
    if (!SetReadTimeout(Native(h), dwTimeoutMs)) return FailIo(GetLastError());
    DWORD dwDone = 0;
    if (!ReadFile(Native(h), pBuffer, static_cast<DWORD>(iLen), &dwDone, nullptr)) return FailIo(GetLastError());
    return dwDone > 0 ? static_cast<int>(dwDone) : NothingOrGone(Native(h));
}

int SerialWrite(SerialFd h, const void* pData, int iLen) {
    if (h == kInvalidSerial || iLen < 0) return Fail(ERROR_INVALID_HANDLE);
    const char* p = static_cast<const char*>(pData);
    int iDone = 0;
    while (iDone < iLen) {
        DWORD dwDone = 0;
        if (!WriteFile(Native(h), p + iDone, static_cast<DWORD>(iLen - iDone), &dwDone, nullptr))
            return FailIo(GetLastError());
        // A write that took nothing would take nothing again.
        if (dwDone == 0) return FailIo(ERROR_GEN_FAILURE);
        iDone += static_cast<int>(dwDone);
    }
    return iDone;
}

void SerialClose(SerialFd h) {
    if (h != kInvalidSerial) CloseHandle(Native(h));
}

}  // namespace zel
