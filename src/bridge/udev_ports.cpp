#include "bridge/udev_ports.h"

#include <libudev.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

namespace morvex::bridge {
namespace {

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

std::optional<std::string> attribute(udev_device* device, const char* name) {
  const char* value = udev_device_get_sysattr_value(device, name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::uint16_t> hex_id(udev_device* device, const char* name) {
  const char* text = udev_device_get_sysattr_value(device, name);
  if (!text) return std::nullopt;
  std::uint16_t id = 0;
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, id, 16);
  if (ec != std::errc() || ptr != end || end - text != 4) return std::nullopt;
  return id;
}

PortRecord read_record(udev_device* tty) {
  PortRecord record;
  if (const char* node = udev_device_get_devnode(tty)) record.name = node;
  // The parent belongs to the tty device and is freed with it.
  if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device")) {
    auto vendor = hex_id(usb, "idVendor");
    auto product = hex_id(usb, "idProduct");
    if (vendor && product) {
      record.kind = PortKind::usb;
      record.vendor_id = *vendor;
      record.product_id = *product;
      record.product = product_text(udev_device_get_sysattr_value(usb, "product"));
      record.serial_number = attribute(usb, "serial");
      record.manufacturer = attribute(usb, "manufacturer");
    }
  } else if (udev_device_get_parent_with_subsystem_devtype(tty, "pci", nullptr)) {
    record.kind = PortKind::pci;
  } else if (udev_device_get_parent_with_subsystem_devtype(tty, "bluetooth", nullptr)) {
    record.kind = PortKind::bluetooth;
  }
  return record;
}

std::string error_text(int code) { return std::strerror(code); }

}  // namespace

std::optional<std::string> product_text(const char* name) {
  if (!name) return std::nullopt;
  const char* semicolon = std::strrchr(name, ';');
  return std::string(semicolon ? semicolon + 1 : name);
}

PortEnumeration enumerate_udev_ports() {
  UdevPtr<udev> context(udev_new());
  if (!context) return error_text(errno ? errno : ENOMEM);
  UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
  if (!enumerate) return error_text(errno ? errno : ENOMEM);
  if (int rc = udev_enumerate_add_match_subsystem(enumerate.get(), "tty"); rc < 0) return error_text(-rc);
  if (int rc = udev_enumerate_scan_devices(enumerate.get()); rc < 0) return error_text(-rc);

  std::vector<PortRecord> records;
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    UdevPtr<udev_device> tty(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (tty) records.push_back(read_record(tty.get()));
  }
  return records;
}

}  // namespace morvex::bridge
