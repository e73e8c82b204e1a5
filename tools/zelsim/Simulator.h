// A serial-to-Ethernet gateway with devices behind it, played on loopback:
// YD/T 1363.3 devices, Modbus RTU and ASCII devices and DCON digital I/O
// modules, each family with its own address space. The devices live here;
// the network side (listener, connections, faults on the wire, the frame
// logs) is the Server this builds on. Every client sees the same devices.
//
//   zelsim::Simulator sim;
//   sim.AddModbusRtu(1).Holding(0, {10, 258});
//   sim.AddYdtDevice(1, 0x60).Reply(0x42, 0x00, "0000803F0102");
//   sim.AddDio(1, "0F00");
//   sim.SetLine({9600});      // optional: one RS-485 line at 9600 baud
//   sim.Start();              // port 0: an ephemeral port
//   ... connect to 127.0.0.1:sim.Port() ...
//   sim.WaitForFrames(1, 5000);
//   sim.Stop();
//
// Every method is safe to call from any thread while the simulator runs.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tools/zelsim/Description.h"
#include "tools/zelsim/Server.h"

namespace zelsim {

class Simulator;

// What the handles to a device of the live description share; cheap to
// copy, valid while the simulator lives. Setters return the handle so that
// calls chain.
template <class Self, class Model>
class DeviceHandle {
public:
    // The device's own faults, in place of the global ones.
    Self& Faults(const zelsim::Faults& faults);
    Self& ClearFaults();
    int Address() const { return m_address; }

protected:
    DeviceHandle(Simulator* sim, Protocol protocol, int address)
        : m_sim(sim), m_protocol(protocol), m_address(address) {}
    // fn(model) under the simulator's lock; the device is made when absent.
    template <class Fn>
    auto Edit(Fn&& fn) const;
    Self& Chain() { return static_cast<Self&>(*this); }

    Simulator* m_sim;
    Protocol m_protocol;
    int m_address;
};

class YdtDevice : public DeviceHandle<YdtDevice, YdtDeviceSpec> {
public:
    YdtDevice& Version(int ver);
    // Answer to CID2 (any INFO unless requestInfo is given): RTN and INFO text.
    YdtDevice& Reply(int cid2, int rtn, const std::string& info = "");
    YdtDevice& Reply(int cid2, const std::string& requestInfo, int rtn, const std::string& info);
    YdtDevice& UnknownSilent(bool silent = true);  // else RTN 04
    // Commands with INFO that had no reply of their own, answered RTN 00.
    std::vector<YdtSetCommand> Sets() const;

private:
    friend class Simulator;
    YdtDevice(Simulator* sim, int address) : DeviceHandle(sim, Protocol::Ydt, address) {}
    YdtDevice& PutReply(const YdtReply& reply);
};

class ModbusDevice : public DeviceHandle<ModbusDevice, ModbusDeviceSpec> {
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

    bool CoilAt(uint16_t address) const;
    bool DiscreteAt(uint16_t address) const;
    uint16_t HoldingAt(uint16_t address) const;
    uint16_t InputAt(uint16_t address) const;

private:
    friend class Simulator;
    ModbusDevice(Simulator* sim, Protocol protocol, int address) : DeviceHandle(sim, protocol, address) {}
    ModbusDevice& Put(ModbusTable table, uint16_t address, const std::vector<uint16_t>& values);
    uint16_t At(ModbusTable table, uint16_t address) const;
};

class DioDevice : public DeviceHandle<DioDevice, DioDeviceSpec> {
public:
    DioDevice& Status(const std::string& status);  // four hex digits, e.g. "0F00"
    std::string Status() const;

private:
    friend class Simulator;
    DioDevice(Simulator* sim, int address) : DeviceHandle(sim, Protocol::Dio, address) {}
};

class Simulator : public Server {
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
    // Replaces all devices, the global faults and the line (the port is left alone).
    void SetDescription(const Description& description);
    Description GetDescription() const;

    // --- Faults, switchable at run time ---
    // Global faults apply to every request whose device has none of its own.
    void SetFaults(const Faults& faults);
    Faults GetFaults() const;
    void SetFaults(Protocol protocol, int address, const Faults& faults);  // an existing device's
    void ClearFaults();  // global and every device's

    // Life cycle, the line, frame logs and waits: see Server.

    struct Impl;

private:
    template <class Self, class Model>
    friend class DeviceHandle;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zelsim
