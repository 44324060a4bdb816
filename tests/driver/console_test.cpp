// The console's rules without a console: each case is the writes the run
// makes, the results the host's write calls give, and whether the process
// set ends the run when asked; out come the bytes each stream took, the
// port calls made, and the status.
#include "driver/console.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zobal::driver {
namespace {

using Kind = WriteResult::Kind;

constexpr std::string_view kNote = "zobal: interrupted; note\n";

/// The process set's end of this process, which does not return.
struct Ended {};

/// One result of a write call: `token` is a kind letter (w written, b
/// would block, i interrupted, g reader gone, f failed, n no stream) and
/// the bytes taken, "w" alone for all of them.
WriteResult resultOf(std::string_view token, std::size_t size) {
  const std::string count{token.substr(1)};
  const std::size_t taken =
      count.empty() ? (token[0] == 'w' ? size : 0) : std::stoul(count);
  switch (token[0]) {
    case 'w':
      return WriteResult::of(Kind::written, taken);
    case 'b':
      return WriteResult::of(Kind::wouldBlock, taken);
    case 'i':
      return WriteResult::of(Kind::interrupted, taken);
    case 'g':
      return WriteResult::of(Kind::readerGone, taken);
    case 'f':
      return WriteResult::of(Kind::failed, taken, "No space left on device");
    default:
      return WriteResult::of(Kind::noStream, taken);
  }
}

/// A host that replays the results given, in call order (every byte taken
/// once they run out), and keeps what each stream took. Its trace: o or e
/// for a write on that stream, O or E for one within the ending's bound, a
/// for a wait for writability, t for taking interruptions, x for a broken
/// output.
class Replay final : public ConsolePort {
 public:
  Replay(const std::vector<std::string>& results, bool interruption,
         bool fatalPipe)
      : results_(results.begin(), results.end()),
        interruption_(interruption),
        fatalPipe_(fatalPipe) {}

  WriteResult write(Stream stream, std::string_view bytes) override {
    trace += stream == Stream::output ? "o" : "e";
    return take(stream, bytes);
  }
  WriteResult writeWithinBound(Stream stream, std::string_view bytes) override {
    trace += stream == Stream::output ? "O" : "E";
    return take(stream, bytes);
  }
  void awaitWritable(Stream /*stream*/) override { trace += "a"; }
  void takeInterruptions() override {
    trace += "t";
    if (interruption_) end();
  }
  void outputBroken() override {
    trace += "x";
    if (fatalPipe_) end();
  }

  Console console{*this};
  std::string out;
  std::string err;
  std::string trace;
  bool ended = false;

 private:
  WriteResult take(Stream stream, std::string_view bytes) {
    WriteResult result = WriteResult::of(Kind::written, bytes.size());
    if (!results_.empty()) {
      result = resultOf(results_.front(), bytes.size());
      results_.pop_front();
    }
    (stream == Stream::output ? out : err)
        .append(bytes.substr(0, result.count));
    return result;
  }
  [[noreturn]] void end() {
    ended = true;
    console.end(kNote);
    throw Ended{};
  }

  std::deque<std::string> results_;
  bool interruption_;
  bool fatalPipe_;
};

struct Case {
  const char* name;
  /// The run's writes: "o:" or "e:" and the text.
  std::vector<std::string> writes;
  std::vector<std::string> results;
  bool interruption = false;  // taking interruptions ends the run
  bool fatalPipe = false;     // a broken output ends the run
  std::string out;
  std::string err;
  std::string trace;
  bool ended = false;
  int status = 0;  // of a run that returned 0
};

TEST(Console, EachWriteResultMeansWhatItSays) {
  const std::string lost =
      "zobal: cannot write to standard output: No space left on device\n";
  const Case cases[] = {
      {"taken in pieces",
       {"o:abc\n"},
       {"w1", "w2", "w1"},
       false,
       false,
       "abc\n",
       "",
       "ooo"},
      {"a full stream is waited for",
       {"o:abc"},
       {"b", "w"},
       false,
       false,
       "abc",
       "",
       "oao"},
      {"an interruption mid-line: the taken part, its line feed, the note; "
       "nothing more for the next target",
       {"o:1) x... ", "o:2) y... "},
       {"i3"},
       true,
       false,
       "1) \n",
       std::string{kNote},
       "otOE",
       true},
      {"a look that finds no interruption goes on",
       {"o:ab", "o:c"},
       {"i1"},
       false,
       false,
       "abc",
       "",
       "otoo"},
      {"the open line is that of the bytes taken",
       {"o:a\nb"},
       {"i2"},
       true,
       false,
       "a\n",
       std::string{kNote},
       "otE",
       true},
      {"a reader gone, the run going on: that stream no more",
       {"o:a", "o:b", "e:e"},
       {"g"},
       false,
       false,
       "",
       "e",
       "oxe"},
      {"a reader gone ending the run: no line feed, the note still said",
       {"o:1) x... ", "o:Built\n"},
       {"w", "g"},
       false,
       true,
       "1) x... ",
       std::string{kNote},
       "ooxE",
       true},
      {"an output failed for good: said once, no more written, status 1",
       {"o:a", "o:b", "e:e"},
       {"f"},
       false,
       false,
       "",
       lost + "e",
       "oee",
       false,
       1},
      {"no output at all: quiet",
       {"o:a", "o:b", "e:e"},
       {"n"},
       false,
       false,
       "",
       "e",
       "oe"},
      {"a failing standard error: quiet, the output unharmed",
       {"e:e", "e:f", "o:a"},
       {"f"},
       false,
       false,
       "a",
       "",
       "eo"},
      {"the ending's writes held past the bound are dropped",
       {"o:1) x... ", "o:more"},
       {"w", "i", "b", "b"},
       true,
       false,
       "1) x... ",
       "",
       "ootOE",
       true},
      {"a further interruption drops the rest of the ending",
       {"o:1) ", "o:2) "},
       {"w", "i", "i"},
       true,
       false,
       "1) ",
       std::string{kNote},
       "ootOE",
       true},
      {"the ending's line feed finding the reader gone: the note still said",
       {"o:1) ", "o:2) "},
       {"w", "i", "g"},
       true,
       false,
       "1) ",
       std::string{kNote},
       "ootOE",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Replay host{c.results, c.interruption, c.fatalPipe};
    try {
      for (const std::string& write : c.writes) {
        host.console.write(write[0] == 'o' ? Stream::output : Stream::error,
                           std::string_view{write}.substr(2));
      }
    } catch (const Ended&) {
    }
    EXPECT_EQ(host.out, c.out);
    EXPECT_EQ(host.err, c.err);
    EXPECT_EQ(host.trace, c.trace);
    EXPECT_EQ(host.ended, c.ended);
    EXPECT_EQ(host.console.status(0), c.status);
    EXPECT_EQ(host.console.outputLost(), c.status == 1);
  }
}

TEST(Console, ARunEndsOnceAndWritesNothingAfter) {
  Replay host{{}, false, false};
  host.console.write(Stream::output, "1) x... ");
  host.console.end(kNote);
  host.console.end(kNote);
  host.console.write(Stream::output, "Built\n");
  host.console.write(Stream::error, "more\n");
  EXPECT_EQ(host.out, "1) x... \n");
  EXPECT_EQ(host.err, kNote);
  EXPECT_EQ(host.trace, "oOE");
}

}  // namespace
}  // namespace zobal::driver
