#include "driver/console.hpp"

#include <algorithm>

namespace zobal::driver {

using Kind = WriteResult::Kind;

void Console::write(Stream stream, std::string_view text) {
  while (!text.empty() && !ended_ && stateOf(stream) == State::open) {
    const WriteResult result = port_.write(stream, text);
    const std::size_t count = std::min(result.count, text.size());
    taken(stream, text.substr(0, count));
    text.remove_prefix(count);
    switch (result.kind) {
      case Kind::written:
        // A write that took nothing and said no more is a full stream.
        if (count == 0) port_.awaitWritable(stream);
        break;
      case Kind::wouldBlock:
        port_.awaitWritable(stream);
        break;
      case Kind::interrupted:
        port_.takeInterruptions();
        break;
      case Kind::readerGone:
      case Kind::failed:
      case Kind::noStream:
        fail(stream, result);
        return;
    }
  }
}

void Console::end(std::string_view note) {
  if (ended_) return;
  ended_ = true;
  if (lineOpen_) writeAtEnd(Stream::output, "\n");
  if (!note.empty()) writeAtEnd(Stream::error, note);
}

void Console::taken(Stream stream, std::string_view bytes) {
  if (stream == Stream::output && !bytes.empty()) {
    lineOpen_ = bytes.back() != '\n';
  }
}

/// The stream is written no more; what else its failure means.
void Console::fail(Stream stream, const WriteResult& result) {
  State& state = stateOf(stream);
  switch (result.kind) {
    case Kind::readerGone:
      state = State::gone;
      port_.outputBroken();
      return;
    case Kind::noStream:
      state = State::missing;
      return;
    default:
      state = State::lost;
      if (stream == Stream::output) {
        write(Stream::error,
              "zobal: cannot write to standard output: " + result.words + "\n");
      }
      return;
  }
}

/// What the stream takes at once or within the bound; the rest, and
/// anything after a failure or a further interruption, is dropped. A
/// failure here only marks the stream: the run ends all the same.
void Console::writeAtEnd(Stream stream, std::string_view text) {
  while (!text.empty() && stateOf(stream) == State::open) {
    const WriteResult result = port_.writeWithinBound(stream, text);
    const std::size_t count = std::min(result.count, text.size());
    taken(stream, text.substr(0, count));
    text.remove_prefix(count);
    switch (result.kind) {
      case Kind::written:
        if (count == 0) return;
        break;
      case Kind::wouldBlock:
      case Kind::interrupted:
        return;
      case Kind::readerGone:
        stateOf(stream) = State::gone;
        return;
      case Kind::noStream:
        stateOf(stream) = State::missing;
        return;
      case Kind::failed:
        stateOf(stream) = State::lost;
        return;
    }
  }
}

}  // namespace zobal::driver
