#include "host/linux/port_holder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

namespace ospush7 {
namespace {

// Enough for every process of a workstation; a machine with more gives up rather than stall.
constexpr int kMostDescriptorsLooked = 200'000;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

std::optional<long> PidOf(const char* name) {
  char* end = nullptr;
  const long pid = std::strtol(name, &end, 10);
  if (end == name || *end != '\0' || pid <= 0) return std::nullopt;
  return pid;
}

std::string Describe(const std::string& proc, long pid) {
  std::string name;
  std::ifstream comm(proc + "/" + std::to_string(pid) + "/comm");
  std::getline(comm, name);
  std::string text = "pid " + std::to_string(pid);
  if (!name.empty()) text += ", " + name;
  return text;
}

// A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 4242 00:05:123 0 EOF"; the device is the
// file system's major:minor in hex and the inode in decimal. Waiters ("1: -> FLOCK ...") hold
// nothing.
std::optional<long> FlockHolder(const std::string& proc, const struct stat& device) {
  std::ifstream locks(proc + "/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, id;
    long pid = 0;
    if (!(fields >> number >> kind) || kind != "FLOCK") continue;
    if (!(fields >> mode >> access >> pid >> id)) continue;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(id.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3) continue;
    if (major_number == major(device.st_dev) && minor_number == minor(device.st_dev) &&
        inode == device.st_ino && pid != getpid()) {
      return pid;
    }
  }
  return std::nullopt;
}

std::optional<long> DescriptorHolder(const std::string& proc_root, const std::string& canonical) {
  const Dir proc(opendir(proc_root.c_str()));
  if (!proc) return std::nullopt;
  int looked = 0;
  while (const dirent* process = readdir(proc.get())) {
    const std::optional<long> pid = PidOf(process->d_name);
    if (!pid || *pid == getpid()) continue;
    const std::string fd_dir = proc_root + "/" + std::to_string(*pid) + "/fd";
    const Dir fds(opendir(fd_dir.c_str()));
    if (!fds) continue;  // gone, or another user's
    while (const dirent* fd = readdir(fds.get())) {
      if (++looked > kMostDescriptorsLooked) return std::nullopt;
      if (!PidOf(fd->d_name)) continue;
      // readlink only reads the kernel's name of the open file; it never reaches the file.
      char target[4096];
      const std::string link = fd_dir + "/" + fd->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target);
      if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == canonical) return pid;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string FindPortHolder(std::string_view path, std::string_view proc_root) {
  const std::string name(path);
  const std::string proc(proc_root);
  struct stat device {};
  if (stat(name.c_str(), &device) != 0) return {};
  std::optional<long> pid = FlockHolder(proc, device);
  if (!pid) {
    char canonical[PATH_MAX];
    if (realpath(name.c_str(), canonical) != nullptr) pid = DescriptorHolder(proc, canonical);
  }
  return pid ? Describe(proc, *pid) : std::string();
}

}  // namespace ospush7
