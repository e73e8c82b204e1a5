// Modbus TCP: the MBAP header (exchange number, protocol 0, length, unit
// identifier = device address) and the PDU, over the channel's connection.
// Every exchange has a number of its own, and a reply answers only the
// exchange whose number it carries: a late or repeated reply is never filed
// under another request.
#pragma once
#include <atomic>
#include <cstdint>

#include "codecs/ModbusFrame.h"
#include "transport/SocketHandle.h"

namespace zel {

class ModbusTcpParse final : public ModbusCodec {
public:
    ModbusTcpParse();

    void ParseReceived(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen) override;
    // 0 with the raw data bytes in pData, as the RTU read-out gives them, or -1.
    int GetResponse(int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode, unsigned char* pData);
    int ReadOut(const ReadArgs& args) override {
        return GetResponse(args.iDeviceAddr, args.iRegAddr, args.iRegCount, args.iFuncCode,
                           static_cast<unsigned char*>(args.pOut));
    }

    // Each exchange takes the next number; the keys name the one it will take.
    void Await(int iPoll, int iDeviceAddr) override;
    void AwaitSet(const SetArgs& args) override;
    void AwaitNothing() override;
    AnswerKey KeyOfPoll(int iPoll, int iDeviceAddr) const override;
    AnswerKey KeyOfSet(const SetArgs& args) const override;
    void Number(unsigned char* pFrame, int iLen) const override;

    // The number of the exchange awaited; kAnyExchange until the first
    // AwaitNothing (a caller that sets only m_nCurRequest), kNoExchange
    // while none is awaited or once it was answered.
    static constexpr int kAnyExchange = -1;
    static constexpr int kNoExchange = -2;
    std::atomic<int> m_iCurExchange{kAnyExchange};

private:
    int EncodeFrame(const unsigned char* pBody, int nBody, unsigned char* pFrame) const override;
    int DataOf(const unsigned char (&btSlot)[kModbusSlotSize], unsigned char* btData) const override;
    // The data byte count of a filed reply, or -1 when the slot holds no valid one.
    int ByteCountOf(const unsigned char (&btSlot)[kModbusSlotSize]) const;
    void Begin();

    // The number the next exchange takes (its low 16 bits go on the wire).
    std::atomic<uint32_t> m_dwNextExchange{1};
    friend class ModbusTcpParseTestAccess;
};

}  // namespace zel
