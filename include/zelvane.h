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
 * profile name picks the protocol), 4 Modbus TCP (MBAP framing to a Modbus
 * TCP gateway or device; the device address is the unit identifier). The
 * Modbus device types (1, 2, 4) name their channel without the profile
 * name. Profiles are read from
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
 * A device type other than 1 to 4, a port outside 1 to 65535, or a null or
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

/* Ordinal 8. 0: poll done; -1: no such channel, or a device type other than 1, 2 or 4. */
ZEL_API int ZEL_CALL DLL_ZelModbusDeviceRequestData(int iDeviceType, const char* szIP, int iTcpPort,
                                                    int iDeviceAddr);

/* Ordinal 9. 0: register bytes (types 1 and 4) or hexadecimal text (type 2) in pData; -1 otherwise. */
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

/*
 * The checked interface (ordinals 13 on). Each call returns a count or
 * ZEL_OK on success and one of the negative codes below otherwise; a failed
 * call leaves its reason for DLL_ZelGetLastErrorText on the calling thread.
 * Values are handed out only when the latest poll of their request at that
 * address was answered with a valid reply no older than the maximum age.
 */
#define ZEL_OK 0
#define ZEL_E_ARGUMENT (-1)   /* an argument out of range, or a null pointer */
#define ZEL_E_NO_CHANNEL (-2) /* no channel open under that key */
#define ZEL_E_NOT_POLLED (-3) /* no request of the profile covers it */
#define ZEL_E_NO_ANSWER (-4)  /* the latest poll of it got no valid answer */
#define ZEL_E_STALE (-5)      /* its answer is older than the maximum age */
#define ZEL_E_EXCEPTION (-6)  /* the device answered with an error */
#define ZEL_E_CHECKSUM (-7)   /* the reply filed fails its checksum */
#define ZEL_E_BUFFER (-8)     /* the buffer is too small; nothing written */
#define ZEL_E_REFUSED (-9)    /* a value the frame cannot carry */
#define ZEL_E_LINK (-10)      /* the link is down */
#define ZEL_E_TIMEOUT (-11)   /* the connect timed out */

/* Options of DLL_ZelSetOption, for every channel of the process. */
#define ZEL_OPT_REPLY_WAIT_MS 1      /* 100 to 60000, default 2000: the wait for each answer */
#define ZEL_OPT_CONNECT_TIMEOUT_MS 2 /* 0 (default): a connect blocks as the system's does; 100 to
                                        600000: DLL_ZelInit and DLL_ZelReConnection give up after it */
#define ZEL_OPT_MAX_AGE_MS 3         /* 1 to 86400000, default 120000 */

/* Ordinal 13. The library's version: major * 10000 + minor * 100 + patch. */
ZEL_API int ZEL_CALL DLL_ZelGetVersion(void);

/* Ordinal 14. A short English text for a result code; never null. */
ZEL_API const char* ZEL_CALL DLL_ZelErrorText(int iCode);

/* Ordinal 15. Sets one option (ZEL_OPT_*); ZEL_OK, or ZEL_E_ARGUMENT for an
 * unknown option or a value outside its range (the option is unchanged). */
ZEL_API int ZEL_CALL DLL_ZelSetOption(int iOption, int iValue);

/* Ordinal 16. Reads iCount registers from iFirstRegister on (register
 * numbers as the profile's startaddr counts them) of device iDeviceAddr on
 * a Modbus channel (type 1, 2 or 4), from the highest-numbered request with
 * function code iFuncCode whose block covers them all. pValues gets one
 * value per register: fc 3 and 4 the 16-bit word, fc 1 and 2 0 or 1.
 * *pdwAgeMs (may be null) gets the answer's age. Returns iCount. */
ZEL_API int ZEL_CALL DLL_ZelModbusReadRegisters(int iDeviceType, const char* szIP, int iTcpPort, int iDeviceAddr,
                                                int iFuncCode, int iFirstRegister, int iCount,
                                                unsigned short* pValues, unsigned int* pdwAgeMs);

/* Ordinal 17. Writes to device iDeviceAddr (1 to 247) on a Modbus channel
 * (type 1, 2 or 4) and waits for its answer: fc 5 one coil (pValues[0] 0 or
 * 1), fc 6 one register (iCount 1), fc 15 iCount coils (1 to 1968, each 0 or
 * 1), fc 16 iCount registers (1 to 123), from iFirstRegister on (the
 * device's own register numbers). ZEL_OK only when the device confirmed it
 * (the echo of 5 and 6, the first register and count of 15 and 16);
 * ZEL_E_EXCEPTION with the device's exception code in *piException;
 * ZEL_E_NO_ANSWER when no confirming answer came within the reply wait;
 * ZEL_E_REFUSED for a coil value other than 0 or 1. piException may be
 * null; it gets 0 unless the device answered with an exception. */
