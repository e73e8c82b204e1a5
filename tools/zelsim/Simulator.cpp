/*
 * Holds the simulated devices in one description and answers the server's frames from it. A frame
 * arrives on a connection thread through the responder given to the Server base, and AnswerTo
 * works out the reply and picks the faults to play with it. Device handles store no device data:
 * they carry a simulator, a protocol and an address, and look the device up afresh in Edit on each
 * use. Both sides take the same lock, so a change made through a handle or a Simulator method
 * falls between two answers, not in the middle of one.
 */
#include "tools/zelsim/Simulator.h"

#include <map>
#include <utility>

#include "platform/lock.h"
#include "tools/zelsim/Devices.h"
#include "tools/zelsim/Wire.h"

namespace zelsim {

// The live description, which the connection threads answer from.
struct Simulator::Impl {
    mutable zel::RecursiveLock lock;  // the devices and the global faults
    Description d;

    // Runs on a connection thread. The lock is held for the whole answer, so frames from different
    // connections are answered one at a time and a device cannot be removed while its reply is
    // being built.
    Answer AnswerTo(Protocol protocol, const std::vector<uint8_t>& frame, uint32_t tick) {
        zel::LockGuard guard(lock);
        Outcome outcome = Respond(d, protocol, frame.data(), frame.size(), tick);
        Answer answer;
        answer.reply = std::move(outcome.reply);
        answer.address = outcome.address;
        answer.intact = outcome.intact;
        // A device's own faults replace the global ones whole; the two are not merged. They are
        // copied while the lock is held, so the answer stays valid if the device changes or goes
        // away afterwards.
        answer.faults = outcome.deviceFaults ? *outcome.deviceFaults : d.faults;
        return answer;
    }
};

namespace {

// The unnamed last pointer only selects the overload by model type; Edit passes null and it is not
// read. The protocol matters for Modbus alone, where one model type serves two maps.
std::map<int, YdtDeviceSpec>& Family(Description& d, Protocol, const YdtDeviceSpec*) { return d.ydt; }
std::map<int, ModbusDeviceSpec>& Family(Description& d, Protocol p, const ModbusDeviceSpec*) {
    return p == Protocol::ModbusAscii ? d.ascii : d.rtu;  // Modbus TCP reaches the RTU devices
}
std::map<int, DioDeviceSpec>& Family(Description& d, Protocol, const DioDeviceSpec*) { return d.dio; }

// fn(map) for the family of the protocol.
template <class Fn>
void ForFamily(Description& d, Protocol p, Fn&& fn) {
    switch (p) {
        case Protocol::Ydt: fn(d.ydt); break;
        case Protocol::ModbusRtu: fn(d.rtu); break;
        case Protocol::ModbusAscii: fn(d.ascii); break;
        case Protocol::Dio: fn(d.dio); break;
        case Protocol::ModbusTcp: fn(d.rtu); break;
    }
}

template <class Fn>
void ForEachFamily(Description& d, Fn&& fn) {
    // Modbus TCP is left out because it shares the RTU map, which would otherwise be visited
    // twice.
    for (Protocol p : {Protocol::Ydt, Protocol::ModbusRtu, Protocol::ModbusAscii, Protocol::Dio}) ForFamily(d, p, fn);
}

// A null pointer means the device has no faults of its own. That differs from being given default
// Faults: hasFaults is then true, although the fault values are the same.
template <class Model>
void PutFaults(Model& dev, const Faults* faults) {
    dev.faults = faults ? *faults : Faults();
    dev.hasFaults = faults != nullptr;
}

}  // namespace

// --- Device handles ---

template <class Self, class Model>
template <class Fn>
auto DeviceHandle<Self, Model>::Edit(Fn&& fn) const {
    // The index operator makes a missing device, so even a read through a handle brings back a
    // removed one, with default contents. The address is written each time because a new entry
    // does not have it yet. The plain auto return type drops references, so callers get a copy
    // made under the lock.
    zel::LockGuard guard(m_sim->m_impl->lock);
    Model& dev = Family(m_sim->m_impl->d, m_protocol, static_cast<const Model*>(nullptr))[m_address];
    dev.address = m_address;
    return fn(dev);
}

template <class Self, class Model>
Self& DeviceHandle<Self, Model>::Faults(const zelsim::Faults& faults) {
    Edit([&](Model& dev) { PutFaults(dev, &faults); });
    return Chain();
}

template <class Self, class Model>
Self& DeviceHandle<Self, Model>::ClearFaults() {
    Edit([](Model& dev) { PutFaults(dev, nullptr); });
    return Chain();
}

// The templates' bodies are in this file only, so these instantiations are what other source files
// link against for Faults and ClearFaults.
template class DeviceHandle<YdtDevice, YdtDeviceSpec>;
template class DeviceHandle<ModbusDevice, ModbusDeviceSpec>;
template class DeviceHandle<DioDevice, DioDeviceSpec>;

YdtDevice& YdtDevice::Version(int ver) {
    Edit([&](YdtDeviceSpec& dev) { dev.ver = ver; });
    return *this;
}

// Replaces the reply to the same CID2 and request INFO, else adds one.
YdtDevice& YdtDevice::PutReply(const YdtReply& reply) {
    // An any-INFO reply and one for a particular INFO are separate entries even with the same
    // CID2. Reply(0x42, 0, "01") followed by Reply(0x42, 4, "") leaves one entry with RTN 4, while
    // Reply(0x42, "01", 0, "02") adds a second.
    Edit([&](YdtDeviceSpec& dev) {
        for (YdtReply& r : dev.replies) {
            if (r.cid2 == reply.cid2 && r.anyInfo == reply.anyInfo && (r.anyInfo || r.requestInfo == reply.requestInfo)) {
                r.rtn = reply.rtn;
                r.info = reply.info;
                return;
            }
        }
        dev.replies.push_back(reply);
    });
    return *this;
}

YdtDevice& YdtDevice::Reply(int cid2, int rtn, const std::string& info) {
    YdtReply r;
    r.cid2 = cid2;
    r.rtn = rtn;
    r.info = info;
    return PutReply(r);
}

YdtDevice& YdtDevice::Reply(int cid2, const std::string& requestInfo, int rtn, const std::string& info) {
    YdtReply r;
    r.cid2 = cid2;
    r.anyInfo = false;
    r.requestInfo = requestInfo;
    r.rtn = rtn;
    r.info = info;
    return PutReply(r);
}

YdtDevice& YdtDevice::UnknownSilent(bool silent) {
    Edit([&](YdtDeviceSpec& dev) { dev.unknownSilent = silent; });
    return *this;
}

std::vector<YdtSetCommand> YdtDevice::Sets() const {
    return Edit([](YdtDeviceSpec& dev) { return dev.sets; });
}

ModbusDevice& ModbusDevice::Put(ModbusTable table, uint16_t address, const std::vector<uint16_t>& values) {
    Edit([&](ModbusDeviceSpec& dev) {
        // Wider than 16 bits so that the count can pass 0xFFFF without wrapping to 0. Three values
        // put at 65534 fill 65534 and 65535, and the third is dropped.
        unsigned at = address;
        for (uint16_t v : values) {
            if (at > 0xFFFF) break;
            dev.tables[static_cast<int>(table)][static_cast<uint16_t>(at++)] = v;
        }
    });
    return *this;
}

uint16_t ModbusDevice::At(ModbusTable table, uint16_t address) const {
    return Edit([&](ModbusDeviceSpec& dev) {
        const auto& map = dev.tables[static_cast<int>(table)];
        // Uses find, so that reading an address never set gives 0 without adding it to the table.
        const auto it = map.find(address);
        return it == map.end() ? uint16_t{0} : it->second;
    });
}

ModbusDevice& ModbusDevice::Coils(uint16_t address, std::initializer_list<int> values) {
    std::vector<uint16_t> bits;
    // Any non-zero value counts as on: {0, 5, -1} is stored as 0, 1, 1.
    for (int v : values) bits.push_back(v ? 1 : 0);
    return Put(ModbusTable::Coils, address, bits);
}

ModbusDevice& ModbusDevice::Discretes(uint16_t address, std::initializer_list<int> values) {
    std::vector<uint16_t> bits;
    for (int v : values) bits.push_back(v ? 1 : 0);
    return Put(ModbusTable::Discretes, address, bits);
}

ModbusDevice& ModbusDevice::Holding(uint16_t address, std::initializer_list<uint16_t> values) {
    return Put(ModbusTable::Holding, address, values);
}

ModbusDevice& ModbusDevice::Inputs(uint16_t address, std::initializer_list<uint16_t> values) {
    return Put(ModbusTable::Inputs, address, values);
}

ModbusDevice& ModbusDevice::Holding(uint16_t address, const std::vector<uint16_t>& values) {
    return Put(ModbusTable::Holding, address, values);
}

ModbusDevice& ModbusDevice::Inputs(uint16_t address, const std::vector<uint16_t>& values) {
    return Put(ModbusTable::Inputs, address, values);
}

ModbusDevice& ModbusDevice::Size(ModbusTable table, uint32_t count) {
    // 65536 is the number of addresses 16 bits can name, so 70000 is stored as 65536. Values
    // already put beyond a smaller size stay in the table.
    Edit([&](ModbusDeviceSpec& dev) { dev.sizes[static_cast<int>(table)] = count > 65536 ? 65536 : count; });
    return *this;
}

bool ModbusDevice::CoilAt(uint16_t address) const { return At(ModbusTable::Coils, address) != 0; }
bool ModbusDevice::DiscreteAt(uint16_t address) const { return At(ModbusTable::Discretes, address) != 0; }
uint16_t ModbusDevice::HoldingAt(uint16_t address) const { return At(ModbusTable::Holding, address); }
uint16_t ModbusDevice::InputAt(uint16_t address) const { return At(ModbusTable::Inputs, address); }

DioDevice& DioDevice::Status(const std::string& status) {
    std::vector<uint8_t> bytes;
    // Text of another length, or that does not parse as hex, leaves the status as it was, and the
    // caller is not told. "0F00" gives the bytes 0x0F and 0x00, joined high byte first as 0x0F00.
    if (status.size() != 4 || !ParseHexBytes(status, bytes)) return *this;
    Edit([&](DioDeviceSpec& dev) { dev.status = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); });
    return *this;
}

