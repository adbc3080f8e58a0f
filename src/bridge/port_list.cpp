/*
 * Turns the system's port records into the serial_list answer. USB records become entries whose
 * label holds the product name and ids, and records of other kinds are dropped. An enumeration
 * error is passed back as text.
 */
#include "bridge/port_list.h"

#include <cstdio>

namespace morvex::bridge {

std::optional<PortEntry> make_port_entry(PortRecord record) {
  if (record.kind != PortKind::usb) return std::nullopt;
  char ids[16];
  // The format writes 12 characters plus the terminator, which fits in ids; vendor 0x1234 and
  // product 0xabcd give " (1234:abcd)".
  std::snprintf(ids, sizeof ids, " (%04x:%04x)", record.vendor_id, record.product_id);
  return PortEntry{
      .path = std::move(record.name),
      .label = record.product.value_or("USB Serial") + ids,
      .ch340 = record.vendor_id == kCh340VendorId,
  };
}

void write_port_entry(const PortEntry& entry, shell::AnswerJson& answer) {
  answer.push_back({{"path", entry.path}, {"label", entry.label}, {"ch340", entry.ch340}});
}

std::variant<shell::AnswerJson, std::string> serial_list(const PortSource& source) {
  PortEnumeration enumeration = source();
  if (auto* error = std::get_if<std::string>(&enumeration)) return *error;
  shell::AnswerJson answer = shell::AnswerJson::array();
  for (PortRecord& record : std::get<std::vector<PortRecord>>(enumeration)) {
    if (auto entry = make_port_entry(std::move(record))) write_port_entry(*entry, answer);
  }
  return answer;
}

}  // namespace morvex::bridge
