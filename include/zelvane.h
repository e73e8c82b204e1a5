/*
 * Zelvane: device communication through serial-to-Ethernet gateways.
 *
 * A host opens one channel per device type, profile name, gateway IP and
 * port with DLL_ZelInit and names the channel by that key on every later
 * call. Calls on one channel come from one thread at a time, and no call
 * runs while DLL_ZelInit or DLL_ZelUnInit runs. On Windows the host calls
 * WSAStartup before the first DLL_ZelInit.
 *
 * Device types: 1 Modbus RTU, 2 Modbus ASCII, 3 profile device (the
 * profile name picks the protocol). Profiles are read from
 * <szAppPath>/config/<szProfileName>. Texts hold at most 31 characters for
 * an IP and 259 for a profile name or application path; longer texts,
 * other device types, TCP ports outside 1 to 65535 and null pointers are
 * refused.
 *
 * Zelvane.dll exports these names undecorated, at the ordinals given.
 */
#ifndef ZELVANE_H
#define ZELVANE_H

#if defined(_WIN32)
/* Zelvane.def names the exports; on 32-bit Windows the callee pops its arguments. */
#  define ZEL_API
#  if defined(_WIN64)
#    define ZEL_CALL
#  else
#    define ZEL_CALL __stdcall
#  endif
#elif defined(__GNUC__)
#  define ZEL_API __attribute__((visibility("default")))
#  define ZEL_CALL
#else
#  define ZEL_API
#  define ZEL_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Ordinal 1. 1: the channel is open (it existed, or was made and connected); 0: failure.
 * A device type other than 1 to 3, a port outside 1 to 65535, or a null or
 * over-long text: 0, nothing opened, "szIP=%s, iTcpPort=%d, Invalid argument" logged. */
ZEL_API int ZEL_CALL DLL_ZelInit(const char* szAppPath, int iDeviceType, const char* szProfileName,
                                 const char* szIP, int iTcpPort);

/* Ordinal 2. Disconnects and closes the channel. szAppPath is not used. */
ZEL_API void ZEL_CALL DLL_ZelUnInit(const char* szAppPath, int iDeviceType, const char* szProfileName,
                                    const char* szIP, int iTcpPort);

/* Ordinal 3. Connects a channel that holds no socket. 1: connected; 0: not, or no such channel. */
ZEL_API int ZEL_CALL DLL_ZelReConnection(const char* szAppPath, int iDeviceType, const char* szProfileName,
                                         const char* szIP, int iTcpPort);

/* Ordinal 4. 1: channel found and disconnected; 0: no such channel. */
ZEL_API int ZEL_CALL DLL_ZelDisConnection(const char* szAppPath, int iDeviceType, const char* szProfileName,
                                          const char* szIP, int iTcpPort);

/* Ordinal 5. Polls every request of the profile, paced by the replies
 * (at most 2000 ms each). Returns -1 in every case. */
ZEL_API int ZEL_CALL DLL_ZelMostDeviceRequestData(int iDeviceType, const char* szProfileName, const char* szIP,
                                                  int iTcpPort, int iDeviceAddr);

/* Ordinal 6. 0: the decoded value is in pValue; -1 otherwise. */
ZEL_API int ZEL_CALL DLL_ZelMostDeviceResponseData(const char* szAppPath, int iDeviceType,
                                                   const char* szProfileName, const char* szIP, int iTcpPort,
                                                   int iDeviceAddr, const char* szCmdName, char* pValue);

/* Ordinal 7. 0: channel found (a frame was sent, or none was due); -1: no
 * such channel, or the value was refused. */
ZEL_API int ZEL_CALL DLL_ZelMostDeviceSet(int iDeviceType, const char* szAppPath, const char* szProfileName,
                                          const char* szIP, int iTcpPort, int iDeviceAddr,
                                          const char* szSetSection, int iChannel, const char* szValue);

/* Ordinal 8. 0: poll done; -1: no such channel, or a device type other than 1 or 2. */
ZEL_API int ZEL_CALL DLL_ZelModbusDeviceRequestData(int iDeviceType, const char* szIP, int iTcpPort,
                                                    int iDeviceAddr);

/* Ordinal 9. 0: register bytes (type 1) or hexadecimal text (type 2) in pData; -1 otherwise. */
ZEL_API int ZEL_CALL DLL_ZelModbusDeviceResponseData(int iDeviceType, const char* szIP, int iTcpPort,
                                                     int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode,
                                                     void* pData);

/* Ordinal 10. 0: channel found (a frame was sent, or none was due); -1: no
 * such channel, or the value was refused. iReserved is not used. */
ZEL_API int ZEL_CALL DLL_ZelModbusDeviceSet(int iReserved, int iDeviceType, const char* szIP, int iTcpPort,
                                            int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode,
                                            const char* szValue);

/* Ordinal 11. The channel's connected flag, 1 or 0; 0: no such channel. */
ZEL_API int ZEL_CALL DLL_ZelGetSocketStatus(const char* szAppPath, int iDeviceType, const char* szProfileName,
                                            const char* szIP, int iTcpPort);

/* One diagnostic line: module (e.g. ".\\Zelvane.cpp"), line number,
 * category ("root") and text. Called on host threads and on the receive
 * threads, possibly at the same time. */
typedef void(ZEL_CALL* ZelLogHandler)(void* context, const char* module, int line, const char* category,
                                      const char* text);

/* Ordinal 12. Sends the log lines to handler, with context; a null handler
 * restores the default sink. Once it returns, the previous handler is not
 * called again. Returns 1. */
ZEL_API int ZEL_CALL DLL_ZelSetLogHandler(ZelLogHandler handler, void* context);

#ifdef __cplusplus
}
#endif

#endif /* ZELVANE_H */
