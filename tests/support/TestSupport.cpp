/*
 * Holds a loopback port that refuses connections, and converts between text, hex and bytes for
 * test data and messages. The port's socket is opened in the constructor and owned until the
 * destructor closes it; the converters keep no state.
 */
#include "support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/socket.h"

namespace zel::test {

RefusingPort::RefusingPort() : m_socket(static_cast<std::uintptr_t>(kInvalidSocket)) {
    InitSockets();
    unsigned char addr[128] = {};
    int len = sizeof(addr);
    const SocketFd s = SockCreate(kAfInet, kSockStream);
    // Port "0" lets the system choose a free port at the bind. SockGetSockName then overwrites
    // addr with the address really bound, from which the port is read below.
    if (s == kInvalidSocket || !SockResolveFirst("127.0.0.1", "0", kAfInet, addr, &len) ||
        SockBind(s, addr, len) != 0 || SockGetSockName(s, addr, &len) != 0) {
        // The destructor does not run when the constructor throws, so the socket is closed here.
        if (s != kInvalidSocket) SockClose(s);
        throw std::runtime_error("no loopback port to hold");
    }
    m_socket = static_cast<std::uintptr_t>(s);
    m_port = PortOfRecord(addr);
}

RefusingPort::~RefusingPort() { SockClose(static_cast<SocketFd>(m_socket)); }

std::vector<unsigned char> Bytes(const std::string& text) { return std::vector<unsigned char>(text.begin(), text.end()); }

std::vector<unsigned char> Hex(const std::string& pairs) {
    std::vector<unsigned char> out;
    std::string digits;
    for (char c : pairs) {
        // Blanks are skipped wherever they stand, so "01 0A" and "010A" both give the bytes 1 and
        // 10.
        if (c == ' ') continue;
        digits.push_back(c);
        if (digits.size() == 2) {
            out.push_back(static_cast<unsigned char>(std::strtoul(digits.c_str(), nullptr, 16)));
            digits.clear();
        }
    }
    // A digit left without its partner is an error: "01 0" throws instead of dropping the 0.
    if (!digits.empty()) throw std::invalid_argument("odd number of hex digits");
    return out;
}

std::string HexText(const std::vector<unsigned char>& bytes) {
    std::string text;
    char pair[4];
    for (unsigned char b : bytes) {
        // The first pair goes without a blank. Later ones take three characters and the
        // terminator, which fills pair exactly.
        std::snprintf(pair, sizeof(pair), text.empty() ? "%02X" : " %02X", b);
        text += pair;
    }
    return text;
}

std::string AsText(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Printable(const std::vector<unsigned char>& bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "<%02X>", b);
            out += hex;
        }
    }
    return out;
}

std::string NameOf(const std::string& text) {
    std::string name;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain) {
            // A '_' is added only to a name that is not empty and does not end in one, so leading
            // separators vanish and runs shrink to one; the loop at the end drops a trailing one.
            // "--a, b!" becomes "a_b".
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

}  // namespace zel::test
