/*
 * Sets an environment variable through the wide-character Windows calls and puts the old value
 * back on destruction, converting text from and to UTF-8.
 */
#include <windows.h>

#include <vector>

#include "platform/host_windows.hpp"
#include "support/variable.hpp"

namespace zobal::testing {

namespace {

std::optional<std::string> get(const std::string& name) {
  std::vector<wchar_t> value(32768);
  if (::GetEnvironmentVariableW(platform::wideFromUtf8(name).c_str(),
                                value.data(),
                                static_cast<DWORD>(value.size())) == 0) {
    return std::nullopt;
  }
  return platform::utf8FromWide(value.data());
}

// A null value pointer deletes the variable; the converted strings live until the call returns.
void set(const std::string& name, const std::optional<std::string>& value) {
  ::SetEnvironmentVariableW(
      platform::wideFromUtf8(name).c_str(),
      value ? platform::wideFromUtf8(*value).c_str() : nullptr);
}

}  // namespace

// name_ is declared before old_, so get reads the name already moved in.
Variable::Variable(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(get(name_)) {
  set(name_, value);
}

Variable::~Variable() { set(name_, old_); }

}  // namespace zobal::testing
