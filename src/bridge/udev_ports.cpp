/*
 * Lists every device of udev's "tty" subsystem and turns each into a PortRecord in two steps.
 * read_tty copies a device's node and either the attributes of its USB parent or the kind of its
 * PCI or Bluetooth parent into a TtyDevice, and port_record derives the record from that alone.
 * Every libudev object is held by a UdevPtr and unreferenced on scope exit. Any failure before the
 * scan returns the system's message text instead of a list.
 */
#include "bridge/udev_ports.h"

#include <libudev.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

namespace morvex::bridge {
namespace {

// One deleter overloaded per libudev type, so that UdevPtr<T> picks the matching unref for each of
// the three.
struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

using Attributes = std::map<std::string, std::string>;

std::optional<std::string> lookup(const Attributes& attributes, const char* name) {
  auto it = attributes.find(name);
  if (it == attributes.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint16_t> hex_id(const Attributes& attributes, const char* name) {
  auto text = lookup(attributes, name);
  // Exactly four characters are required: "0403" gives 0x0403, while "403" is refused here and
  // "0x12" stops parsing at the 'x' and fails the end check below.
  if (!text || text->size() != 4) return std::nullopt;
  std::uint16_t id = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), id, 16);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return id;
}

Attributes usb_attributes(udev_device* usb) {
  Attributes attributes;
  // An attribute that udev does not report is left out of the map, so lookup later yields nothing
  // for it.
  for (const char* name : {"idVendor", "idProduct", "product", "serial", "manufacturer"}) {
    if (const char* value = udev_device_get_sysattr_value(usb, name)) attributes.emplace(name, value);
  }
  return attributes;
}

// The parents belong to the tty device and are freed with it.
TtyDevice read_tty(udev_device* tty) {
  TtyDevice device;
  if (const char* node = udev_device_get_devnode(tty)) device.devnode = node;
  // USB is tried first because a USB adapter usually also has a PCI host controller higher up its
  // chain; checking PCI first would misfile it.
  if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device")) {
    device.usb_attributes = usb_attributes(usb);
  } else if (udev_device_get_parent_with_subsystem_devtype(tty, "pci", nullptr)) {
    device.other_bus = PortKind::pci;
  } else if (udev_device_get_parent_with_subsystem_devtype(tty, "bluetooth", nullptr)) {
    device.other_bus = PortKind::bluetooth;
  }
  return device;
}

std::string error_text(int code) { return std::strerror(code); }

}  // namespace

std::optional<std::string> product_text(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  // Everything after the last semicolon is kept: "A;B;C" gives "C", "Foo;" gives an empty string,
  // and "Foo" stays "Foo".
  const auto semicolon = name->rfind(';');
  return semicolon == std::string::npos ? *name : name->substr(semicolon + 1);
}

PortRecord port_record(const TtyDevice& device) {
  PortRecord record;
  record.name = device.devnode.value_or("");
  record.kind = device.other_bus;
  if (!device.usb_attributes) return record;
  const Attributes& usb = *device.usb_attributes;
  auto vendor = hex_id(usb, "idVendor");
  auto product = hex_id(usb, "idProduct");
  // A USB parent with a missing or malformed id makes the whole record unknown, and the remaining
  // USB fields stay empty.
  if (!vendor || !product) {
    record.kind = PortKind::unknown;
    return record;
  }
  record.kind = PortKind::usb;
  record.vendor_id = *vendor;
  record.product_id = *product;
  record.product = product_text(lookup(usb, "product"));
  record.serial_number = lookup(usb, "serial");
  record.manufacturer = lookup(usb, "manufacturer");
  return record;
}

PortEnumeration enumerate_udev_ports() {
  UdevPtr<udev> context(udev_new());
  // The error number is ENOMEM whenever errno reads zero, so the caller always gets some message.
  if (!context) return error_text(errno ? errno : ENOMEM);
  UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
  if (!enumerate) return error_text(errno ? errno : ENOMEM);
  // libudev reports failures as negated error numbers, hence -rc.
  if (int rc = udev_enumerate_add_match_subsystem(enumerate.get(), "tty"); rc < 0) return error_text(-rc);
  if (int rc = udev_enumerate_scan_devices(enumerate.get()); rc < 0) return error_text(-rc);

  std::vector<PortRecord> records;
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    // A listed device that cannot be opened from its syspath is skipped rather than failing the
    // whole scan.
    UdevPtr<udev_device> tty(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (tty) records.push_back(port_record(read_tty(tty.get())));
  }
  return records;
}

}  // namespace morvex::bridge
