// Modbus peers written by others, run as child processes for the tests:
// libmodbus RTU slaves on a pseudo-terminal line behind a socat gateway,
// libmodbus Modbus TCP servers, and pymodbus servers speaking RTU, ASCII or
// Modbus TCP framing over TCP. Linux only.
//
// Every object stops what it started when it goes out of scope (the whole
// process group, reaped), also when a test fails or throws; a failed test
// gets the peers' logs printed. Start() throws std::runtime_error when a
// peer does not come up.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/LoopbackClient.h"
#include "tools/zelsim/Wire.h"

namespace zel::peers {

using Bytes = std::vector<uint8_t>;
using Millis = std::chrono::milliseconds;

// Register blocks by first register number, e.g. {{0, {10, 258}}, {100, {7}}}.
using RegisterBlocks = std::map<uint16_t, std::vector<uint16_t>>;

struct Device {
    int address = 1;
    RegisterBlocks holding;
    RegisterBlocks input;
    RegisterBlocks coils;  // values 0 or 1; the TCP servers only
};

// One child process in its own process group; stdin is a pipe that closes
// when this object goes, stderr goes to a log file.
class Process {
public:
    Process() = default;
    Process(const std::vector<std::string>& argv, const std::string& logPath);
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // The next line the child writes to stdout; throws on time-out or exit.
    std::string ReadLine(Millis timeout);
    bool Running();
    // Sends sig to the child alone.
    void Signal(int sig);
    // SIGTERM to the group, SIGKILL after a grace period; reaps them all.
    void Stop();
    int Pid() const { return m_pid; }
    const std::string& Name() const { return m_name; }

private:
    int m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    bool m_exited = false;
    std::string m_name;
    std::string m_buffer;
};

// libmodbus RTU slaves (one process per address, as libmodbus answers one)
// on one serial line, reached through socat listening on 127.0.0.1.
class RtuSlaveBehindGateway {
public:
    struct Options {
        std::vector<Device> devices{Device{}};
        // Passed to the slaves; with `paced` also the rate of the line.
        int baud = 9600;
        // Bytes cross the line one at a time at `baud` (serial_pacer), so
        // replies leave the gateway in many small pieces. Unpaced, a single
        // device sits on a socat pty pair; several share a serial_pacer bus.
        bool paced = false;
    };

    static RtuSlaveBehindGateway Start(const Options& options);
    static RtuSlaveBehindGateway Start(const Device& device, bool paced = false, int baud = 9600);

    RtuSlaveBehindGateway(RtuSlaveBehindGateway&&) noexcept;
    RtuSlaveBehindGateway& operator=(RtuSlaveBehindGateway&&) noexcept;
    ~RtuSlaveBehindGateway();

    uint16_t Port() const;
    // Kills the gateway (its connection drops), keeps it down for `downtime`,
    // and starts it again on the same port with the line emptied.
    void RestartGateway(Millis downtime = Millis(200));
    void StopGateway();
    void StartGateway();
    // A holding register as the slave at `address` holds it now; it is
    // written before the slave answers a write, so a test that has seen the
    // answer reads the new value. Empty when the slave has no such register.
    std::optional<uint16_t> ReadHolding(int address, uint16_t reg) const;
    std::string Logs() const;

private:
    struct State;
    explicit RtuSlaveBehindGateway(std::unique_ptr<State> state);
    static void Launch(State& state);
    std::unique_ptr<State> m_state;
};

// A libmodbus RTU slave on one end of a socat pseudo-terminal pair, for the
// library to open the other end (HostTty) as a local serial line. The ends
// have short paths (test::PtyPair), so that serial: texts naming them fit.
class RtuSlaveOnLine {
public:
    // paced: the line is a serial_pacer at `baud` instead, whose replies
    // come a byte at a time; it cannot be unplugged.
    static RtuSlaveOnLine Start(const Device& device, int baud = 9600, bool paced = false);

    RtuSlaveOnLine(RtuSlaveOnLine&&) noexcept;
    RtuSlaveOnLine& operator=(RtuSlaveOnLine&&) noexcept;
    ~RtuSlaveOnLine();

