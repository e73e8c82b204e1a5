// The channel that a checked Modbus export names.
#pragma once

#include "api/TcpFactory.h"

namespace zel {

// The channel of a Modbus key (device type 1, 2 or 4), or null with the reason
// set and its code in iResult.
TcpFactory* ModbusChannel(int iDeviceType, const char* szIP, int iTcpPort, int& iResult);

}  // namespace zel
