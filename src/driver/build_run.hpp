#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/usage.hpp"
#include "driver/host.hpp"
#include "driver/targets.hpp"

namespace zobal::driver {

/// zobal's options: help first, as every command line has it, then the
/// source path.
inline constexpr std::array<cmdline::OptionSpec, 2> kOptions{{
    {'h', "help", false, false, "Print help information"},
    {'p', "path", true, true, "path/to/program.go t compile"},
}};

inline constexpr cmdline::CommandLineSpec kCommandLine{
    "zobal", "Multi-OS Golang compiler (windows)", kOptions};

/// How many lines of a failed build's output the report shows.
inline constexpr std::size_t kReportedOutputLines = 20;

/// How many bytes of one such line it shows; the rest of the line is
/// counted, so a single line of garbage cannot flood a console.
inline constexpr std::size_t kReportedLineWidth = 512;

/// The whole program: reads the command line (`arguments[0]` is the
/// program's own name), answers help and errors, refuses a bad ZOBAL_JOBS,
/// then a bad ZOBAL_TARGETS, on standard error, else runs the builds.
/// Returns the exit status.
int runProgram(Host& host, const std::vector<std::string>& arguments);

/// Reports the source, refuses a missing one (status 1), then builds the
/// targets (one or more) in their order, up to `jobs` of them at once. Returns
/// 0 only when every build succeeded; after a failed one, a closing line on
/// standard error names the targets that failed. Whatever `jobs` is,
/// standard output gets the same bytes in the same order.
int runBuilds(Host& host, std::string_view pathValue, unsigned jobs = 1,
              std::span<const BuildTarget> targets = buildTargets);

/// The rest of a progress line after a failed build: "Failed (...)" and the
/// toolchain's output, indented, at most kReportedOutputLines lines of it,
/// each cut after kReportedLineWidth bytes.
std::string failureReport(const ToolchainOutcome& outcome);

}  // namespace zobal::driver
