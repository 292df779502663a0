#include "host/linux/device_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace ospush7 {
namespace {

constexpr const char* kSerialGroup = "dialout";

std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return std::to_string(gid);
}

// The groups of this process (its session: a group added later counts only after a new login).
bool ProcessIsInGroup(gid_t gid) {
  if (getegid() == gid) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  if (got < 0) return false;
  groups.resize(static_cast<std::size_t>(got));
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// The user's groups as the group database lists them now.
bool UserIsListedInGroup(gid_t gid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return false;
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

}  // namespace

PortAccess DeviceAccess(const std::string& path, const struct stat& info) {
  PortAccess access;
  access.may_open = faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
  access.owner = UserName(info.st_uid);
  access.group = GroupName(info.st_gid);
  access.mode = static_cast<unsigned>(info.st_mode & 07777);
  access.in_group = ProcessIsInGroup(info.st_gid);
  if (!access.may_open && !access.in_group && access.group == kSerialGroup) {
    access.advice = UserIsListedInGroup(info.st_gid)
                        ? "you were added to group dialout after this session began: log in again"
                        : "sudo usermod -aG dialout \"$USER\", then log in again";
  }
  return access;
}

std::string OwnershipInWords(const PortAccess& access) {
  char mode[8] = "";
  if (access.mode) std::snprintf(mode, sizeof mode, "%04o", *access.mode & 07777U);
  return "owner " + access.owner + ", group " + access.group + ", mode " + mode +
         (access.in_group ? "; you are in group " : "; you are not in group ") + access.group;
}

}  // namespace ospush7
