#include "driver/build_run.hpp"

#include <algorithm>

#include "cmdline/reader.hpp"
#include "cmdline/usage.hpp"
#include "driver/targets.hpp"
#include "driver/toolchain.hpp"

namespace zobal::driver {

namespace {

constexpr std::string_view kIndent = "    ";

std::string withoutLineFeeds(std::string_view text) {
  std::string result{text};
  result.erase(std::remove(result.begin(), result.end(), '\n'), result.end());
  return result;
}

/// Appends `line`, or its first kReportedLineWidth bytes and a count of the
/// rest. The cut never splits a UTF-8 sequence, which a console would show
/// as a broken character.
void appendCutLine(std::string& report, std::string_view line) {
  if (line.size() <= kReportedLineWidth) {
    report.append(line);
    return;
  }
  std::size_t cut = kReportedLineWidth;
  while (cut > kReportedLineWidth - 3 &&
         (static_cast<unsigned char>(line[cut]) & 0xC0U) == 0x80U) {
    --cut;
  }
  const std::size_t rest = line.size() - cut;
  report.append(line.substr(0, cut))
      .append(" ... (")
      .append(std::to_string(rest))
      .append(rest == 1 ? " more byte)" : " more bytes)");
}

}  // namespace

int runProgram(Host& host, const std::vector<std::string>& arguments) {
  const cmdline::ReadOutcome outcome =
      cmdline::readCommandLine(kCommandLine, arguments);
  switch (outcome.kind) {
    case cmdline::ReadOutcome::Kind::help:
      host.writeConsole(cmdline::usageText(kCommandLine) + "\n");
      return 0;
    case cmdline::ReadOutcome::Kind::error:
      host.writeConsole(cmdline::usageText(kCommandLine, outcome.text));
      return 1;
    case cmdline::ReadOutcome::Kind::value:
      break;
  }
  return runBuilds(host, outcome.text);
}

int runBuilds(Host& host, std::string_view pathValue) {
  const SourcePath source = splitSourcePath(withoutLineFeeds(pathValue));
  host.writeConsole("Dir: " + source.dir + "\nFile: " + source.file + "\n");

  if (host.queryPath(source.path) == PathStatus::missing) {
    host.writeConsole("[-] file does not exist!\n");
    return 1;
  }

  bool allBuilt = true;
  int position = 0;
  for (const BuildTarget& target : buildTargets) {
    ++position;
    host.writeConsole(std::to_string(position) + ") Compiling " +
                      std::string{target.label} + " - ");
    const std::string outputPath =
        outputPathFor(source.dir, source.file, target);
    host.writeConsole("(windows compiler)... ");

    ToolchainOutcome build;
    for (const ToolchainCommand& command :
         toolchainCommands(target, outputPath, source.path)) {
      // Only the build's outcome counts; storing the settings may fail
      // without stopping the build.
      build = host.runToolchain(command);
    }
    if (build.succeeded()) {
      host.writeConsole("Built " + outputPath + "\n");
    } else {
      allBuilt = false;
      host.writeConsole(failureReport(build));
    }
  }
  return allBuilt ? 0 : 1;
}

std::string failureReport(const ToolchainOutcome& outcome) {
  std::string report = "Failed (" + describeFailure(outcome) + ")\n";
  std::string_view rest = outcome.output;
  std::size_t shown = 0;
  std::size_t omitted = 0;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{}
                                         : rest.substr(end + 1);
    if (shown == kReportedOutputLines) {
      ++omitted;
      continue;
    }
    report.append(kIndent);
    appendCutLine(report, line);
    report.append("\n");
    ++shown;
  }
  if (omitted != 0) {
    report.append(kIndent)
        .append("... ")
        .append(std::to_string(omitted))
        .append(omitted == 1 ? " more line\n" : " more lines\n");
  }
  return report;
}

}  // namespace zobal::driver
