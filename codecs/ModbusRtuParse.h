// Modbus RTU: address, function, data, CRC-16 low byte then high byte.
#pragma once
#include <cstdint>

#include "codecs/ModbusFrame.h"
#include "transport/SocketHandle.h"

namespace zel {

class ModbusRtuParse final : public ModbusCodec {
public:
    ModbusRtuParse();

    void ParseReceived(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen) override;
    // 0 with the raw data bytes in pData, or -1.
    int GetResponse(int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode, unsigned char* pData);
    int ReadOut(const ReadArgs& args) override {
        return GetResponse(args.iDeviceAddr, args.iRegAddr, args.iRegCount, args.iFuncCode,
                           static_cast<unsigned char*>(args.pOut));
    }

private:
    int EncodeFrame(const unsigned char* pBody, int nBody, unsigned char* pFrame) const override;
    int DataOf(const unsigned char (&btSlot)[kModbusSlotSize], unsigned char* btData) const override;
    friend class ModbusRtuParseTestAccess;
};

}  // namespace zel
