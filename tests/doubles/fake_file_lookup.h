/*
 * Turns each path into one normal absolute form, which is the key for both storing and looking up.
 * An entry's kind is kept in a map, while a separate set holds the directories, which decides what
 * can be listed and which paths may end in '/'. Queries are logged as they were passed, before
 * resolving, so failed ones are logged too.
 */
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "ports/file_lookup.h"

namespace ospush7 {

// A file system held in memory: entries by absolute path, a current directory, and a record of
// every question asked. Relative paths are taken from the current directory; runs of '/' count
// as one and "." components are dropped, as the kernel does.
class FakeFileLookup final : public FileLookup {
 public:
  explicit FakeFileLookup(std::optional<Bytes> cwd = Bytes("/work")) : cwd_(std::move(cwd)) {
    if (cwd_) AddDirectory(*cwd_);
  }

  // Each adds the entry and the directories above it.
  void AddFile(BytesView path) { Add(path, Kind::kOrdinary, false); }
  void AddDirectory(BytesView path) { Add(path, Kind::kDirectory, true); }
  void AddOther(BytesView path) { Add(path, Kind::kOther, false); }  // FIFO, device, socket

  Kind KindOf(BytesView path) override {
    kind_queries.emplace_back(path);
    const std::optional<Bytes> at = Resolve(path);
    if (!at) return Kind::kMissing;
    const auto found = entries_.find(*at);
    return found == entries_.end() ? Kind::kMissing : found->second;
  }

  std::vector<Bytes> ListDirectory(BytesView directory) override {
    list_queries.emplace_back(directory);
    std::vector<Bytes> names;
    // An empty name lists the current directory, whereas KindOf finds an empty path missing.
    const std::optional<Bytes> at = Resolve(directory.empty() ? BytesView(".") : directory);
    if (!at || !directories_.contains(*at)) return names;
    const Bytes prefix = *at == "/" ? Bytes("/") : *at + "/";
    for (const auto& [path, kind] : entries_) {
      // Keeps direct children only: for "/work" the prefix is "/work/" (6 bytes), so "/work/a"
      // gives "a", but "/work/a/b" has another '/' at 7 and is skipped.
      if (path.size() > prefix.size() && path.starts_with(prefix) &&
          path.find('/', prefix.size()) == Bytes::npos) {
        names.push_back(path.substr(prefix.size()));
      }
    }
    return names;
  }

  std::optional<Bytes> CurrentDirectory() override { return cwd_; }

  std::vector<Bytes> kind_queries;
  std::vector<Bytes> list_queries;

 private:
  std::optional<Bytes> Resolve(BytesView path) const {
    if (path.empty()) return std::nullopt;
    Bytes full;
    if (path.front() == '/') {
      full = Bytes(path);
    } else {
      if (!cwd_) return std::nullopt;
      full = *cwd_ + "/" + Bytes(path);
    }
    Bytes normal;
    std::size_t start = 0;
    // Splits at each '/': "/work/./a//b" becomes "/work/a/b". A ".." is kept as an ordinary
    // component.
    while (start <= full.size()) {
      std::size_t end = full.find('/', start);
      if (end == Bytes::npos) end = full.size();
      const BytesView part = BytesView(full).substr(start, end - start);
      if (!part.empty() && part != ".") {
        normal += '/';
        normal += part;
      }
      start = end + 1;
    }
    if (normal.empty()) normal = "/";
    // A trailing '/' demands a directory.
    if (full.back() == '/' && normal != "/" && !directories_.contains(normal)) {
      return std::nullopt;
    }
    return normal;
  }

  void Add(BytesView path, Kind kind, bool directory) {
    // The path must resolve: not empty, relative only with a current directory, and ending in '/'
    // only if that directory is already there.
    const Bytes at = *Resolve(path);
    entries_[at] = kind;
    if (directory) directories_.insert(at);
    // Walks up the parents: "/a/b/c" adds "/a/b", then "/a", and stops at the leading '/'.
    for (std::size_t slash = at.rfind('/'); slash != 0 && slash != Bytes::npos;
         slash = at.rfind('/', slash - 1)) {
      const Bytes parent = at.substr(0, slash);
      // emplace leaves the kind of a parent already entered unchanged.
      entries_.emplace(parent, Kind::kDirectory);
      directories_.insert(parent);
    }
    directories_.insert("/");
  }

  std::optional<Bytes> cwd_;
  std::map<Bytes, Kind> entries_;
  std::set<Bytes> directories_;
};

}  // namespace ospush7
