#include "driver/build_run.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "cmdline/reader.hpp"
#include "cmdline/usage.hpp"
#include "driver/jobs.hpp"
#include "driver/target_list.hpp"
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

/// "Failed (REASON)" and the build's output, as failureReport describes.
std::string report(std::string_view reason, const ToolchainOutcome& outcome) {
  std::string text = "Failed (" + std::string{reason} + ")\n";
  std::string_view rest = outcome.output;
  std::size_t shown = 0;
  std::size_t kept = 0;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{}
                                         : rest.substr(end + 1);
    ++kept;
    if (shown == kReportedOutputLines) continue;
    text.append(kIndent);
    appendCutLine(text, line);
    text.append("\n");
    ++shown;
  }
  // Beyond the cap the kept output holds fewer lines than were written.
  const std::size_t omitted = std::max(kept, outcome.outputLines) - shown;
  if (omitted != 0) {
    text.append(kIndent)
        .append("... ")
        .append(std::to_string(omitted))
        .append(omitted == 1 ? " more line\n" : " more lines\n");
  }
  return text;
}

/// The start of a target's line, written before its commands run.
std::string targetStart(std::span<const BuildTarget> targets,
                        std::size_t index) {
  std::string text = std::to_string(index + 1);
  text.append(") Compiling ")
      .append(targets[index].label)
      .append(" - (windows compiler)... ");
  return text;
}

/// How a Go package archive begins: the archive's mark, then the header of
/// its first member, whose name field starts with the name of go's package
/// data. Go writes a package that is not main as such an archive, under
/// `-o`'s name, and reports success. Other archives (a c-archive's first
/// member is its symbol table or its object) are what the user asked for.
constexpr std::string_view kPackageArchiveStart = "!<arch>\n__.PKGDEF";

/// The rest of a target's line once its build has ended, and whether the
/// target was built.
struct TargetEnd {
  bool built = false;
  std::string text;
};

/// Ends the targets' lines. A package archive is no program: that target
/// failed, and the archive goes, so that no program's name is left holding
/// it. A source that is one .go file (a file, not a folder named so) is the
/// same package for every target, so once one output is a program the
/// others are too, and are not looked at. A failed build's report says
/// when a file from before stands at its output's name, so that it is not
/// taken for this run's; it stays, as zobal deletes only what the run made.
class TargetEnds {
 public:
  TargetEnds(Host& host, const SourcePath& source, PathStatus status)
      : host_(host),
        oneFile_(status == PathStatus::file &&
                 fileExtension(source.file) == ".go") {}

  TargetEnd end(const ToolchainOutcome& build, const std::string& outputPath) {
    if (!build.succeeded()) {
      std::string reason = describeFailure(build);
      if (host_.queryPath(outputPath) == PathStatus::file) {
        reason += "; an older output stays at " + outputPath;
      }
      return {false, report(reason, build)};
    }
    if (programSeen_ ||
        host_.readFileStart(outputPath, kPackageArchiveStart.size()) !=
            kPackageArchiveStart) {
      programSeen_ = oneFile_;
      return {true, "Built " + outputPath + "\n"};
    }
    std::string reason = "not a program: the package is not main";
    if (!host_.removeFile(outputPath)) {
      reason += "; its archive stays at " + outputPath;
    }
    return {false, report(reason, build)};
  }

 private:
  Host& host_;
  bool oneFile_;
  bool programSeen_ = false;
};

/// Runs one `go env -w`, noting what it stores for the line an
/// interruption ends with; the run goes on whether or not it succeeds.
void storeSetting(Host& host, const ToolchainCommand& command) {
  host.storedSettings().storing(command);
  host.storedSettings().stored(host.runToolchain(command).succeeded());
}

/// The builds with up to `jobs` at once. Every setting is stored
/// first, one command at a time: `go env -w` rewrites the settings file in
/// place, with no lock, so a `go` started meanwhile could read it empty and
/// lose the user's own settings. The stored pair thus ends at the last
/// target's before any build starts. Each line is written in target order,
/// its end once that build has ended and every line before it is whole.
std::vector<bool> runOverlappingBuilds(Host& host, const SourcePath& source,
                                       TargetEnds& ends, unsigned jobs,
                                       std::span<const BuildTarget> targets) {
  struct Build {
    std::string outputPath;
    ToolchainCommand command;
    std::optional<TargetEnd> end;
  };
  std::vector<Build> builds;
  builds.reserve(targets.size());
  host.writeConsole(targetStart(targets, 0));
  for (const BuildTarget& target : targets) {
    std::string outputPath = outputPathFor(source.dir, source.file, target);
    auto [storeOs, storeArch, build] =
        toolchainCommands(target, outputPath, source.path);
    storeSetting(host, storeOs);
    storeSetting(host, storeArch);
    builds.push_back({std::move(outputPath), std::move(build), std::nullopt});
  }

  std::vector<std::pair<Ticket, std::size_t>> running;
  std::size_t started = 0;
  const auto startNext = [&] {
    running.emplace_back(host.startToolchain(builds[started].command), started);
    ++started;
  };
  while (started < builds.size() && running.size() < jobs) startNext();

  std::vector<bool> built;
  built.reserve(builds.size());
  std::size_t written = 0;
  while (!running.empty()) {
    std::pair<Ticket, ToolchainOutcome> next = host.waitToolchain();
    const auto ended = std::find_if(
        running.begin(), running.end(),
        [&](const auto& entry) { return entry.first == next.first; });
    if (ended == running.end()) continue;
    Build& done = builds[ended->second];
    done.end = ends.end(next.second, done.outputPath);
    running.erase(ended);
    if (started < builds.size()) startNext();
    while (written < builds.size() && builds[written].end) {
      const TargetEnd& end = *builds[written].end;
      built.push_back(end.built);
      host.writeConsole(end.text);
      if (++written < builds.size()) {
        host.writeConsole(targetStart(targets, written));
      }
    }
  }
  return built;
}

