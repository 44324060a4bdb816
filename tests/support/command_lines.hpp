#pragma once

// The command lines that both the reader's test and the program's test
// run, each with what it gives: the path the reader took, help, or an
// error message (the program then prints it before the usage text).

#include <string>
#include <vector>

namespace zobal::testing {

struct CommandLineCase {
  enum class Gives { path, help, error };
  std::vector<std::string> arguments;
  Gives gives;
  std::string text;  // the path, or the error message
};

inline const std::vector<CommandLineCase>& commandLineCases() {
  using Gives = CommandLineCase::Gives;
  static const std::vector<CommandLineCase> cases{
      {{}, Gives::error, "[-p|--path] is required"},
      {{"-p", "a.go"}, Gives::path, "a.go"},
      {{"--path", "a.go"}, Gives::path, "a.go"},
      {{"-p=a.go"}, Gives::path, "a.go"},
      {{"--path=a.go"}, Gives::path, "a.go"},
      {{"--path", "a=b.go"}, Gives::path, "a=b.go"},
      {{"-p", "-x.go"}, Gives::path, "-x.go"},
      {{"-h"}, Gives::help, ""},
      {{"--help"}, Gives::help, ""},
      {{"-hp", "a.go"}, Gives::help, ""},
      {{"a.go", "-h"}, Gives::help, ""},
      {{"-p", "a.go", "--bogus", "-h"}, Gives::help, ""},
      {{"-p", "-hello.go"}, Gives::help, ""},
      {{"-p=C:\\hello.go"}, Gives::help, ""},
      {{"-p"}, Gives::error, "not enough arguments for -p|--path"},
      {{"--path="}, Gives::error, "not enough arguments for -p|--path"},
      {{"-h="}, Gives::error, "not enough arguments for -h|--help"},
      {{"-p", "a.go", "-p", "b.go"},
       Gives::error,
       "[-p|--path] can only be present once"},
      {{"-p", "a.go", "-p"},
       Gives::error,
       "not enough arguments for -p|--path"},
      {{"--path=a.go", "-p"},
       Gives::error,
       "[-p|--path] can only be present once"},
      {{"--path=a.go", "-xpx"},
       Gives::error,
       "[-p|--path] can only be present once"},
      {{"-hh"}, Gives::error, "[-h|--help] can only be present once"},
      {{"-pp", "a.go"},
       Gives::error,
       "[-p|--path] argument: The parameter must follow"},
      {{"-p", "a.go", "extra", "more"},
       Gives::error,
       "unknown arguments extra more"},
      {{"-xp", "a.go"}, Gives::error, "unknown arguments -xp a.go"},
      {{"-p", "a.go", "-", "--"}, Gives::error, "unknown arguments - --"},
      {{"--PATH", "a.go"}, Gives::error, "[-p|--path] is required"},
      {{"--path=a=b.go"}, Gives::error, "[-p|--path] is required"},
      // The usage page's examples of one-dash words.
      {{"-path", "hello.go"}, Gives::help, ""},
      {{"-phello.go"}, Gives::help, ""},
      {{"-path=x.go"}, Gives::help, ""},
      {{"-p=hello.go"}, Gives::help, ""},
      {{"-px.go"}, Gives::error, "[-p|--path] is required"},
  };
  return cases;
}

/// The case's arguments, each in brackets, for a trace.
inline std::string traceOf(const CommandLineCase& row) {
  std::string trace;
  for (const std::string& argument : row.arguments) {
    trace += "[" + argument + "]";
  }
  return trace;
}

}  // namespace zobal::testing
