// A simulated gateway with two devices of every family behind it, whose
// values change every round, and one host channel per family that polls and
// reads through the exported functions. Every value is distinct per family,
// address, request, register and round, so a read-out filed under the wrong
// request or address, or made of bytes no device sent, shows.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "tools/zelsim/Simulator.h"
#include "zelvane.h"

namespace zel::faults {

enum class Kind { Ydt, Rtu, Ascii, Dio };
constexpr Kind kKinds[] = {Kind::Ydt, Kind::Rtu, Kind::Ascii, Kind::Dio};
const char* KindName(Kind kind);  // "YD/T", "RTU", "ASCII", "DIO"
inline void PrintTo(Kind kind, std::ostream* out) { *out << KindName(kind); }

// Device addresses of every family; 42 lies above the 19 that once were served.
constexpr int kAddrs[] = {1, 42};

// How much a read-out is trusted: its own address and request, any request
// of its address, or anything that family's devices held.
enum class Trust { Exact, SameAddress, AnyAddress };

// What went right and wrong, for the summary lines.
struct Tally {
    std::atomic<long> injected{0};
    std::atomic<long> survived{0};
    std::atomic<long> readouts{0};  // read-outs that returned 0
    std::atomic<long> refused{0};   // read-outs that returned -1
    std::atomic<long> misfiled{0};  // another request's or address's value, where Trust allowed it
    std::atomic<long> wrong{0};     // a value no device held for it
    void Add(const Tally& other);
};

// Profiles and expected values of the four families.
class Plant {
public:
    explicit Plant(zelsim::Simulator& sim);

    // Writes the profiles of every family into the application folder.
    // szYdtName: the YD/T profile's name (another name makes another channel).
    static void WriteProfiles(const test::TempAppDir& app, const char* szYdtName = "dme3000.ini");

    // Gives every device the values of this round; values of earlier rounds
    // stay acceptable (a late reply may still carry them).
    void SetRound(int round);
    int Round() const { return m_round; }

    // Read-outs per address of a family, and what they hold in the current round.
    static int ReadCount(Kind kind);
    std::string Current(Kind kind, int addr, int read) const;
    // True when the value is one that the trust level accepts; misfiled is
    // set when it belongs to another request or address.
    bool Acceptable(Kind kind, int addr, int read, const std::string& value, Trust trust, bool& misfiled) const;

private:
    using Key = std::tuple<Kind, int, int>;
    void Hold(Kind kind, int addr, int read, const std::string& value);
    zelsim::Simulator& m_sim;
    int m_round = -1;
    int m_firstRound = -1;
    std::map<Key, std::set<std::string>> m_held;
    std::map<Key, std::string> m_current;
};

// One family's channel through the exported functions.
class Channel {
public:
    Channel(Kind kind, std::string appPath, int port, const char* szYdtProfile = "dme3000.ini");
    ~Channel();  // DLL_ZelUnInit when open
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    Kind GetKind() const { return m_kind; }
    bool Open();
    int Status() const;
    int Disconnect() const;
    int Reconnect() const;
    void Poll(int addr) const;
    // The read-out as text: decoded value (YD/T), register bytes as hex
    // pairs (RTU), hexadecimal text (ASCII), status (DIO); empty on -1.
    std::optional<std::string> Read(int addr, int read) const;
    bool WaitForStatus(int want, uint32_t timeoutMs) const;

    // The host's rule: status 0 means DisConnection, then ReConnection.
    // True when the channel is connected afterwards.
    bool Restore() const;

    // Polls every address and checks every read-out against the plant;
    // true when every read-out holds the current round's value.
    bool PollAndCheck(const Plant& plant, Trust trust, Tally& tally, std::vector<std::string>& errors,
                      const std::vector<int>& addrs = {std::begin(kAddrs), std::end(kAddrs)}) const;

    // The host loop until every read-out shows the current round, within timeoutMs.
    bool Recover(const Plant& plant, Trust trust, Tally& tally, std::vector<std::string>& errors,
                 uint32_t timeoutMs) const;

private:
    int Type() const;
    const char* Profile() const;
    Kind m_kind;
    std::string m_app;
    int m_port;
    std::string m_ydtProfile;
    bool m_open = false;
};

}  // namespace zel::faults
