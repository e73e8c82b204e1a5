// A serial-to-Ethernet gateway with devices behind it, played on loopback:
// YD/T 1363.3 devices, Modbus RTU and ASCII devices and DCON digital I/O
// modules, each family with its own address space. One TCP server, one thread
// per client connection; every client sees the same devices.
//
//   zelsim::Simulator sim;
//   sim.AddModbusRtu(1).Holding(0, {10, 258});
//   sim.AddYdtDevice(1, 0x60).Reply(0x42, 0x00, "0000803F0102");
//   sim.AddDio(1, "0F00");
//   sim.Start();              // port 0: an ephemeral port
//   ... connect to 127.0.0.1:sim.Port() ...
//   sim.WaitForFrames(1, 5000);
//   sim.Stop();
//
// Every method is safe to call from any thread while the simulator runs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tools/zelsim/Description.h"

namespace zelsim {

// One complete frame as it travelled, with the connection it came on.
struct Frame {
    int connection = -1;  // index of the accepted connection, from 0
    uint32_t tick = 0;    // millisecond tick count when it was complete
    Protocol protocol = Protocol::ModbusRtu;
    int address = -1;    // device address it names, -1 if unreadable
    bool intact = true;  // its checksum, CRC or LRC held
    std::vector<uint8_t> bytes;

    std::string Text() const;  // printable text, control bytes as \r \n \xNN
    std::string Hex() const;   // "01 03 00 00"
};

class Simulator;

// Handles to a device of the live description; cheap to copy, valid while
// the simulator lives. Setters return the handle so that calls chain.
class YdtDevice {
public:
    YdtDevice& Version(int ver);
    // Answer to CID2 (any INFO unless requestInfo is given): RTN and INFO text.
    YdtDevice& Reply(int cid2, int rtn, const std::string& info = "");
    YdtDevice& Reply(int cid2, const std::string& requestInfo, int rtn, const std::string& info);
    YdtDevice& UnknownSilent(bool silent = true);  // else RTN 04
    YdtDevice& Faults(const zelsim::Faults& faults);
    YdtDevice& ClearFaults();
    // Commands with INFO that had no reply of their own, answered RTN 00.
    std::vector<YdtSetCommand> Sets() const;
    int Address() const { return m_address; }

private:
    friend class Simulator;
    YdtDevice(Simulator* sim, int address) : m_sim(sim), m_address(address) {}
    Simulator* m_sim;
    int m_address;
};

class ModbusDevice {
public:
    // Values from the address on; coils and discrete inputs take 0 or 1.
    ModbusDevice& Coils(uint16_t address, std::initializer_list<int> values);
    ModbusDevice& Discretes(uint16_t address, std::initializer_list<int> values);
    ModbusDevice& Holding(uint16_t address, std::initializer_list<uint16_t> values);
    ModbusDevice& Inputs(uint16_t address, std::initializer_list<uint16_t> values);
    ModbusDevice& Holding(uint16_t address, const std::vector<uint16_t>& values);
    ModbusDevice& Inputs(uint16_t address, const std::vector<uint16_t>& values);
    // Addresses 0 to count - 1 exist; others answer exception 02.
    ModbusDevice& Size(ModbusTable table, uint32_t count);
    ModbusDevice& Faults(const zelsim::Faults& faults);
    ModbusDevice& ClearFaults();

    bool CoilAt(uint16_t address) const;
    bool DiscreteAt(uint16_t address) const;
    uint16_t HoldingAt(uint16_t address) const;
    uint16_t InputAt(uint16_t address) const;
    int Address() const { return m_address; }

private:
    friend class Simulator;
    ModbusDevice(Simulator* sim, Protocol protocol, int address)
        : m_sim(sim), m_protocol(protocol), m_address(address) {}
    Simulator* m_sim;
    Protocol m_protocol;
    int m_address;
};

class DioDevice {
public:
    DioDevice& Status(const std::string& status);  // four hex digits, e.g. "0F00"
    DioDevice& Faults(const zelsim::Faults& faults);
    DioDevice& ClearFaults();
    std::string Status() const;
    int Address() const { return m_address; }

private:
    friend class Simulator;
    DioDevice(Simulator* sim, int address) : m_sim(sim), m_address(address) {}
    Simulator* m_sim;
    int m_address;
};

class Simulator {
public:
    Simulator();
    explicit Simulator(const Description& description);
    ~Simulator();  // Stop()
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // --- Devices (before or while running) ---
    // Adding an address that exists replaces that device.
    YdtDevice AddYdtDevice(int address, int cid1, int ver = 0x21);
    ModbusDevice AddModbusRtu(int address);
    ModbusDevice AddModbusAscii(int address);
    DioDevice AddDio(int address, const std::string& status = "0000");
    // Handles to existing devices (created empty when absent).
    YdtDevice Ydt(int address);
    ModbusDevice Rtu(int address);
    ModbusDevice Ascii(int address);
    DioDevice Dio(int address);
    void RemoveDevice(Protocol protocol, int address);
    // Replaces all devices and the global faults (the port is left alone).
    void SetDescription(const Description& description);
    Description GetDescription() const;

    // --- Faults, switchable at run time ---
    // Global faults apply to every request whose device has none of its own.
    void SetFaults(const Faults& faults);
    Faults GetFaults() const;
    void SetFaults(Protocol protocol, int address, const Faults& faults);
    void ClearFaults();  // global and every device's

    // --- Life cycle ---
    // Listens on bind:port (port 0: ephemeral). False with LastError() text
    // when the address cannot be bound (for instance the port is in use).
    bool Start(int port = 0, const std::string& bind = "127.0.0.1");
    // Ends every thread and closes every socket; the devices stay.
    void Stop();
    // Stop, then Start on the same port: a gateway that restarts.
    bool Restart();
    bool Running() const;
    int Port() const;  // the bound port, 0 before the first Start
    std::string LastError() const;

    // Closes the listening socket, the port staying bound: new clients are
    // refused, accepted ones kept. A connect that completed but was not yet
    // accepted is reset (WaitForConnections first to be sure of a client).
    void StopAccepting();
    bool ResumeAccepting();  // listens again on the same port
    // Ends every open client connection at once, orderly or with a reset.
    void DropConnections(DropMode mode = DropMode::Close);

    // --- What happened ---
    std::vector<Frame> Received() const;  // complete frames from clients, in order
    std::vector<Frame> Sent() const;      // every write to a client (one per piece)
    void ClearReceived();                 // clears both logs
    // True once at least count frames are in the received log.
    bool WaitForFrames(std::size_t count, uint32_t timeoutMs) const;
    // Frames kept in each log (oldest dropped first); default 100000.
    void SetRecordLimit(std::size_t frames);

    int ConnectionsAccepted() const;  // since construction
    int OpenConnections() const;
    bool WaitForConnections(int accepted, uint32_t timeoutMs) const;  // accepted >= n
    bool WaitForOpenConnections(int open, uint32_t timeoutMs) const;  // open == n

    // One line per frame received and sent, with time stamps; called from
    // the connection threads, one call at a time. Empty function: none. The
    // function must not call Stop, Restart or DropConnections, which wait
    // for the thread that calls it.
    void SetTrace(std::function<void(const std::string& line)> trace);

    struct Impl;

private:
    friend class YdtDevice;
    friend class ModbusDevice;
    friend class DioDevice;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zelsim
