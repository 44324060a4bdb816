#pragma once
// A variable of this process set for one test, and put back as it was.

#include <optional>
#include <string>

namespace zobal::testing {

/// Sets `name` to `value` (UTF-8; WTF-8 on Windows), or unsets it when there
/// is no value, until this goes; then restores it, or unsets it again when
/// it was not set. The host's own calls are in variable_posix.cpp and
/// variable_windows.cpp.
class Variable {
 public:
  Variable(std::string name, const std::optional<std::string>& value);
  ~Variable();
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace zobal::testing
