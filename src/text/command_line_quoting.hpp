#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zobal::text {

/// Quotes one argument so that a program splitting its command line by the C
/// runtime rules reads it back unchanged. An argument is quoted when it is
/// empty or holds a space, tab, line feed, vertical tab or double quote;
/// inside quotes, 2n+1 backslashes stand before an embedded quote and 2n
/// before the closing one, and other backslashes stay as they are. An
/// embedded quote is always written \" and never as "", which runtimes (and
/// Go's own parser) read in different ways.
std::string quoteWindowsArgument(std::string_view argument);

/// The command line for CreateProcessW: the elements joined by single
/// spaces. The first element is the program name, which the C runtime reads
/// by simpler rules (up to the next quote when it starts with one, else up
/// to a space or tab, backslashes always literal): it is put in quotes when
/// it is empty or holds white space, and must hold no double quote (no
/// Windows file name does). Every other element goes through
/// quoteWindowsArgument.
std::string windowsCommandLine(const std::vector<std::string>& arguments);

}  // namespace zobal::text
