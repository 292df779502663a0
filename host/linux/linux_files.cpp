/*
 * Answers what a path names, lists directories and opens an image for reading, all through plain
 * system calls. Paths come in as byte views and are copied into strings, since the calls need a
 * terminating 0. Failures of the lookup collapse into "missing" or an empty answer, while opening
 * and reading hand back the error number.
 */
#include "host/linux/linux_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/error_text.h"
#include "host/linux/owned_fd.h"
#include "host/linux/retry.h"

namespace ospush7 {

static_assert(ENOMEDIUM == kErrorNoMedium, "the kernel's ENOMEDIUM is the one every host hands on");

namespace {

// A path holding a 0 byte cannot be passed to the system without naming something else.
bool Passable(BytesView path) {
  return path.find('\0') == BytesView::npos;
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

class LinuxImageFile final : public ImageFile {
 public:
  explicit LinuxImageFile(int fd) : fd_(fd) {}

  std::variant<std::size_t, Errno> ReadAt(std::uint64_t offset,
                                          std::span<std::uint8_t> buffer) override {
    // pread takes the offset with the call and leaves the descriptor's position alone, so reads
    // need no order. It may deliver fewer bytes than asked, and 0 at the end of the file.
    const ssize_t got = RetryOnInterrupt(
        [&] { return pread(fd_.Get(), buffer.data(), buffer.size(), static_cast<off_t>(offset)); });
    if (got < 0) return Errno{errno};
    return static_cast<std::size_t>(got);
  }

  std::variant<std::int64_t, Errno> Length() override {
    struct stat status {};
    if (fstat(fd_.Get(), &status) != 0) return Errno{errno};
    return static_cast<std::int64_t>(status.st_size);
  }

 private:
  OwnedFd fd_;
};

bool IsDirectory(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The directory part of a path: "" -> ".", "/x" -> "/", "a/b" -> "a/".
std::string ParentOf(BytesView path) {
  const std::size_t slash = path.rfind('/');
  if (slash == BytesView::npos) return ".";
  // The slash stays in the result, so that "/x" gives the root and not an empty path.
  return std::string(path.substr(0, slash + 1));
}

}  // namespace

FileLookup::Kind LinuxFileLookup::KindOf(BytesView path) {
  if (path.empty() || !Passable(path)) return Kind::kMissing;
  struct stat status {};
  // Every failure counts as missing, a dangling link or a directory that may not be searched
  // included.
  if (stat(std::string(path).c_str(), &status) != 0) return Kind::kMissing;
  if (S_ISDIR(status.st_mode)) return Kind::kDirectory;
  return S_ISREG(status.st_mode) ? Kind::kOrdinary : Kind::kOther;
}

std::vector<Bytes> LinuxFileLookup::ListDirectory(BytesView directory) {
  std::vector<Bytes> names;
  if (!Passable(directory)) return names;
  const std::string path = directory.empty() ? std::string(".") : std::string(directory);
  const std::unique_ptr<DIR, DirectoryCloser> stream(opendir(path.c_str()));
  if (!stream) return names;
  while (const dirent* entry = readdir(stream.get())) {
    const BytesView name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

std::optional<Bytes> LinuxFileLookup::CurrentDirectory() {
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means only that the buffer is too small, so it doubles from 256 to 512 and so on; any
    // other error ends the search.
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  // Linux marks a directory outside the process's root with a leading "(unreachable)".
  if (buffer.empty() || buffer.front() != '/') return std::nullopt;
  return buffer;
}

std::variant<std::unique_ptr<ImageFile>, ImageFiles::OpenError> LinuxImageFiles::Open(
    BytesView path) {
  if (!Passable(path)) return OpenError{.error_number = EINVAL};
  const std::string name(path);
  const int fd = RetryOnInterrupt(
      [&] { return open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) {
    // Saved first, because the stat() in IsDirectory may overwrite errno.
    const int error_number = errno;
    OpenError error{.error_number = error_number};
    if (error_number == ENOENT) error.parent_exists = IsDirectory(ParentOf(path));
    return error;
  }
  // From here each early return closes the descriptor, until Release() hands it to the image file.
  OwnedFd guard(fd);

  struct stat status {};
  if (fstat(fd, &status) != 0) return OpenError{.error_number = errno};
  // A FIFO, a device or a directory is never read.
  if (!S_ISREG(status.st_mode)) return OpenError{.not_regular = true};

  // O_NONBLOCK was there so that opening a FIFO could not hang. It is cleared for the reads, and
  // the other status flags stay as they are.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return OpenError{.error_number = errno};
  }
  return std::make_unique<LinuxImageFile>(guard.Release());
}

}  // namespace ospush7