/// The builds one at a time, each line whole before the next build starts.
std::vector<bool> runBuildsInTurn(Host& host, const SourcePath& source,
                                  TargetEnds& ends,
                                  std::span<const BuildTarget> targets) {
  std::vector<bool> built;
  built.reserve(targets.size());
  for (std::size_t index = 0; index < targets.size(); ++index) {
    const BuildTarget& target = targets[index];
    host.writeConsole(targetStart(targets, index));
    const std::string outputPath =
        outputPathFor(source.dir, source.file, target);
    const auto [storeOs, storeArch, build] =
        toolchainCommands(target, outputPath, source.path);
    // Only the build's outcome counts; storing the settings may fail
    // without stopping the build.
    storeSetting(host, storeOs);
    storeSetting(host, storeArch);
    const TargetEnd end = ends.end(host.runToolchain(build), outputPath);
    built.push_back(end.built);
    host.writeConsole(end.text);
  }
  return built;
}

/// "zobal: N of M targets failed: A, B" and a line feed, the labels in
/// target order; empty when every target was built.
std::string failureSummary(std::span<const BuildTarget> targets,
                           const std::vector<bool>& built) {
  std::size_t failed = 0;
  std::string labels;
  for (std::size_t index = 0; index < targets.size(); ++index) {
    if (built[index]) continue;
    if (failed++ != 0) labels += ", ";
    labels += targets[index].label;
  }
  if (failed == 0) return {};
  return "zobal: " + std::to_string(failed) + " of " +
         std::to_string(targets.size()) + " targets failed: " + labels + "\n";
}

}  // namespace

int runProgram(Host& host, const std::vector<std::string>& arguments) {
  const cmdline::ReadOutcome outcome =
      cmdline::readCommandLine(kCommandLine, arguments);
  switch (outcome.kind) {
    case cmdline::ReadOutcome::Kind::help:
      host.writeConsole(cmdline::usageText(kCommandLine) + "\n");
      return host.outputLost() ? 1 : 0;
    case cmdline::ReadOutcome::Kind::error:
      host.writeConsole(cmdline::usageText(kCommandLine, outcome.text));
      return 1;
    case cmdline::ReadOutcome::Kind::value:
      break;
  }
  const JobsRequest request =
      readJobsRequest(host.environmentValue(kJobsVariable));
  if (request.kind == JobsRequest::Kind::refused) {
    host.writeError(request.error);
    return 1;
  }
  const TargetsRequest targets =
      readTargetsRequest(host.environmentValue(kTargetsVariable));
  if (targets.refused()) {
    host.writeError(targets.error);
    return 1;
  }
  const unsigned jobs =
      request.kind == JobsRequest::Kind::automatic
          ? automaticJobs(host.usableProcessors(), targets.targets.size())
          : request.count;
  const int status = runBuilds(host, outcome.text, jobs, targets.targets);
  // Progress lines lost to a failing standard output fail the run.
  return host.outputLost() ? 1 : status;
}

int runBuilds(Host& host, std::string_view pathValue, unsigned jobs,
              std::span<const BuildTarget> targets) {
  const SourcePath source = splitSourcePath(withoutLineFeeds(pathValue));
  host.writeConsole("Dir: " + source.dir + "\nFile: " + source.file + "\n");

  const PathStatus status = host.queryPath(source.path);
  if (status == PathStatus::missing) {
    host.writeConsole("[-] file does not exist!\n");
    return 1;
  }
  TargetEnds ends{host, source, status};
  const std::vector<bool> built =
      jobs > 1 ? runOverlappingBuilds(host, source, ends, jobs, targets)
               : runBuildsInTurn(host, source, ends, targets);
  const std::string summary = failureSummary(targets, built);
  if (summary.empty()) return 0;
  host.writeError(summary);
  return 1;
}

std::string failureReport(const ToolchainOutcome& outcome) {
  return report(describeFailure(outcome), outcome);
}

}  // namespace zobal::driver