    const std::string& HostTty() const;
    // Ends socat, as an adapter pulled out: the host's end reads as gone,
    // and the slave ends with its own.
    void Unplug();
    // A new pair behind the same names, and the slave on it again with the
    // registers it started with.
    void Replug();
    // As RtuSlaveBehindGateway::ReadHolding.
    std::optional<uint16_t> ReadHolding(int address, uint16_t reg) const;
    std::string Logs() const;

private:
    struct State;
    explicit RtuSlaveOnLine(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// A pymodbus TCP server with RTU, ASCII or Modbus TCP framing and several
// unit ids.
class PymodbusServer {
public:
    enum class Framer { Rtu, Ascii, Tcp };
    struct Options {
        Framer framer = Framer::Rtu;
        std::vector<Device> devices{Device{}};
    };

    static PymodbusServer Start(const Options& options);
    // Whether the configure step found Debian's pymodbus; the reason if not.
    static bool Available(std::string* reason = nullptr);

    PymodbusServer(PymodbusServer&&) noexcept;
    PymodbusServer& operator=(PymodbusServer&&) noexcept;
    ~PymodbusServer();

    uint16_t Port() const;
    Framer GetFramer() const;
    // Reads registers back over a second connection of its own (pymodbus
    // serves several at once). Empty when the server does not answer them.
    std::optional<std::vector<uint16_t>> ReadHolding(int unit, uint16_t reg, int count) const;
    // Closes every client connection; goes on listening.
    void DropConnections();
    std::string Logs() const;

private:
    struct State;
    explicit PymodbusServer(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// tcp_server: libmodbus's Modbus TCP server on 127.0.0.1, one register map
// per unit id, serving several connections at once.
class LibmodbusTcpServer {
public:
    struct Options {
        std::vector<Device> devices{Device{}};
        // The map that answers every unit id without one of its own, as
        // libmodbus does by itself; without it those get no answer.
        std::optional<Device> everyUnit;
    };

    static LibmodbusTcpServer Start(const Options& options);

    LibmodbusTcpServer(LibmodbusTcpServer&&) noexcept;
    LibmodbusTcpServer& operator=(LibmodbusTcpServer&&) noexcept;
    ~LibmodbusTcpServer();

    uint16_t Port() const;
    // Closes every client connection; goes on listening.
    void DropConnections();
    std::string Logs() const;

private:
    struct State;
    explicit LibmodbusTcpServer(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Either Modbus TCP server, for what holds for both: several unit ids with
// maps of their own, unit ids without one unanswered.
enum class TcpPeer { Libmodbus, Pymodbus };

class ModbusTcpServer {
public:
    static ModbusTcpServer Start(TcpPeer peer, const std::vector<Device>& devices);
    // Whether the peer can run here; the reason if not.
    static bool Available(TcpPeer peer, std::string* reason = nullptr);

    uint16_t Port() const;
    void DropConnections();
    std::string Logs() const;

private:
    std::optional<LibmodbusTcpServer> m_libmodbus;
    std::optional<PymodbusServer> m_pymodbus;
};

// For test names and failure messages.
void PrintTo(PymodbusServer::Framer framer, std::ostream* out);
void PrintTo(TcpPeer peer, std::ostream* out);
std::string TcpPeerName(TcpPeer peer);

// A raw client connected to a peer on 127.0.0.1, retrying while the peer
// is still starting; throws std::runtime_error when no connection comes
// within 5 s.
test::LoopbackClient ConnectTo(uint16_t port);

// Frames as a Modbus master sends them.
uint16_t Crc16(const Bytes& bytes);
Bytes WithCrc(Bytes body);          // RTU: body and CRC, low byte first
Bytes AsciiFrame(const Bytes& body);  // ':' hex digits, LRC, CR LF
Bytes ReadRequest(int address, int function, uint16_t reg, uint16_t count);   // RTU
Bytes WriteSingleRequest(int address, uint16_t reg, uint16_t value);          // RTU, fc 6
using zelsim::wire::MbapFrame;  // Modbus TCP: transaction, unit, pdu

// Reads count registers (fc 3, 4) or bits (fc 1, 2, as 0 or 1) of a unit
// from a Modbus TCP server over a connection of its own. Empty when the
// server does not answer with them.
std::optional<std::vector<uint16_t>> TcpRead(uint16_t port, int unit, int function, uint16_t reg, int count);

}  // namespace zel::peers
