// The table of channels: up to kMaxChannels records, found by their key
// (device type, profile name, gateway IP text, port), and the opening and
// closing of a channel behind DLL_ZelInit and DLL_ZelUnInit. The exports
// call in here; the table takes no lock (the host's calling rules).
#pragma once

#include "api/TcpFactory.h"

namespace zel {

// Texts that fit their field, terminator included; null never fits.
bool TextFits(const char* sz, int nSize);
bool KeyFits(const char* szProfileName, const char* szIP);

// The slot of the channel with this key, or -1.
int FindTcpFactoryIndex(int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort);
// With -1 a new record in the lowest empty slot, or null when none is free.
TcpFactory* GetTcpFactory(int iTcpFactoryIndex);
// The record with this key, or null.
TcpFactory* FindChannel(int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort);

// 1 when the channel exists or was made and connected; 0 otherwise, with
// no slot kept, whatever failed (an allocation included).
int OpenChannel(const char* szAppPath, int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort);
// False when no channel has the key.
bool CloseChannel(int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort);

// The profile-device channel (type 3) on the gateway port that a device
// address of szProfileName belongs to: the one found under that name, else
// the lowest one open on the IP and port, whatever its profile; or null.
TcpFactory* FindProfileChannel(const char* szProfileName, const char* szIP, int iTcpPort);
// After a record's address profiles changed.
void RebuildChannelIndex();

// Records in the table.
int ChannelCount();

}  // namespace zel
