#pragma once
// The system's serial ports as udev knows them: every "tty" device, with the
// USB device above it, when there is one.

#include <optional>
#include <string>

#include "bridge/port_list.h"

namespace morvex::bridge {

PortEnumeration enumerate_udev_ports();

// A device's product text as the label shows it: the part after the last
// semicolon where the name holds one. No name stays no name.
std::optional<std::string> product_text(const char* name);

}  // namespace morvex::bridge
