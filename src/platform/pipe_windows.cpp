// A child's output pipe on Windows: a named pipe under a fresh name, for the
// current user alone.

#include "platform/pipe_windows.hpp"

#include <vector>

#include "platform/host_windows.hpp"

namespace zobal::platform {

namespace {

/// A security descriptor whose DACL lets the current user alone at the
/// pipe, as libuv and Go make theirs; null if it cannot be made (then the
/// default DACL serves).
SECURITY_ATTRIBUTES* ownerOnly() {
  struct OwnerOnly {
    std::vector<unsigned char> user;  // TOKEN_USER and the SID after it
    std::vector<unsigned char> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    bool made = false;
  };
  static OwnerOnly owner = [] {
    OwnerOnly made;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return made;
    }
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    made.user.resize(size);
    const bool queried =
        size != 0 &&
        ::GetTokenInformation(token, TokenUser, made.user.data(), size, &size);
    ::CloseHandle(token);
    if (!queried) return made;
    PSID sid = reinterpret_cast<TOKEN_USER*>(made.user.data())->User.Sid;
    made.acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                    ::GetLengthSid(sid));
    auto* acl = reinterpret_cast<ACL*>(made.acl.data());
    if (!::InitializeAcl(acl, static_cast<DWORD>(made.acl.size()),
                         ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
        !::InitializeSecurityDescriptor(&made.descriptor,
                                        SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&made.descriptor, TRUE, acl, FALSE)) {
      return made;
    }
    made.made = true;
    return made;
  }();
  if (!owner.made) return nullptr;
  owner.attributes.lpSecurityDescriptor = &owner.descriptor;
  return &owner.attributes;
}

/// How many fresh names are tried when another process holds the name.
constexpr int kPipeNames = 8;

}  // namespace

OutputPipe outputPipe() {
  static LONG made = 0;
  OutputPipe pipe;
  std::wstring name;
  DWORD error = 0;
  // Another process may have made (or be denied) a pipe under the name
  // first: a fresh name then serves.
  for (int attempt = 0; attempt < kPipeNames; ++attempt) {
    name = L"\\\\.\\pipe\\zobal-" + std::to_wstring(::GetCurrentProcessId()) +
           L"-" + std::to_wstring(::InterlockedIncrement(&made));
    pipe.readEnd =
        Handle{::CreateNamedPipeW(name.c_str(),
                                  PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                      FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE |
                                      PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                  1, 0, 64 * 1024, 0, ownerOnly())};
    if (pipe.readEnd.valid()) break;
    error = ::GetLastError();
    if (error != ERROR_PIPE_BUSY && error != ERROR_ACCESS_DENIED) break;
  }
  if (!pipe.readEnd.valid()) {
    pipe.error = errorText("CreateNamedPipeW", error);
    if (error == ERROR_PIPE_BUSY || error == ERROR_ACCESS_DENIED) {
      pipe.error += ", under " + std::to_string(kPipeNames) + " names";
    }
    return pipe;
  }
  // The rights of an anonymous pipe's write end.
  pipe.writeEnd = Handle{
      ::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!pipe.writeEnd.valid()) {
    pipe.error = errorText("CreateFileW(pipe)", ::GetLastError());
  }
  return pipe;
}

}  // namespace zobal::platform
