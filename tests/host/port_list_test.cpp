// serial_list: which ports are listed, in which order, with which labels, and
// the JSON the page receives.

#include <gtest/gtest.h>

#include <regex>

#include "bridge/commands.h"
#include "bridge/udev_ports.h"

namespace morvex::bridge {
namespace {

// Answers keep their key order, so comparisons below also check it.
using json = morvex::shell::AnswerJson;

PortRecord usb(std::string name, std::uint16_t vid, std::uint16_t pid, std::optional<std::string> product) {
  return {.name = std::move(name),
          .kind = PortKind::usb,
          .vendor_id = vid,
          .product_id = pid,
          .product = std::move(product),
          .serial_number = "A1",
          .manufacturer = "maker"};
}

PortRecord other(std::string name, PortKind kind) { return {.name = std::move(name), .kind = kind}; }

// Swaps in a fixed enumeration; the "path" argument is not used by serial_list. A refusal would
// make std::get throw and fail the test.
json list_with(const std::vector<PortRecord>& records) {
  BridgeOptions options = default_bridge_options();
  options.list_ports = [records] { return PortEnumeration(records); };
  auto handler = make_command_handler(make_port(), nullptr, options);
  auto result = handler("serial_list", json::parse(R"({"path":"ignored"})"));
  return std::get<json>(result.value());
}

struct EntryCase {
  PortRecord record;
  std::optional<PortEntry> entry;
};

class PortEntries : public ::testing::TestWithParam<EntryCase> {};

// Per the table, a label is the product and " (vid:pid)" in four lowercase hex digits each; a
// missing product reads "USB Serial", an empty one stays empty. ch340 follows the vendor id 1a86
// alone, so 1a86 as a product id gives false. Non-USB kinds give no entry, while an empty name
// still gives one.
TEST_P(PortEntries, FollowTheLabelAndCh340Rules) {
  const EntryCase& c = GetParam();
  auto entry = make_port_entry(c.record);
  ASSERT_EQ(entry.has_value(), c.entry.has_value());
  if (!entry) return;
  EXPECT_EQ(entry->path, c.entry->path);
  EXPECT_EQ(entry->label, c.entry->label);
  EXPECT_EQ(entry->ch340, c.entry->ch340);
}

// One case a line.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, PortEntries,
    ::testing::Values(
        EntryCase{usb("/dev/ttyUSB0", 0x1A86, 0x7523, "USB Serial Port"), PortEntry{"/dev/ttyUSB0", "USB Serial Port (1a86:7523)", true}},
        EntryCase{usb("/dev/ttyUSB1", 0x1A86, 0x0001, std::nullopt), PortEntry{"/dev/ttyUSB1", "USB Serial (1a86:0001)", true}},
        EntryCase{usb("/dev/ttyACM0", 0x0403, 0x1A86, ""), PortEntry{"/dev/ttyACM0", " (0403:1a86)", false}},
        EntryCase{usb("", 0x00AB, 0x000C, "x"), PortEntry{"", "x (00ab:000c)", false}},
        EntryCase{other("/dev/ttyS0", PortKind::pci), std::nullopt},
        EntryCase{other("/dev/rfcomm0", PortKind::bluetooth), std::nullopt},
        EntryCase{other("/dev/ttyS4", PortKind::unknown), std::nullopt}));
// clang-format on

TEST(SerialList, KeepsTheSystemsOrderAndEscapesLabels) {
  // The PCI port drops out and the rest stay in the given order, not sorted by path.
  json answer = list_with({
      other("/dev/ttyS0", PortKind::pci),
      usb("/dev/ttyUSB3", 0x1A86, 0x7523, "CH340 \"serial\" \\ 직렬"),
      usb("/dev/ttyACM0", 0x2341, 0x0043, std::nullopt),
      usb("/dev/ttyUSB1", 0x1A86, 0x5523, "second"),
  });
  const json expected = json::parse(R"J([
    {"path":"/dev/ttyUSB3","label":"CH340 \"serial\" \\ 직렬 (1a86:7523)","ch340":true},
    {"path":"/dev/ttyACM0","label":"USB Serial (2341:0043)","ch340":false},
    {"path":"/dev/ttyUSB1","label":"second (1a86:5523)","ch340":true}])J");
  EXPECT_EQ(answer, expected);
  // The dumped text escapes the quote and backslash but keeps the Hangul as UTF-8.
  EXPECT_EQ(answer[0]["label"].dump(), "\"CH340 \\\"serial\\\" \\\\ 직렬 (1a86:7523)\"");
}

