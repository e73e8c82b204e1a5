// One channel of the library's exports against a peer, and what its
// read-outs must show of the registers a peer holds: the helpers the tests
// of the exports against peers share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "PeerHarness.h"
#include "support/TestSupport.h"
#include "zelvane.h"

namespace zel::peers {

constexpr const char* kIP = "127.0.0.1";
constexpr int kRtu = 1;
constexpr int kAscii = 2;
constexpr int kTcp = 4;  // Modbus TCP: read-outs as RTU's

inline Device DeviceAt(int address, std::vector<uint16_t> holding, std::vector<uint16_t> input)
{
    Device device;
    device.address = address;
    device.holding = {{0, std::move(holding)}};
    device.input = {{0, std::move(input)}};
    return device;
}

inline std::string Lines(const std::vector<std::string>& texts)
{
    std::string all;
    for (const auto& text : texts)
        all += "\n  " + text;
    return all;
}

// One channel through the exports, closed when the test ends.
class Channel {
public:
    Channel(const zel::test::TempAppDir& app, int type, std::string profile, uint16_t port)
        : m_app(app.Path()), m_type(type), m_profile(std::move(profile)), m_port(port)
    {
        m_open = DLL_ZelInit(m_app.c_str(), m_type, m_profile.c_str(), kIP, m_port) == 1;
    }
    ~Channel()
    {
        if (m_open)
            DLL_ZelUnInit(m_app.c_str(), m_type, m_profile.c_str(), kIP, m_port);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool Open() const { return m_open; }
    int Poll(int address) { return DLL_ZelModbusDeviceRequestData(m_type, kIP, m_port, address); }
    int Set(int address, int reg, const char* value)
    {
        return DLL_ZelModbusDeviceSet(0, m_type, kIP, m_port, address, reg, 1, 6, value);
    }
    int Write(int address, int function, int reg, const std::vector<uint16_t>& values, int* exception)
    {
        return DLL_ZelModbusWrite(m_type, kIP, m_port, address, function, reg, static_cast<int>(values.size()),
                                  values.data(), exception);
    }
    int ReadRegisters(int address, int function, int reg, std::vector<uint16_t>& values)
    {
        return DLL_ZelModbusReadRegisters(m_type, kIP, m_port, address, function, reg,
                                          static_cast<int>(values.size()), values.data(), nullptr);
    }
    int Status() { return DLL_ZelGetSocketStatus(m_app.c_str(), m_type, m_profile.c_str(), kIP, m_port); }
    int Disconnect() { return DLL_ZelDisConnection(m_app.c_str(), m_type, "", kIP, m_port); }
    int Reconnect() { return DLL_ZelReConnection(m_app.c_str(), m_type, "", kIP, m_port); }

    bool WaitForStatus(int want, uint32_t timeoutMs = 10000)
    {
        return zel::test::Eventually([&] { return Status() == want; }, timeoutMs, 10);
    }

    // The read-out as the host gets it: raw register bytes (RTU, TCP) or the
    // hexadecimal text (ASCII) shown as bytes of text; empty on -1.
    std::optional<std::string> Read(int address, int reg, int count, int function)
    {
        char buffer[512];
        std::memset(buffer, m_type == kAscii ? 0 : 0xEE, sizeof buffer);
        if (DLL_ZelModbusDeviceResponseData(m_type, kIP, m_port, address, reg, count, function, buffer) != 0)
            return std::nullopt;
        if (m_type == kAscii)
            return std::string(buffer);
        size_t n = 0;
        while (n < sizeof buffer && static_cast<unsigned char>(buffer[n]) != 0xEE)
            ++n;
        return zel::test::HexText(Bytes(buffer, buffer + n));
    }

private:
    std::string m_app;
    int m_type;
    std::string m_profile;
    uint16_t m_port;
    bool m_open = false;
};

// What a read-out copies of a reply's data: RTU and TCP the bytes from the
// register address used as a byte offset, 2 per register; ASCII the text of
// the data from its start, as many characters as the reply has data bytes at
// most.
inline std::string Expected(int type, const std::vector<uint16_t>& registers, int reg, int count)
{
    Bytes data;
    for (uint16_t value : registers) {
        data.push_back(static_cast<uint8_t>(value >> 8));
        data.push_back(static_cast<uint8_t>(value));
    }
    if (type != kAscii) {
        const size_t from = std::min(data.size(), static_cast<size_t>(reg));
        const size_t to = std::min(data.size(), from + 2 * static_cast<size_t>(count));
        return zel::test::HexText(Bytes(data.begin() + from, data.begin() + to));
    }
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t byte : data) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text.substr(0, std::min(data.size(), 2 * static_cast<size_t>(count)));
}

struct Readout {
    const char* name;
    int reg;
    int count;
    int function;
    std::vector<uint16_t> registers;  // what the request read from the device
};

inline void ExpectReadouts(Channel& channel, int type, int address, const std::vector<Readout>& table)
{
    for (const auto& readout : table) {
        SCOPED_TRACE(readout.name);
        EXPECT_EQ(channel.Read(address, readout.reg, readout.count, readout.function),
                  Expected(type, readout.registers, readout.reg, readout.count));
    }
}

// Polls until the read-out shows what the peer now holds (a set is sent at
// once and its echo may end the wait of a poll that follows it).
inline bool PollUntil(Channel& channel, int type, int address, const Readout& readout)
{
    const std::string want = Expected(type, readout.registers, readout.reg, readout.count);
    return zel::test::Eventually(
        [&] {
            channel.Poll(address);
            return channel.Read(address, readout.reg, readout.count, readout.function) == want;
        },
        15000, 0);
}

inline std::string LastErrorText()
{
    char text[512] = {};
    return DLL_ZelGetLastErrorText(text, sizeof text) >= 0 ? text : "(does not fit)";
}

// The checked write against a peer whose device holds registers 0 and 1
// only: fc 16 and fc 6 confirmed and read back by register number after a
// poll, and a register it lacks refused with its exception 2.
inline void ExpectCheckedWrites(Channel& channel, int address)
{
    int exception = -1;
    EXPECT_EQ(channel.Write(address, 16, 0, {1234, 4321}, &exception), ZEL_OK) << LastErrorText();
    EXPECT_EQ(exception, 0);
    EXPECT_EQ(channel.Write(address, 6, 1, {77}, &exception), ZEL_OK) << LastErrorText();
    ASSERT_EQ(channel.Poll(address), 0);
    std::vector<uint16_t> values(2, 0xEEEE);
    EXPECT_EQ(channel.ReadRegisters(address, 3, 0, values), 2) << LastErrorText();
    EXPECT_EQ(values, std::vector<uint16_t>({1234, 77}));
    EXPECT_EQ(channel.Write(address, 6, 40, {1}, &exception), ZEL_E_EXCEPTION) << LastErrorText();
    EXPECT_EQ(exception, 2);
}

}  // namespace zel::peers
