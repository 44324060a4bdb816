#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zobal::process {

/// Holds a child's output with flat memory: the first and the last
/// kKeptBytes / 2 bytes, and the count of what lay between them.
class OutputCapture {
 public:
  static constexpr std::size_t kKeptBytes = 64 * 1024;

  void append(std::string_view bytes);

  /// The kept bytes; when some were dropped, a line saying how many stands
  /// where they were.
  std::string text() const;

  std::size_t omittedBytes() const { return omitted_; }

  /// How many lines everything appended holds, kept or not: its line
  /// feeds, and one more for a last line without one.
  std::size_t lines() const { return lineFeeds_ + (endsInLineFeed_ ? 0 : 1); }

 private:
  static constexpr std::size_t kHalf = kKeptBytes / 2;

  std::string head_;
  std::string tail_;           // ring buffer of at most kHalf bytes
  std::size_t tailStart_ = 0;  // oldest byte of the ring once it is full
  std::size_t omitted_ = 0;
  std::size_t lineFeeds_ = 0;
  bool endsInLineFeed_ = true;  // also while nothing has come
};

}  // namespace zobal::process
