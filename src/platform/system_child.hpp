#pragma once

#include <memory>

namespace zobal::platform {

/// What one platform knows a child by (its process, pipe, job): defined by
/// each platform's process file, and owned by the child's one record in
/// the Lifecycle, so that it goes when the record goes.
struct SystemChild;
struct SystemChildDeleter {
  void operator()(SystemChild* child) const noexcept;
};
using SystemChildPtr = std::unique_ptr<SystemChild, SystemChildDeleter>;

}  // namespace zobal::platform
