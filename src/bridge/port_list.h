#pragma once
// serial_list: the USB serial ports that the system reports, in its order,
// each with its name, a label and whether it is a CH340 bridge.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command.h"

namespace morvex::bridge {

inline constexpr std::uint16_t kCh340VendorId = 0x1A86;

enum class PortKind { usb, pci, bluetooth, unknown };

// One port as the system's enumeration reports it.
struct PortRecord {
  std::string name;
  PortKind kind = PortKind::unknown;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::optional<std::string> product;  // absent and empty are different
  std::optional<std::string> serial_number;
  std::optional<std::string> manufacturer;
};

struct PortEntry {
  std::string path;
  std::string label;
  bool ch340 = false;
};

// The records in the system's order, or the enumeration's error text.
using PortEnumeration = std::variant<std::vector<PortRecord>, std::string>;
using PortSource = std::function<PortEnumeration()>;

// The entry of a USB port; no entry for any other kind.
std::optional<PortEntry> make_port_entry(PortRecord record);

// Appends the entry to the answer array as {"path", "label", "ch340"}.
void write_port_entry(const PortEntry& entry, shell::AnswerJson& answer);

// The answer array, or the enumeration's error text unchanged.
std::variant<shell::AnswerJson, std::string> serial_list(const PortSource& source);

}  // namespace morvex::bridge
