// Why a call of the eleven original exports failed, left in the calling
// thread's text for DLL_ZelGetLastErrorText. The exports' results and log
// lines stay exactly as they were; a call that succeeds leaves the text of
// the last failure, as GetLastError does.
#pragma once
#include <cstdint>

namespace zel {

// True when the application path fits its field; else false, with the reason.
bool AppPathHolds(const char* szAppPath);
// True when the key can name a channel; otherwise false, with the reason.
bool KeyHolds(int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort);
// The reason for a key that finds no channel: the argument that cannot be
// part of a key, or that no channel has it.
void NoChannel(int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort);
// The reason for a failed connect to the gateway, from the error value the
// open left; dwTimeoutMs is the connect time-out that applied (0: none).
void ConnectFailed(const char* szIP, int iTcpPort, uint32_t dwTimeoutMs, uint32_t dwError);

// A read-out found no value of szWhat. When the profile's requests are its
// source, a profile that cannot be read or has no requests is the reason;
// otherwise the value is missing for one of the reasons a read-out has.
void NoValue(const char* szAppPath, const char* szProfileName, bool bFromProfile, int iDeviceAddr,
             const char* szWhat);
// A set that could not be built: a profile that cannot be read or lacks the
// set section is the reason where the profile is its source (szSetSection
// non-null), else szWhat is refused.
void SetRefused(const char* szAppPath, const char* szProfileName, const char* szSetSection, int iDeviceAddr,
                const char* szWhat);
// A profile-device call whose profile selects no profile-device protocol,
// and a Modbus call on a channel of a type that has no registers.
void NoProfileProtocol(const char* szProfileName);
void NoModbus(int iDeviceType);

}  // namespace zel
