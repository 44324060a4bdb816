#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace zobal::driver {

/// zobal's two standard streams.
enum class Stream { output, error };

/// What one write call of a host gave, named by the host from its system's
/// answer.
struct WriteResult {
  enum class Kind {
    /// `count` bytes were taken (all, or the first of them).
    written,
    /// Nothing can be taken now (a full non-blocking output); or, for a
    /// write within the ending's bound, nothing was taken within it.
    wouldBlock,
    /// An interruption may have come during the write (it broke into it,
    /// or the write took long enough for one to have come): it is to be
    /// looked for. `count` bytes were taken before.
    interrupted,
    /// A pipe whose reader has gone.
    readerGone,
    /// Failed for good (a full device, an I/O error, access denied);
    /// `words` are the system's.
    failed,
    /// There is no such stream at all (closed, no handle).
    noStream,
  };
  Kind kind = Kind::written;
  std::size_t count = 0;
  std::string words;

  static WriteResult of(Kind kind, std::size_t count = 0,
                        std::string words = {}) {
    WriteResult result;
    result.kind = kind;
    result.count = count;
    result.words = std::move(words);
    return result;
  }
};

/// What a Console needs of its host: one write call on a stream, and the
/// process set's answers to what a write found. Only the host calls the
/// system; the rules are the Console's.
class ConsolePort {
 public:
  virtual ~ConsolePort() = default;
  /// One write of `bytes` (not empty), as the stream takes it while the
  /// run goes on: held as long as the stream holds it, unless an
  /// interruption breaks in.
  virtual WriteResult write(Stream stream, std::string_view bytes) = 0;
  /// One write of `bytes` (not empty) at the run's end: what the stream
  /// takes at once or within a short bound, never held longer, and broken
  /// into by a further interruption.
  virtual WriteResult writeWithinBound(Stream stream,
                                       std::string_view bytes) = 0;
  /// Waits until `stream` may take a write, the process set going on
  /// meanwhile (and ending the run if an interruption comes).
  virtual void awaitWritable(Stream stream) = 0;
  /// Takes the interruptions that came: after one, the process set ends
  /// the run (calling Console::end) and this does not return.
  virtual void takeInterruptions() = 0;
  /// A stream's reader has gone: where that ends the run, the process set
  /// ends it (calling Console::end) and this does not return.
  virtual void outputBroken() = 0;
};

/// zobal's console, decided once for every host: what each write result
/// means, which line is left open, how a run ends, and what a lost
/// standard output does to the status.
///
/// - A write goes on until every byte is taken. A full non-blocking stream
///   is waited for; an interruption is taken (and ends the run) before the
///   rest is written, so nothing more is written for a target not started.
/// - A stream whose reader has gone is written no more, and the process
///   set decides whether that ends the run; one that does not exist is
///   written no more, quietly.
/// - Standard output that fails for good is written no more and said once
///   on standard error, "zobal: cannot write to standard output: WORDS";
///   the run goes on, and its status is 1. Standard error that fails is
///   written no more, as there is nowhere to say so.
/// - The open line is that of the bytes standard output actually took.
/// - The end of an interrupted run: the open line's line feed on standard
///   output, then the note on standard error, each written within a short
///   bound and otherwise dropped; then the process set ends the process.
class Console {
 public:
  explicit Console(ConsolePort& port) : port_(port) {}

  void write(Stream stream, std::string_view text);

  /// Ends an interrupted run's console: the open line's line feed, then
  /// `note` (if any) on standard error. Once only; writes nothing more
  /// afterwards.
  void end(std::string_view note);

  /// Whether standard output failed for good, so that lines were lost.
  bool outputLost() const { return output_ == State::lost; }

  /// The status a run that ended with `runStatus` exits with.
  int status(int runStatus) const { return outputLost() ? 1 : runStatus; }

 private:
  enum class State { open, gone, lost, missing };

  State& stateOf(Stream stream) {
    return stream == Stream::output ? output_ : error_;
  }
  void taken(Stream stream, std::string_view bytes);
  void fail(Stream stream, const WriteResult& result);
  void writeAtEnd(Stream stream, std::string_view text);

  ConsolePort& port_;
  State output_ = State::open;
  State error_ = State::open;
  bool lineOpen_ = false;
  bool ended_ = false;
};

}  // namespace zobal::driver