std::string DioDevice::Status() const {
    return wire::Hex4(Edit([](DioDeviceSpec& dev) { return dev.status; }));
}

// --- Simulator ---

Simulator::Simulator()
    : Server([this](Protocol protocol, const std::vector<uint8_t>& frame, uint32_t tick) {
          // The Server base is built before m_impl exists. That works because the lambda captures
          // only this and reads m_impl when a frame comes, which needs a started server.
          return m_impl->AnswerTo(protocol, frame, tick);
      }),
      m_impl(new Impl) {}

Simulator::Simulator(const Description& description) : Simulator() { SetDescription(description); }

// The connection threads answer from the devices: they end first.
Simulator::~Simulator() { Stop(); }

// Replaces the whole entry, so replies, recorded commands and faults of an earlier device at this
// address are gone. Older handles to the address then act on the new device.
YdtDevice Simulator::AddYdtDevice(int address, int cid1, int ver) {
    zel::LockGuard guard(m_impl->lock);
    YdtDeviceSpec dev;
    dev.address = address;
    dev.cid1 = cid1;
    dev.ver = ver;
    m_impl->d.ydt[address] = dev;
    return YdtDevice(this, address);
}

ModbusDevice Simulator::AddModbusRtu(int address) {
    zel::LockGuard guard(m_impl->lock);
    m_impl->d.rtu[address] = ModbusDeviceSpec();
    m_impl->d.rtu[address].address = address;
    return ModbusDevice(this, Protocol::ModbusRtu, address);
}

