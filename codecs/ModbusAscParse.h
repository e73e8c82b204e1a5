// Modbus ASCII: ':' hex pairs, LRC, CR LF.
#pragma once
#include <cstdint>

#include "codecs/ModbusFrame.h"
#include "transport/SocketHandle.h"

namespace zel {

class ModbusAscParse final : public ModbusCodec {
public:
    ModbusAscParse();

    // 1 with 17 bytes in pFrame.
    int BuildRequest(int iRequestIndex, unsigned char* pFrame, int iDeviceAddr) override;
    // 1 with 17 bytes (write single) in pFrame; 0 when the value is refused (nothing to send).
    int BuildSetCommand(unsigned char* pFrame, int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode,
                        const char* szValue) override;
    void ParseReceived(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen) override;
    // 0 with the data as hex text in pData, or -1.
    int GetResponse(int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode, char* pData);
    int ReadOut(const ReadArgs& args) override {
        return GetResponse(args.iDeviceAddr, args.iRegAddr, args.iRegCount, args.iFuncCode,
                           static_cast<char*>(args.pOut));
    }

private:
    friend class ModbusAscParseTestAccess;
};

}  // namespace zel
