/*
 * Builds the port list by reading sysfs, the device directory and the process tree, without
 * opening a port. GatherLinuxPorts walks the tty names in natural order and follows each one's
 * device link to the driver and to a USB device above it. The helpers turn what cannot be read
 * into an empty string, an empty list or no value, so one missing attribute does not end the
 * listing. The device node is looked at last, for access, stable name and holder.
 */
#include "host/linux/linux_port_list.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "host/linux/device_access.h"
#include "host/linux/port_holder.h"

namespace ospush7 {
namespace {

// A USB tty sits at most this many directories below its USB device (ttyUSB0 -> port ->
// interface -> device).
constexpr int kMostLevelsToUsbDevice = 4;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// The names in a directory, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> Entries(const std::string& path, int* error = nullptr) {
  std::vector<std::string> names;
  const Dir dir(opendir(path.c_str()));
  if (!dir) {
    // Written only on failure, so the caller must set it to 0 beforehand.
    if (error) *error = errno;
    return names;
  }
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

// A sysfs attribute's first line; nothing when it is not there.
std::optional<std::string> Attribute(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  // A file without a single character also gives nothing, while one that holds just a newline
  // gives an empty string.
  if (!file || !std::getline(file, line)) return std::nullopt;
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

// The path with all links resolved, or empty on failure. Parent() only cuts text, so climbing the
// device tree works only on such a path.
std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// The last component of a link's target: "../../bus/platform/drivers/serial8250" gives
// "serial8250". Empty when the path is not a link or cannot be read.
std::string LinkName(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  // readlink() writes no terminating 0, so the length must come from its result.
  const std::string_view text(target, static_cast<std::size_t>(n));
  const std::size_t slash = text.rfind('/');
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

// ttyS2 before ttyS10: the name's letters, then its number.
bool NaturalLess(const std::string& a, const std::string& b) {
  const auto split = [](const std::string& name) {
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
    const std::string number = name.substr(digits);
    // "ttyS10" becomes ("ttyS", 10) and compares by number after "ttyS2". A name without digits
    // gets -1 and so comes before the same letters with 0.
    return std::pair(name.substr(0, digits),
                     number.empty() ? -1L : std::strtol(number.c_str(), nullptr, 10));
  };
  return split(a) < split(b);
}

// The serial core's port types (include/uapi/linux/serial_core.h) an operator may meet.
std::string UartType(long type) {
  static constexpr std::array<const char*, 15> kNames = {
      "",      "8250",     "16450",  "16550", "16550A", "Cirrus", "16650",   "16650V2",
      "16750", "Startech", "16C950", "16654", "16850",  "RSA",    "NS16550A"};
  // Type 4 gives "16550A"; 0 and numbers past the table, such as 15, are shown as "type 15".
  if (type > 0 && type < static_cast<long>(kNames.size()))
    return kNames[static_cast<std::size_t>(type)];
  return "type " + std::to_string(type);
}

// "io 0x3F8, irq 4" from the serial core's attributes.
std::string UartLocation(const std::string& tty) {
  std::string location;
  const std::optional<std::string> port = Attribute(tty + "/port");
  const std::optional<std::string> iomem = Attribute(tty + "/iomem_base");
  // An address of zero, such as "0x0", counts as absent. With port 0x0, iomem_base 0xFE001000 and
  // irq 0 the result is "memory 0xFE001000".
  if (port && std::strtoul(port->c_str(), nullptr, 16) != 0) {
    location = "io " + *port;
  } else if (iomem && std::strtoul(iomem->c_str(), nullptr, 16) != 0) {
    location = "memory " + *iomem;
  }
  if (const std::optional<std::string> irq = Attribute(tty + "/irq"); irq && *irq != "0") {
    location += (location.empty() ? "irq " : ", irq ") + *irq;
  }
  return location;
}

std::string Parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The device that does the work: above the serial core's own port and controller devices (the
// "serial-base" bus of newer kernels, whose drivers are called "port" and "ctrl").
std::string HardwareOf(std::string device) {
  // At most two steps, one for the port device and one for its controller. Where the subsystem is
  // another one, the device comes back unchanged.
  for (int level = 0; level < 2 && LinkName(device + "/subsystem") == "serial-base"; ++level) {
    device = Parent(device);
  }
  return device;
}

// The USB device above a tty's device, if any: the first directory upwards with an idVendor.
std::optional<UsbFacts> UsbAbove(std::string device) {
  // Level 0 is the device itself, so up to five directories are tried. Parent() yields an empty
  // string at the top, which ends the climb early.
  for (int level = 0; level <= kMostLevelsToUsbDevice && !device.empty(); ++level) {
    if (const std::optional<std::string> vendor = Attribute(device + "/idVendor")) {
      UsbFacts usb;
      usb.vendor_id = *vendor;
      usb.product_id = Attribute(device + "/idProduct").value_or("");
      usb.manufacturer = Attribute(device + "/manufacturer").value_or("");
      usb.product = Attribute(device + "/product").value_or("");
      usb.serial = Attribute(device + "/serial").value_or("");
      return usb;
    }
    device = Parent(device);
  }
  return std::nullopt;
}

// The /dev/serial/by-id/ names and the nodes they stand for.
struct StableName {
  std::string name;
  dev_t device;
  ino_t inode;
};

std::vector<StableName> StableNames(const std::string& dev_root) {
  const std::string dir = dev_root + "/serial/by-id";
  std::vector<std::string> names = Entries(dir);
  // Several links may stand for one node, and GatherLinuxPorts takes the first match; sorting
  // makes that choice the same on each run.
  std::sort(names.begin(), names.end());
  std::vector<StableName> found;
  for (const std::string& name : names) {
    struct stat info {};
    std::string path = dir;
    path += "/";
    path += name;
    // stat() follows the link, so the numbers kept are those of the node itself. A dangling link
    // is left out.
    if (stat(path.c_str(), &info) == 0) {
      found.push_back({"/dev/serial/by-id/" + name, info.st_dev, info.st_ino});
    }
  }
  return found;
}

}  // namespace

PortList GatherLinuxPorts(const LinuxPortRoots& roots) {
  PortList list;
  const std::string class_dir = roots.sys + "/class/tty";
  int error = 0;
  std::vector<std::string> names = Entries(class_dir, &error);
  if (error != 0)
    list.trouble = std::string("/sys/class/tty cannot be read: ") + std::strerror(error);
  std::sort(names.begin(), names.end(), NaturalLess);
  const std::vector<StableName> stable_names = StableNames(roots.dev);

  for (const std::string& name : names) {
    std::string tty = class_dir;
    tty += "/";
    tty += name;
    const std::string device_link = tty + "/device";
    struct stat link_info {};
    if (lstat(device_link.c_str(), &link_info) != 0) continue;  // a console, a pty: no hardware

    PortRecord port;
    port.device = "/dev/" + name;
    port.driver = LinkName(HardwareOf(Canonical(device_link)) + "/driver");
    const std::optional<std::string> type = Attribute(tty + "/type");
    // Type 0 is the serial core's mark for a port without a UART. A tty with no type attribute
    // goes on, as it may still be a USB port.
    if (type && std::strtol(type->c_str(), nullptr, 10) == 0) {
      list.without_uart.push_back(port.device);
      continue;
    }
    port.usb = UsbAbove(Canonical(device_link));
    if (port.usb) {
      // USB is tested before the type, so a USB port is not listed as a UART. Either the name or
      // the driver is enough to make it a modem.
      port.kind = name.starts_with("ttyACM") || port.driver == "cdc_acm" ? PortKind::kUsbModem
                                                                         : PortKind::kUsbAdapter;
    } else if (type) {
      port.kind = PortKind::kUart;
      port.kind_detail = UartType(std::strtol(type->c_str(), nullptr, 10));
      port.location = UartLocation(tty);
    }

    const std::string node = roots.dev + "/" + name;
    struct stat info {};
    // The port stays in the list without its node, but then has no stable name and no holder is
    // looked for.
    if (stat(node.c_str(), &info) != 0) {
      port.access.may_open = false;
      port.access.advice = "there is no " + port.device + " (" + std::strerror(errno) + ")";
    } else {
      port.access = DeviceAccess(node, info);
      for (const StableName& stable : stable_names) {
        // An inode number is unique only within one file system, so both numbers must match.
        if (stable.device == info.st_dev && stable.inode == info.st_ino) {
          port.stable_name = stable.name;
          break;
        }
      }
      port.holder = FindPortHolder(node, roots.proc);
    }
    list.ports.push_back(std::move(port));
  }
  return list;
}

}  // namespace ospush7
