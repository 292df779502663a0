#include "host/windows/file_owner.h"

#include <aclapi.h>

#include "host/windows/owned_handle.h"

namespace ospush7 {
namespace {

// The SID a token holds as one of its fields (TokenUser, TokenOwner), copied out.
std::vector<BYTE> TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS field) {
  DWORD size = 0;
  GetTokenInformation(token, field, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token, field, buffer.data(), size, &size)) return {};
  const PSID sid = field == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                      : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
  const DWORD length = GetLengthSid(sid);
  std::vector<BYTE> copy(length);
  if (!CopySid(length, copy.data(), sid)) return {};
  return copy;
}

}  // namespace

std::optional<ProcessUser> ProcessUser::OfThisProcess() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
  const OwnedHandle token(raw);
  ProcessUser user;
  user.user_ = TokenSid(token.Get(), TokenUser);
  user.default_owner_ = TokenSid(token.Get(), TokenOwner);
  if (user.user_.empty()) return std::nullopt;
  return user;
}

bool ProcessUser::Owns(HANDLE file) const {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &raw) != ERROR_SUCCESS) {
    return false;
  }
  const std::unique_ptr<void, LocalDeleter> descriptor(raw);
  if (owner == nullptr) return false;
  auto sid = [](const std::vector<BYTE>& bytes) {
    return const_cast<PSID>(static_cast<const void*>(bytes.data()));
  };
  if (EqualSid(owner, sid(user_))) return true;
  return !default_owner_.empty() &&
         IsWellKnownSid(sid(default_owner_), WinBuiltinAdministratorsSid) &&
         EqualSid(owner, sid(default_owner_));
}

SECURITY_ATTRIBUTES* ProcessUser::OwnerOnly() {
  if (!acl_) {
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = FILE_ALL_ACCESS;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = static_cast<LPWSTR>(User());
    PACL acl = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) return nullptr;
    acl_.reset(acl);
  }
  if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&descriptor_, User(), FALSE) ||
      !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl_.get(), FALSE) ||
      !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return nullptr;
  }
  attributes_ = SECURITY_ATTRIBUTES{sizeof attributes_, &descriptor_, FALSE};
  return &attributes_;
}

}  // namespace ospush7