TEST(SerialList, NoUsbPortIsAnEmptyListNotARefusal) {
  // Nothing to list is an empty array, whether the system has no ports or only non-USB ones.
  EXPECT_EQ(list_with({}), json::array());
  EXPECT_EQ(list_with({other("/dev/ttyS0", PortKind::pci)}), json::array());
}

TEST(SerialList, AFailedEnumerationRefusesWithItsTextUnchanged) {
  BridgeOptions options = default_bridge_options();
  // The enumeration's error text becomes the refusal text, unchanged.
  options.list_ports = [] { return PortEnumeration(std::string("Unable to enumerate: 권한 없음")); };
  auto handler = make_command_handler(make_port(), nullptr, options);
  auto result = handler("serial_list", json::object());
  EXPECT_EQ(std::get<shell::Refusal>(result.value()).text, "Unable to enumerate: 권한 없음");
}

TEST(ProductText, KeepsThePartAfterTheLastSemicolonAndAnEmptyName) {
  // Only the part after the last semicolon is kept, so a trailing semicolon leaves an empty name,
  // and no product stays none.
  EXPECT_EQ(product_text(std::nullopt), std::nullopt);
  EXPECT_EQ(product_text(""), "");
  EXPECT_EQ(product_text("USB2.0-Serial"), "USB2.0-Serial");
  EXPECT_EQ(product_text("maker;family;CH340 Port"), "CH340 Port");
  EXPECT_EQ(product_text("trailing;"), "");
}

// Devices as udev reports them, through to the entries the page receives.
TEST(UdevDevices, BecomeEntriesOnlyWhenTheyAreUsbWithReadableIds) {
  using Attributes = std::map<std::string, std::string>;
  // Rows without attributes, a three-digit vendor id "1a8", and a missing idProduct give no entry.
  // Uppercase "1A86" still comes out lowercase and as ch340, and a device with no node gets an
  // empty path.
  const std::vector<TtyDevice> devices = {
      {"/dev/ttyS0", std::nullopt, PortKind::pci},
      {"/dev/ttyUSB0", Attributes{{"idVendor", "1a86"}, {"idProduct", "7523"}, {"product", "USB Serial"}}},
      {"/dev/ttyACM0", Attributes{{"idVendor", "2341"}, {"idProduct", "0043"}}},
      {"/dev/ttyUSB1",
       Attributes{{"idVendor", "1A86"}, {"idProduct", "55d4"}, {"product", "vendor;USB Single Serial"}}},
      {std::nullopt, Attributes{{"idVendor", "0403"}, {"idProduct", "6001"}, {"product", ""}}},
      {"/dev/ttyUSB2", Attributes{{"idVendor", "1a8"}, {"idProduct", "7523"}}},
      {"/dev/ttyUSB3", Attributes{{"idVendor", "1a86"}}},
      {"/dev/rfcomm0", std::nullopt, PortKind::bluetooth},
      {"/dev/tty1", std::nullopt},
  };
  std::vector<PortRecord> records;
  for (const TtyDevice& device : devices) records.push_back(port_record(device));
  EXPECT_EQ(list_with(records), json::parse(R"J([
    {"path":"/dev/ttyUSB0","label":"USB Serial (1a86:7523)","ch340":true},
    {"path":"/dev/ttyACM0","label":"USB Serial (2341:0043)","ch340":false},
    {"path":"/dev/ttyUSB1","label":"USB Single Serial (1a86:55d4)","ch340":true},
    {"path":"","label":" (0403:6001)","ch340":false}])J"));
}

// Runs against this machine's udev, so it passes with any number of ports, zero included; it
// checks only the shape of each entry.
TEST(UdevListing, ListsThisMachinesUsbSerialPortsWellFormed) {
  auto listed = serial_list(enumerate_udev_ports);
  ASSERT_TRUE(std::holds_alternative<json>(listed)) << std::get<std::string>(listed);
  const json& answer = std::get<json>(listed);
  ASSERT_TRUE(answer.is_array());
  const std::regex label(R"(.* \(([0-9a-f]{4}):[0-9a-f]{4}\)$)");
  for (const json& entry : answer) {
    std::smatch ids;
    const std::string text = entry.at("label").get<std::string>();
    ASSERT_TRUE(std::regex_match(text, ids, label)) << text;
    // ids[1] is the vendor part of the label, which must agree with the ch340 flag.
    EXPECT_EQ(entry.at("ch340").get<bool>(), ids[1] == "1a86") << text;
    // rfind from position 0 is a starts-with test for "/dev/".
    EXPECT_EQ(entry.at("path").get<std::string>().rfind("/dev/", 0), 0u) << entry.dump();
  }
  std::cout << "this machine lists " << answer.size() << " USB serial port(s): " << answer.dump() << '\n';
}

}  // namespace
}  // namespace morvex::bridge
