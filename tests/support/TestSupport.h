// The test support, in one include: temporary application folders, log
// captures, raw loopback connections, waits that poll, and the small
// helpers below. Nothing here needs GoogleTest, so that helper programs and
// the benchmarks link it too.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/Clock.h"
#include "support/Eventually.h"
#include "support/ExampleProfiles.h"
#include "support/LogCapture.h"
#include "support/LoopbackClient.h"
#include "support/TempAppDir.h"

namespace zel::test {

// Initialises the socket subsystem where the platform needs it (the host's
// duty in production, so the library never does it).
void InitSockets();

// A port on 127.0.0.1 that refuses connections for as long as this lives:
// bound but not listening, so that neither another program nor a client's
// own end can take it.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int Port() const { return m_port; }
    std::string PortText() const { return std::to_string(m_port); }

private:
    std::uintptr_t m_socket;
    int m_port = 0;
};

// A clock the test sets by hand.
class ManualClock final : public Clock {
public:
    explicit ManualClock(uint32_t start = 1000) : m_now(start) {}
    uint32_t Now() const override { return m_now; }
    void Set(uint32_t now) { m_now = now; }
    void Advance(uint32_t ms) { m_now += ms; }

private:
    uint32_t m_now;
};

// Bytes from text, e.g. Bytes("~2101...\r").
std::vector<unsigned char> Bytes(const std::string& text);
// Bytes from hex pairs separated by blanks, e.g. Hex("01 03 04 00 0A").
std::vector<unsigned char> Hex(const std::string& pairs);
// Hex pairs separated by blanks, upper case: "01 03 04 00 0A".
std::string HexText(const std::vector<unsigned char>& bytes);
// The bytes as text, e.g. to compare with a string.
std::string AsText(const std::vector<unsigned char>& bytes);
// Printable bytes as they are, others as <XX>: "~21<0D>".
std::string Printable(const std::vector<unsigned char>& bytes);
// A row's text as a test name: letters and digits, each run of anything
// else one '_' ("YD/T, one-byte pieces" -> "YD_T_one_byte_pieces").
std::string NameOf(const std::string& text);

}  // namespace zel::test
