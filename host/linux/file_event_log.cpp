#include "host/linux/file_event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "host/linux/retry.h"

namespace ospush7 {
namespace {

// O_NONBLOCK: a FIFO or a device that slipped in between the look and the open never holds the
// program.
constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Why the file with this status may not be the log; nothing when it may.
std::optional<std::string> Unfit(const struct stat& status, std::span<const KeptApart> kept_apart) {
  if (S_ISLNK(status.st_mode)) return "it is a symbolic link";
  for (const KeptApart& file : kept_apart) {
    struct stat other {};
    if (::stat(file.path.c_str(), &other) == 0 && SameFile(status, other)) {
      return "it is " + std::string(file.what);
    }
  }
  if (S_ISDIR(status.st_mode)) return "it is a directory";
  if (!S_ISREG(status.st_mode)) return "it is not a regular file";
  if (status.st_uid != ::geteuid()) return "it belongs to another user";
  if (status.st_nlink != 1) return "it has another hard link";
  return std::nullopt;
}

std::string SystemWords(int error) {
  return std::strerror(error);
}

}  // namespace

FileEventLog::FileEventLog(const char* path, std::span<const KeptApart> kept_apart) {
  // A log that appears between the look and the creation (another run making it) is looked at
  // once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (Open(path, kept_apart) || refusal_ != SystemWords(EEXIST)) return;
  }
}

bool FileEventLog::Open(const char* path, std::span<const KeptApart> kept_apart) {
  refusal_.clear();
  // The file is looked at through a descriptor that can neither read nor write nor set anything
  // off (a serial device raises its control lines at an open), and opened for appending only
  // when it is fit; the second look makes sure that the file opened is the one looked at.
  const OwnedFd look(::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  OwnedFd fd;
  struct stat looked {};
  if (look.Valid()) {
    if (::fstat(look.Get(), &looked) != 0) return Refuse(SystemWords(errno));
    if (const std::optional<std::string> why = Unfit(looked, kept_apart)) return Refuse(*why);
    fd = OwnedFd(RetryOnInterrupt([&] { return ::open(path, kAppendFlags); }));
  } else if (errno == ENOENT) {
    fd = OwnedFd(
        RetryOnInterrupt([&] { return ::open(path, kAppendFlags | O_CREAT | O_EXCL, 0600); }));
  } else {
    return Refuse(SystemWords(errno));
  }
  if (!fd.Valid()) return Refuse(errno == ELOOP ? "it is a symbolic link" : SystemWords(errno));
  struct stat opened {};
  if (::fstat(fd.Get(), &opened) != 0) return Refuse(SystemWords(errno));
  if (const std::optional<std::string> why = Unfit(opened, kept_apart)) return Refuse(*why);
  if (look.Valid() && !SameFile(looked, opened)) return Refuse("it was replaced as it was opened");
  fd_ = std::move(fd);
  return true;
}

bool FileEventLog::Refuse(std::string why) {
  refusal_ = std::move(why);
  return false;
}

bool FileEventLog::IsOpen() const {
  return fd_.Valid();
}

void FileEventLog::Record(std::string_view event) {
  if (!fd_.Valid()) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  ::gmtime_r(&now.tv_sec, &utc);
  char stamp[64];
  const int length =
      std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ ospush7[%ld] ",
                    utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                    utc.tm_sec, now.tv_nsec / 1000000, static_cast<long>(::getpid()));
  std::string line(stamp, length > 0 ? static_cast<std::size_t>(length) : 0);
  line += event;
  line += '\n';
  // One write keeps the line whole; a short or failed write is dropped, never retried forever.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t written = ::write(fd_.Get(), line.data(), line.size());
    if (written >= 0 || errno != EINTR) break;
  }
}

}  // namespace ospush7
