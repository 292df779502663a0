/*
 * Builds the list of COM ports from two sources. The SERIALCOMM registry key decides which ports
 * are listed; the Ports class devices only add facts about them. PortsClassDevices collects those
 * facts in a map keyed by upper-case COM name, and GatherWindowsPorts looks up each port there and
 * passes a match to DescribeFromPortsClass. A port without a match is still listed, with its
 * device name and location alone.
 */
#include "host/windows/windows_ports.h"

#include <windows.h>
// setupapi.h needs windows.h before it.
#include <setupapi.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/windows/wide_text.h"
#include "host/windows/windows_errors.h"

namespace ospush7 {
namespace {

// The device setup class "Ports (COM & LPT)".
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// The four hex digits after "VID_" or "PID_" in a hardware id ("USB\VID_0403&PID_6001").
std::string IdAfter(std::string_view hardware_id, std::string_view tag) {
  // The search is case-sensitive, so the caller passes the id in upper case. The result is in
  // lower case: "VID_1A2B" gives "1a2b". An id that ends before four characters follow the tag
  // gives an empty string.
  const std::size_t at = hardware_id.find(tag);
  if (at == std::string_view::npos || at + tag.size() + 4 > hardware_id.size()) return {};
  std::string id(hardware_id.substr(at + tag.size(), 4));
  std::transform(id.begin(), id.end(), id.begin(), [](char c) {
    return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return id;
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return text;
}

// Registry sizes are in bytes, and a stored string may or may not include its terminator. "COM7"
// stored with one takes 10 bytes: 6 characters are allocated, 5 kept, and the trailing null is
// dropped to leave 4.
std::optional<std::wstring> StringValue(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(std::min<std::size_t>(value.size(), size / sizeof(wchar_t)));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

// The buffer starts zeroed and its last character is withheld from the call, so the text is
// terminated whatever the registry holds. A property that is absent or does not fit gives an empty
// string.
std::string Property(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t buffer[512] = {};
  DWORD type = 0;
  // A multi-string (the hardware ids) gives its first string, the most precise one.
  if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type,
                                         reinterpret_cast<BYTE*>(buffer), sizeof buffer - 2,
                                         nullptr)) {
    return {};
  }
  return BytesFromWide(buffer);
}

// The Ports class devices present, by their COM name (upper case).
std::map<std::string, PortsClassFacts> PortsClassDevices() {
  std::map<std::string, PortsClassFacts> found;
  const HDEVINFO devices = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return found;
  SP_DEVINFO_DATA device{};
  // SetupAPI checks cbSize and refuses the structure if it is not set.
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
    const HKEY key =
        SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    const std::optional<std::wstring> port_name = StringValue(key, L"PortName");
    RegCloseKey(key);
    if (!port_name) continue;
    // Upper case on both sides of the lookup lets "com7" and "COM7" meet. If two devices claim the
    // same name, the later one replaces the earlier.
    found[Upper(BytesFromWide(*port_name))] = {
        .friendly_name = Property(devices, device, SPDRP_FRIENDLYNAME),
        .manufacturer = Property(devices, device, SPDRP_MFG),
        .hardware_id = Property(devices, device, SPDRP_HARDWAREID),
        .service = Property(devices, device, SPDRP_SERVICE),
    };
  }
  SetupDiDestroyDeviceInfoList(devices);
  return found;
}

// The number of "COM7", for the order of the list; names of another form go last.
unsigned long ComNumber(std::string_view name) {
  // Comparing numbers puts COM10 after COM9, where text order would put it first. "COM" alone and
  // "COM7A" both get the largest value.
  if (!name.starts_with("COM") || name.size() == 3) return ~0UL;
  unsigned long number = 0;
  for (const char c : name.substr(3)) {
    if (c < '0' || c > '9') return ~0UL;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  return number;
}

}  // namespace

void DescribeFromPortsClass(PortRecord& port, const PortsClassFacts& facts) {
  port.name = facts.friendly_name;
  port.driver = facts.service;
  const std::string hardware_id = Upper(facts.hardware_id);
  const std::string vendor = IdAfter(hardware_id, "VID_");
  const std::string product = IdAfter(hardware_id, "PID_");
  // The vendor id is tested as well as the prefix because an adapter's own bus driver can give an
  // id such as "FTDIBUS\COMPORT&VID_0403&PID_6001", which does not start with "USB\". If neither
  // branch applies, the kind stays as the record had it.
  if (!vendor.empty() || hardware_id.starts_with("USB\\")) {
    port.kind = Upper(facts.service) == "USBSER" ? PortKind::kUsbModem : PortKind::kUsbAdapter;
    port.usb =
        UsbFacts{.vendor_id = vendor, .product_id = product, .manufacturer = facts.manufacturer};
  } else if (hardware_id.find("PNP0501") != std::string::npos) {
    port.kind = PortKind::kUart;
  }
}

PortList GatherWindowsPorts() {
  PortList list;
  HKEY key = nullptr;
  const LONG opened =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key);
  if (opened == ERROR_FILE_NOT_FOUND) return list;  // no COM port at all
  if (opened != ERROR_SUCCESS) {
    list.trouble = "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM cannot be read: " +
                   SystemMessage(static_cast<DWORD>(opened));
    return list;
  }
  const std::map<std::string, PortsClassFacts> devices = PortsClassDevices();
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    // RegEnumValueW overwrites both lengths with what it returned, so they are set anew for each
    // value. The data size leaves out one character, which keeps room for the terminator written
    // below.
    DWORD name_length = static_cast<DWORD>(std::size(name));
    wchar_t data[256];
    DWORD data_size = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG got = RegEnumValueW(key, index, name, &name_length, nullptr, &type,
                                   reinterpret_cast<BYTE*>(data), &data_size);
    if (got == ERROR_NO_MORE_ITEMS) break;
    // A value that is not a string, or does not fit, is skipped without ending the list.
    if (got != ERROR_SUCCESS || type != REG_SZ) continue;
    data[data_size / sizeof(wchar_t)] = L'\0';
    PortRecord port;
    port.device = BytesFromWide(data);
    port.location = BytesFromWide(std::wstring_view(name, name_length));
    if (const auto facts = devices.find(Upper(port.device)); facts != devices.end()) {
      DescribeFromPortsClass(port, facts->second);
    }
    list.ports.push_back(std::move(port));
  }
  RegCloseKey(key);
  // The sort is stable, so names without a COM number keep their registry order at the end.
  std::stable_sort(list.ports.begin(), list.ports.end(), [](const auto& a, const auto& b) {
    return ComNumber(a.device) < ComNumber(b.device);
  });
  return list;
}

}  // namespace ospush7
