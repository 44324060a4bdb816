#pragma once

#include <string>
#include <vector>

#include "cmdline/usage.hpp"

namespace zobal::cmdline {

/// What reading a command line came to: a help request, an error message to
/// show above the usage text, or the value of the option that takes one.
struct ReadOutcome {
  enum class Kind { help, error, value };

  Kind kind;
  std::string text;  // the error message or the value

  bool operator==(const ReadOutcome&) const = default;
};

/// Reads `arguments` (the first element, the program's name, is skipped)
/// against `spec.options`, whose first option is the help flag. Pure: it
/// writes nothing and never ends the process.
///
/// Options are taken one at a time in their order, each scanning every
/// token, so a help request anywhere wins over every error. A token names an
/// option as "--name", as "-x" (the letter anywhere in a short token; a
/// value option's letter must be last and single), or as either of those
/// followed by "=value", cut at the last "=". Named tokens and their values
/// are consumed; whatever is left over is an error.
ReadOutcome readCommandLine(const CommandLineSpec& spec,
                            const std::vector<std::string>& arguments);

}  // namespace zobal::cmdline
