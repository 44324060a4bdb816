/*
 * Swaps an environment variable's value for an object's lifetime: the constructor reads the old
 * value before setting the new one, and the destructor writes it back.
 */
#include <cstdlib>

#include "support/variable.hpp"

namespace zobal::testing {

namespace {

std::optional<std::string> get(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied into a string, as a later setenv may invalidate getenv's pointer.
  return value;
}

void set(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace

Variable::Variable(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(get(name_)) {
  set(name_, value);
}

Variable::~Variable() { set(name_, old_); }

}  // namespace zobal::testing