ModbusDevice Simulator::AddModbusAscii(int address) {
    zel::LockGuard guard(m_impl->lock);
    m_impl->d.ascii[address] = ModbusDeviceSpec();
    m_impl->d.ascii[address].address = address;
    return ModbusDevice(this, Protocol::ModbusAscii, address);
}

DioDevice Simulator::AddDio(int address, const std::string& status) {
    {
        zel::LockGuard guard(m_impl->lock);
        m_impl->d.dio[address] = DioDeviceSpec();
        m_impl->d.dio[address].address = address;
    }
    // The status is set through the handle, so text it rejects leaves the new device with its
    // default status.
    return Dio(address).Status(status);
}

YdtDevice Simulator::Ydt(int address) {
    YdtDevice handle(this, address);
    // The empty edit is there for its side effect: Edit makes the device if it is absent.
    handle.Edit([](YdtDeviceSpec&) {});
    return handle;
}

ModbusDevice Simulator::Rtu(int address) {
    ModbusDevice handle(this, Protocol::ModbusRtu, address);
    handle.Edit([](ModbusDeviceSpec&) {});
    return handle;
}

ModbusDevice Simulator::Ascii(int address) {
    ModbusDevice handle(this, Protocol::ModbusAscii, address);
    handle.Edit([](ModbusDeviceSpec&) {});
    return handle;
}

DioDevice Simulator::Dio(int address) {
    DioDevice handle(this, address);
    handle.Edit([](DioDeviceSpec&) {});
    return handle;
}

// Removing an absent address does nothing. With Modbus TCP as the protocol, the RTU device at that
// address is removed.
void Simulator::RemoveDevice(Protocol protocol, int address) {
    zel::LockGuard guard(m_impl->lock);
    ForFamily(m_impl->d, protocol, [&](auto& family) { family.erase(address); });
}

void Simulator::SetDescription(const Description& description) {
    {
        zel::LockGuard guard(m_impl->lock);
        m_impl->d = description;
    }
    // Called after the lock is released, so the devices' lock is not held during a call into
    // Server.
    SetLine(description.line);
}

Description Simulator::GetDescription() const {
    Description d;
    {
        zel::LockGuard guard(m_impl->lock);
        d = m_impl->d;
    }
    // The line in use belongs to Server and may have been changed by SetLine since the description
    // was stored, so the stored copy is overwritten here.
    d.line = GetLine();
    return d;
}

void Simulator::SetFaults(const Faults& faults) {
    zel::LockGuard guard(m_impl->lock);
    m_impl->d.faults = faults;
}

Faults Simulator::GetFaults() const {
    zel::LockGuard guard(m_impl->lock);
    return m_impl->d.faults;
}

void Simulator::SetFaults(Protocol protocol, int address, const Faults& faults) {
    zel::LockGuard guard(m_impl->lock);
    ForFamily(m_impl->d, protocol, [&](auto& family) {
        const auto it = family.find(address);
        // Unlike Faults on a handle, this does not make a missing device; an unknown address is
        // ignored.
        if (it != family.end()) PutFaults(it->second, &faults);
    });
}

// Global and device faults are cleared under one hold of the lock, so no request is answered with
// only some of them gone.
void Simulator::ClearFaults() {
    zel::LockGuard guard(m_impl->lock);
    m_impl->d.faults = Faults();
    ForEachFamily(m_impl->d, [](auto& family) {
        for (auto& entry : family) PutFaults(entry.second, nullptr);
    });
}

}  // namespace zelsim
