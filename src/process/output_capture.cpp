/*
 * Fills a head once, then keeps the newest bytes in a ring, so pieces must be appended in order
 * for text() to rebuild both ends around the gap.
 */
#include "process/output_capture.hpp"

#include <algorithm>

namespace zobal::process {

void OutputCapture::append(std::string_view bytes) {
  if (bytes.empty()) return;
  // Counted before the piece is cut up below, so dropped bytes count too.
  lineFeeds_ +=
      static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  endsInLineFeed_ = bytes.back() == '\n';
  const std::size_t toHead = std::min(bytes.size(), kHalf - head_.size());
  head_.append(bytes.substr(0, toHead));
  bytes.remove_prefix(toHead);
  if (bytes.empty()) return;

  // Only the last kHalf bytes of this piece can survive in the tail.
  if (bytes.size() > kHalf) {
    // The whole old tail goes as well: 100 bytes there and 40000 still to place add 100 + 40000 -
    // 32768 = 7332.
    omitted_ += tail_.size() + bytes.size() - kHalf;
    tail_.assign(bytes.substr(bytes.size() - kHalf));
    tailStart_ = 0;
    return;
  }
  const std::size_t room = kHalf - tail_.size();
  const std::size_t toFill = std::min(room, bytes.size());
  tail_.append(bytes.substr(0, toFill));
  bytes.remove_prefix(toFill);
  // The ring is full: overwrite its oldest bytes.
  while (!bytes.empty()) {
    // Stops at the buffer's end; the next pass goes on from index 0.
    const std::size_t n = std::min(bytes.size(), kHalf - tailStart_);
    std::copy_n(bytes.data(), n, tail_.begin() + static_cast<long>(tailStart_));
    tailStart_ = (tailStart_ + n) % kHalf;
    omitted_ += n;
    bytes.remove_prefix(n);
  }
}

std::string OutputCapture::text() const {
  std::string result = head_;
  if (omitted_ != 0) {
    result.append("\n... omitting ")
        .append(std::to_string(omitted_))
        .append(" bytes ...\n");
  }
  // Oldest bytes first; while tailStart_ is 0 the second append adds nothing.
  result.append(tail_, tailStart_, std::string::npos);
  result.append(tail_, 0, tailStart_);
  return result;
}

}  // namespace zobal::process