ZEL_API int ZEL_CALL DLL_ZelModbusWrite(int iDeviceType, const char* szIP, int iTcpPort, int iDeviceAddr,
                                        int iFuncCode, int iFirstRegister, int iCount,
                                        const unsigned short* pValues, int* piException);

/* Ordinal 18. Reads the value text of command szCmdName ("cmd-UA") of device
 * iDeviceAddr on a profile-device channel (type 3), decoded as
 * DLL_ZelMostDeviceResponseData decodes it, from the latest answer to the
 * request whose cmdlist names it. Writes at most iValueSize bytes, the NUL
 * included, and returns the text's length, or ZEL_E_BUFFER with nothing
 * written. *pdwAgeMs (may be null) gets the answer's age. ZEL_E_NOT_POLLED:
 * no request lists the command, or its characters are not in the answer;
 * ZEL_E_EXCEPTION: the answer's RTN is not 00; ZEL_E_CHECKSUM: its checksum
 * or LENGTH fails. A DCON module has no commands: szCmdName is not used and
 * the value is its four status characters. Other device types: ZEL_E_ARGUMENT. */
ZEL_API int ZEL_CALL DLL_ZelReadValue(const char* szAppPath, int iDeviceType, const char* szProfileName,
                                      const char* szIP, int iTcpPort, int iDeviceAddr, const char* szCmdName,
                                      char* szValue, int iValueSize, unsigned int* pdwAgeMs);

/* Ordinal 19. Sends the set DLL_ZelMostDeviceSet sends and waits for the
 * device's answer (the reply wait). ZEL_OK: acknowledged (YDT1363: RTN 00;
 * DCON: ">"), with 0 in *piReturnCode; ZEL_E_EXCEPTION: refused by the
 * device, *piReturnCode its code (YDT1363: the RTN; DCON: 1 for "?AA", an
 * invalid command, 2 for "!AA", a command ignored); ZEL_E_NO_ANSWER: no valid
 * answer came; ZEL_E_REFUSED: the value, channel or section cannot make a
 * frame, nothing sent; ZEL_E_LINK: the link is down, nothing sent.
 * piReturnCode may be null and is written only with ZEL_OK and
 * ZEL_E_EXCEPTION. Other device types: ZEL_E_ARGUMENT. */
ZEL_API int ZEL_CALL DLL_ZelSetValue(int iDeviceType, const char* szAppPath, const char* szProfileName,
                                     const char* szIP, int iTcpPort, int iDeviceAddr, const char* szSetSection,
                                     int iChannel, const char* szValue, int* piReturnCode);
/* What a channel has seen of one device, for DLL_ZelGetDeviceReport. The
 * host sets cbSize to sizeof(ZelDeviceReport); later versions only add
 * members at the end. Every member is 32 bits wide, 52 bytes in all on
 * every platform. A request is one request of the profile sent by a poll
 * (DLL_ZelModbusDeviceRequestData, DLL_ZelMostDeviceRequestData); a set is
 * none, but its valid answer moves dwSinceAnswerMs and its error reply
 * iLastCode and dwExceptions. Counts
 * run from DLL_ZelInit of the channel, across reconnections, and wrap at
 * 2^32. The last three are the channel's, whatever the device: such a
 * reply is not always known to be of one device. */
typedef struct ZelDeviceReport {
    unsigned int cbSize;
    unsigned int dwLatestSent;     /* requests sent by the latest poll of the device */
    unsigned int dwLatestAnswered; /* of those, answered with a valid reply */
    unsigned int dwSinceAnswerMs;  /* ms since the latest valid reply (a poll's or a set's, error
                                      replies included); ZEL_NEVER_ANSWERED for none */
    int iLastCode;                 /* the latest error the device replied with, -1 for none: the
                                      Modbus exception code, the YD/T RTN (not 0), DCON 1 for "?AA"
                                      and 2 for "!AA" */
    unsigned int dwPolls;          /* requests sent */
    unsigned int dwAnswers;        /* requests answered with a valid reply (an exception is one) */
    unsigned int dwTimeouts;       /* requests without a valid answer: the reply wait ran out, or
                                      what ended it failed its checksum or was dropped as late;
                                      dwPolls = dwAnswers + dwTimeouts once no request is under way */
    unsigned int dwChecksumErrors; /* replies of the device awaited whose checksum failed */
    unsigned int dwExceptions;     /* error replies of the device (the codes of iLastCode) */
    unsigned int dwLate;           /* the channel's: replies dropped because they came after their
                                      wait, or while a late reply could be taken for them */
    unsigned int dwCopies;         /* the channel's: a reply that came again */
    unsigned int dwOutOfStep;      /* the channel's: whole replies that no request awaited, neither
                                      late nor copies (another device's, another host's) */
} ZelDeviceReport;

