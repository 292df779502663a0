#include "host/linux/file_event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

namespace ospush7 {

FileEventLog::FileEventLog(const char* path) {
  // O_NONBLOCK: a FIFO without a reader must not hold the program at the open.
  OwnedFd fd(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
  struct stat status {};
  if (!fd.Valid() || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  fd_ = std::move(fd);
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
