// One channel: its key and the connection object it owns.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "codecs/ProfileSections.h"
#include "connection/TCPClient.h"

namespace zel {

struct ModbusWriteArgs;

constexpr int kMaxChannels = 1000;

class TcpFactory {
public:
    TcpFactory() = default;
    virtual ~TcpFactory();
    TcpFactory(const TcpFactory&) = delete;
    TcpFactory& operator=(const TcpFactory&) = delete;

    // 1 when the connection object exists or was made and connected; else 0.
    // Refused memory throws std::bad_alloc.
    int CreateDeviceCommunication(const char* szAppPath, int iDeviceType, const char* szProfileName,
                                  const char* szIP, int iTcpPort);
    void ReleaseDeviceCommunication();
    // The connection object's Connect to the gateway, with the connect
    // time-out the host set; a failure leaves its reason as the last error.
    int Connect(const char* szIP, int iTcpPort);

    int MostDeviceRequestData(const char* szProfileName, int iDeviceAddr);
    int MostDeviceResponseData(const char* szAppPath, const char* szProfileName, int iDeviceAddr,
                               const char* szCmdName, char* pValue);
    int MostDeviceSet(const char* szAppPath, const char* szProfileName, int iDeviceAddr, const char* szSetSection,
                      int iChannel, const char* szValue);
    int ModbusDeviceRequestData(int iDeviceType, int iDeviceAddr);
    int ModbusDeviceResponseData(int iDeviceType, int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode,
                                 void* pData);
    int ModbusDeviceSet(int iDeviceType, int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode,
                        const char* szValue);
    // The checked read-out of registers; iCount or a Result, with szWhy set.
    int ModbusReadRegisters(int iDeviceType, int iDeviceAddr, int iFuncCode, int iFirst, int iCount,
                            uint16_t* pValues, uint32_t* pdwAgeMs, char* szWhy, size_t nWhy);
    // The checked write, paced like a set and awaited: kOk once the device
    // confirmed it, else a Result with szWhy set (iException: the device's
    // exception code, 0 for none).
    int ModbusWrite(int iDeviceType, const ModbusWriteArgs& write, int& iException, char* szWhy, size_t nWhy);
    // The checked read-out of a command's value text (its length) and the
    // checked set (ZEL_OK once acknowledged, *piReturnCode the device's
    // code), of a profile device; else a Result, with szWhy set.
    int ReadValue(const char* szAppPath, const char* szProfileName, int iDeviceAddr, const char* szCmdName,
                  char* szValue, int iValueSize, uint32_t* pdwAgeMs, char* szWhy, size_t nWhy);
    int SetValue(const char* szAppPath, const char* szProfileName, int iDeviceAddr, const char* szSetSection,
                 int iChannel, const char* szValue, int* piReturnCode, char* szWhy, size_t nWhy);

    // 0 when the frame went to the socket, with the codec awaiting poll
    // iPoll of the device (a set: pSet) once the line was quiet; -1 when a
    // reply is still awaited (nothing sent). The codec numbers the frame in
    // place for the exchange it begins.
    int SendWhenIdle(unsigned char* pFrame, int iLen, Codec& codec, int iPoll, int iDeviceAddr,
                     const SetArgs* pSet = nullptr);

    // The codec of a profile-device call, or of a Modbus call; null for none.
    Codec* ProfileCodec(const char* szProfileName);
    Codec* ModbusCodec(int iDeviceType);

    // The profile a device address polls by instead of the channel's own
    // (null or the channel's own name: back to it). The channel is found
    // under these names too; a profile-device call that names one speaks
    // the channel's protocol.
    void SetAddressProfile(int iDeviceAddr, const char* szProfileName);
    bool IsAddressProfile(const char* szProfileName) const;
    // By address, one entry an address that has a profile of its own.
    std::vector<std::pair<int, std::string>> m_addressProfiles;

    int m_iDeviceType = 0;
    char m_szProfileName[kMaxPath] = {};
    char m_szIP[kIpTextSize] = {};
    int m_iTcpPort = 0;
    TCPClient* m_pTcpClient = nullptr;

private:
    void Poll(Codec& codec, int iDeviceAddr);
    // -1 when the codec refuses the set (nothing sent), else 0; *pbAnswered
    // (may be null): the reply wait was answered.
    int Set(Codec& codec, const SetArgs& args, bool* pbAnswered = nullptr);
    void SendNow(const unsigned char* pFrame, int iLen);
};

}  // namespace zel
