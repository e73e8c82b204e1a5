#include "platform/serial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "platform/last_error.h"
#include "platform/posix/serial_speed.h"
#include "platform/posix/serial_termios.h"

namespace zel {

namespace {

int Fd(SerialFd h) { return static_cast<int>(static_cast<intptr_t>(h)); }

int Fail(int err) {
    SetLastErrorValue(static_cast<uint32_t>(err));
    return -1;
}

// What a line that is gone gives: EIO from a hung-up terminal or from a
// pseudo-terminal whose other side closed, ENXIO/ENODEV from a removed
// adapter.
bool IsGone(int err) { return err == EIO || err == ENXIO || err == ENODEV; }

int FailIo(int err) { return Fail(IsGone(err) ? static_cast<int>(ErrorCode(ErrorCondition::ConnectionReset)) : err); }

speed_t SpeedConstant(uint32_t dwBaud) {
    switch (dwBaud) {
        case 50: return B50;
        case 75: return B75;
        case 110: return B110;
        case 134: return B134;
        case 150: return B150;
        case 200: return B200;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 1800: return B1800;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
#if defined(B460800)
        case 460800: return B460800;
#endif
#if defined(B921600)
        case 921600: return B921600;
#endif
        default: return B0;
    }
}

tcflag_t SizeFlag(int iDataBits) {
    switch (iDataBits) {
        case 5: return CS5;
        case 6: return CS6;
        case 7: return CS7;
        default: return CS8;
    }
}

bool Apply(int fd, const SerialSettings& settings) {
    termios tio;
    if (tcgetattr(fd, &tio) != 0 || !MakeRawFrame(settings, tio)) return false;
    const speed_t speed = SpeedConstant(settings.dwBaud);
    if (speed != B0 && cfsetspeed(&tio, speed) != 0) return false;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return false;
    if (speed == B0 && !SetOtherSpeed(fd, settings.dwBaud)) return false;
    // Bytes that came before the port was ours belong to nobody.
    (void)tcflush(fd, TCIOFLUSH);
    return true;
}

}  // namespace

bool MakeRawFrame(const SerialSettings& settings, termios& tio) {
    if (settings.iDataBits < 5 || settings.iDataBits > 8 || (settings.iStopBits != 1 && settings.iStopBits != 2) ||
        settings.dwBaud == 0) {
        errno = EINVAL;
        return false;
    }
    cfmakeraw(&tio);
    // No parity check in the driver: a garbled byte reaches the codec,
    // whose CRC or LRC turns the frame down.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= SizeFlag(settings.iDataBits) | CLOCAL | CREAD;
    if (settings.parity != Parity::None) tio.c_cflag |= PARENB;
    if (settings.parity == Parity::Odd) tio.c_cflag |= PARODD;
    if (settings.iStopBits == 2) tio.c_cflag |= CSTOPB;
    // Reads never wait in the driver: poll() gives the time-out.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return true;
}

SerialFd SerialOpen(const char* szPort, const SerialSettings& settings) {
    if (!szPort || !*szPort) {
        Fail(static_cast<int>(ErrorCode(ErrorCondition::InvalidParameter)));
        return kInvalidSerial;
    }
    // Non-blocking, so that the open does not wait for a modem's carrier.
    int fd;
    do {
        fd = open(szPort, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        Fail(errno);
        return kInvalidSerial;
    }
    if (!isatty(fd)) {
        close(fd);
        Fail(ENOTTY);
        return kInvalidSerial;
    }
    // One user of a port at a time, as Windows has it: two channels on one
    // line would take each other's replies.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno == EWOULDBLOCK ? EBUSY : errno;
        close(fd);
        Fail(err);
        return kInvalidSerial;
    }
    if (!Apply(fd, settings)) {
        const int err = errno;
        close(fd);
        Fail(err);
        return kInvalidSerial;
    }
    // Writes block until the driver took every byte.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        close(fd);
        Fail(err);
        return kInvalidSerial;
    }
    return static_cast<SerialFd>(fd);
}

int SerialRead(SerialFd h, void* pBuffer, int iLen, uint32_t dwTimeoutMs) {
    if (h == kInvalidSerial || iLen < 0) return Fail(EBADF);
    if (iLen == 0) return 0;
    const int fd = Fd(h);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwTimeoutMs);
    pollfd pfd{fd, POLLIN, 0};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pfd.revents = 0;
        const int ready = poll(&pfd, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        if (ready == 0) return 0;
        if (pfd.revents & POLLNVAL) return Fail(EBADF);
        // Bytes that came before a hang-up are still given.
        if (pfd.revents & POLLIN) {
            ssize_t n;
            do {
                n = read(fd, pBuffer, static_cast<size_t>(iLen));
            } while (n < 0 && errno == EINTR);
            if (n > 0) return static_cast<int>(n);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return FailIo(errno);
            // A hung-up terminal reads as end of file.
            if (n == 0 && (pfd.revents & (POLLHUP | POLLERR))) return FailIo(EIO);
        } else if (pfd.revents & (POLLHUP | POLLERR)) {
            return FailIo(EIO);
        }
        if (left <= 0) return 0;
    }
}

int SerialWrite(SerialFd h, const void* pData, int iLen) {
    if (h == kInvalidSerial || iLen < 0) return Fail(EBADF);
    const char* p = static_cast<const char*>(pData);
    int iDone = 0;
    while (iDone < iLen) {
        const ssize_t n = write(Fd(h), p + iDone, static_cast<size_t>(iLen - iDone));
        if (n < 0) {
            if (errno == EINTR) continue;
            return FailIo(errno);
        }
        iDone += static_cast<int>(n);
    }
    return iDone;
}

void SerialClose(SerialFd h) {
    if (h != kInvalidSerial) close(Fd(h));
}

}  // namespace zel