#define ZEL_NEVER_ANSWERED 0xFFFFFFFFu

/* Ordinal 20. Fills *pReport with what the channel of the key (device type
 * 1, 2 or 4: the Modbus channel on szIP and iTcpPort, szProfileName not used and
 * may be null; 3: the channel of szProfileName) has seen of device
 * iDeviceAddr (0 to 255). Only the members known to this version that fit
 * in pReport->cbSize are written; bytes beyond them are left alone, and so
 * is cbSize. ZEL_OK; ZEL_E_BUFFER (nothing written) for a cbSize below this
 * first version's 52 bytes; ZEL_E_ARGUMENT; ZEL_E_NO_CHANNEL. */
ZEL_API int ZEL_CALL DLL_ZelGetDeviceReport(int iDeviceType, const char* szProfileName, const char* szIP,
                                            int iTcpPort, int iDeviceAddr, ZelDeviceReport* pReport);

/* Ordinal 21. Copies the reason of this thread's last failed call, with
 * its NUL, into szText (iSize bytes); returns its length, or ZEL_E_BUFFER
 * (nothing written) when it does not fit. Empty when no call failed. The
 * eleven exports above leave their reasons here too; a call that succeeds
 * leaves the text as it was, as GetLastError does. */
ZEL_API int ZEL_CALL DLL_ZelGetLastErrorText(char* szText, int iSize);

/* Ordinal 22. Checks the profile <szAppPath>/config/<szProfileName> as the
 * library reads it for device type iDeviceType (1 Modbus RTU, 2 Modbus
 * ASCII, 3 YD/T 1363.3 or DCON by the profile's protocol key or its name,
 * 4 Modbus TCP):
 * unknown sections and keys (with the nearest known name), values out of
 * range, Type names, cmdlist entries without their cmd- section or final
 * comma, request_count beyond the sections present, repeated sections and
 * keys (the first counts). Returns the number of problems (0: clean) and
 * writes one line per problem, "line 7: ..." and a line feed, then a NUL,
 * into szReport (iSize bytes). ZEL_E_BUFFER when the report does not fit
 * (nothing written; the reason text gives the size needed); ZEL_E_ARGUMENT
 * for a missing or unreadable file. */
ZEL_API int ZEL_CALL DLL_ZelCheckProfile(const char* szAppPath, const char* szProfileName, int iDeviceType,
                                         char* szReport, int iSize);

/* Ordinal 23. Device address iDeviceAddr on the channel to szIP:iTcpPort
 * polls by the requests of szProfileName (in szAppPath/config) from now on,
 * over the same connection: a meter and a controller on one line, a UPS and a
 * battery monitor behind one gateway port. Polls, read-outs and sets of that
 * address, legacy and checked, use that profile; what was filed for the
 * address is forgotten. Device types 1, 2 and 4: the Modbus channel of the type
 * (1 to 247); type 3: the YD/T 1363.3 channel on the IP and port whatever
 * profile it was opened with (1 to 100), found under either profile name
 * afterwards. The profile must be of the channel's protocol; the channel's
 * own profile name takes the address back to it. It holds across
 * DLL_ZelDisConnection and DLL_ZelReConnection (reread at each connect).
 * ZEL_OK; ZEL_E_NO_CHANNEL; ZEL_E_ARGUMENT for an address out of range, a
 * profile that cannot be read, one of another protocol, a DCON channel (its
 * polls have no requests), or a ninth profile of its addresses' own on one
 * channel. */
ZEL_API int ZEL_CALL DLL_ZelUseProfile(int iDeviceType, const char* szIP, int iTcpPort, int iDeviceAddr,
                                       const char* szAppPath, const char* szProfileName);

#ifdef __cplusplus
}
#endif

#endif /* ZELVANE_H */
