#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <vector>

namespace ospush7 {

// The user this process runs as, from its token, for telling the files that are the user's own
// and for making new files that only the user can open.
class ProcessUser {
 public:
  // Nothing when the token cannot be read.
  static std::optional<ProcessUser> OfThisProcess();

  // Whether the file's owner is the user, or the Administrators group where the token gives that
  // group the files the user creates (a prompt run as administrator).
  bool Owns(HANDLE file) const;

  // Security attributes for a new file: owned by the user, and a protected access list that lets
  // the user alone open it (inherited entries would let others in).
  SECURITY_ATTRIBUTES* OwnerOnly();

 private:
  struct LocalDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
  };

  ProcessUser() = default;
  PSID User() { return user_.data(); }

  std::vector<BYTE> user_;
  std::vector<BYTE> default_owner_;
  std::unique_ptr<ACL, LocalDeleter> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace ospush7
