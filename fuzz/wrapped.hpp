#pragma once

#include <cstddef>
#include <string_view>

namespace zobal::fuzz {

/// Reads a wrapped text the way a reader takes the wrapping out again.
class WrappedReader {
 public:
  explicit WrappedReader(std::string_view text) : text_(text) {}

  /// Takes `literal` exactly.
  bool literal(std::string_view literal) {
    if (!text_.substr(at_).starts_with(literal)) return false;
    at_ += literal.size();
    return true;
  }

  /// Takes `content` (which holds no line feed), allowing before any byte of
  /// it a line break followed by exactly `indent` spaces.
  bool wrapped(std::string_view content, std::size_t indent) {
    for (const char expected : content) {
      if (at_ < text_.size() && text_[at_] == '\n') {
        ++at_;
        for (std::size_t i = 0; i < indent; ++i, ++at_) {
          if (at_ >= text_.size() || text_[at_] != ' ') return false;
        }
      }
      if (at_ >= text_.size() || text_[at_] != expected) return false;
      ++at_;
    }
    return true;
  }

  bool atEnd() const { return at_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace zobal::fuzz
