// Modbus RTU: address, function, data, CRC-16 low byte then high byte.
#pragma once
#include <cstdint>

#include "codecs/ModbusFrame.h"
#include "transport/SocketHandle.h"

namespace zel {

class ModbusRtuParse final : public ModbusCodec {
public:
    ModbusRtuParse();

    // 1 with 8 bytes in pFrame.
    int BuildRequest(int iRequestIndex, unsigned char* pFrame, int iDeviceAddr) override;
    // 1 with 8 bytes in pFrame; 0 when the value is refused (nothing to send).
    int BuildSetCommand(unsigned char* pFrame, int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode,
                        const char* szValue) override;
    void ParseReceived(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen) override;
    // 0 with the raw data bytes in pData, or -1.
    int GetResponse(int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode, unsigned char* pData);
    int ReadOut(const ReadArgs& args) override {
        return GetResponse(args.iDeviceAddr, args.iRegAddr, args.iRegCount, args.iFuncCode,
                           static_cast<unsigned char*>(args.pOut));
    }

private:
    friend class ModbusRtuParseTestAccess;
};

}  // namespace zel
