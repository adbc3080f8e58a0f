#pragma once
// The system's serial ports as udev knows them: every "tty" device, with the
// USB device above it, when there is one.

#include <map>
#include <optional>
#include <string>

#include "bridge/port_list.h"

namespace morvex::bridge {

// What udev tells of one tty device.
struct TtyDevice {
  std::optional<std::string> devnode;
  // The attributes (idVendor, idProduct, product, ...) of the USB device
  // above the tty, when there is one.
  std::optional<std::map<std::string, std::string>> usb_attributes;
  // The bus above a tty that has no USB device above it.
  PortKind other_bus = PortKind::unknown;
};

// The port record of one tty device; a USB device whose ids do not read as
// four hexadecimal digits each is of unknown kind.
PortRecord port_record(const TtyDevice& device);

PortEnumeration enumerate_udev_ports();

// A device's product text as the label shows it: the part after the last
// semicolon where the name holds one. No name stays no name.
std::optional<std::string> product_text(const std::optional<std::string>& name);

}  // namespace morvex::bridge
