// A child's output pipe on Windows: a named pipe under a fresh random name,
// for the current user alone.

#include "platform/pipe_windows.hpp"

#include <array>
#include <vector>

#include "platform/host_windows.hpp"

// RtlGenRandom's exported name; ntsecapi.h, which declares it, needs more
// of the Windows headers than this file.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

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

using ProcessPrngCall = BOOL(WINAPI*)(PBYTE, SIZE_T);

/// ProcessPrng from bcryptprimitives.dll (Windows 10 and later), the source
/// Go's runtime takes its random bytes from; null where it is missing.
ProcessPrngCall processPrng() {
  static const ProcessPrngCall call = [] {
    HMODULE module = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr,
                                      LOAD_LIBRARY_SEARCH_SYSTEM32);
    FARPROC found =
        module == nullptr ? nullptr : ::GetProcAddress(module, "ProcessPrng");
    // Through a function type of no parameters, which GCC lets go to any
    // other without a warning.
    return reinterpret_cast<ProcessPrngCall>(
        reinterpret_cast<void (*)()>(found));
  }();
  return call;
}

/// "\\.\pipe\zobal-" and 128 bits from the system's random source, in
/// hex, so that no other process can make the name first; empty if the
/// source fails.
std::wstring freshPipeName() {
  std::array<unsigned char, 16> bits{};
  const bool made =
      processPrng() != nullptr
          ? processPrng()(bits.data(), bits.size()) != FALSE
          : SystemFunction036(bits.data(), static_cast<ULONG>(bits.size())) !=
                FALSE;
  if (!made) return {};
  std::wstring name = L"\\\\.\\pipe\\zobal-";
  for (const unsigned char byte : bits) {
    name += L"0123456789abcdef"[byte >> 4];
    name += L"0123456789abcdef"[byte & 0xF];
  }
  return name;
}

}  // namespace

OutputPipe outputPipe() {
  OutputPipe pipe;
  const std::wstring name = freshPipeName();
  if (name.empty()) {
    pipe.error = errorText("RtlGenRandom", ::GetLastError());
    return pipe;
  }
  pipe.readEnd =
      Handle{::CreateNamedPipeW(name.c_str(),
                                PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                    FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE |
                                    PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                1, 0, 64 * 1024, 0, ownerOnly())};
  if (!pipe.readEnd.valid()) {
    pipe.errorCode = ::GetLastError();
    pipe.error = errorText("CreateNamedPipeW", pipe.errorCode);
    return pipe;
  }
  // The rights of an anonymous pipe's write end.
  pipe.writeEnd = Handle{
      ::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!pipe.writeEnd.valid()) {
    pipe.errorCode = ::GetLastError();
    pipe.error = errorText("CreateFileW(pipe)", pipe.errorCode);
  }
  return pipe;
}

}  // namespace zobal::platform
