// The source path functions on any bytes: the split puts the path back
// together, the volume name fits in the path and stays one on its own, the
// extension is the file's last dotted part, and each output path is dir,
// stem, "-", label and suffix.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/targets.hpp"
#include "fuzz/check.hpp"

namespace {

using zobal::fuzz::check;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  namespace driver = zobal::driver;
  const std::string path{reinterpret_cast<const char*>(data), size};

  const std::size_t volume = driver::volumeNameLength(path);
  check(volume <= path.size(), "volumeNameLength(path) <= length");
  if (volume > 0) {
    check(driver::volumeNameLength(path.substr(0, volume)) == volume,
          "a volume name alone is the same volume name");
  }

  const driver::SourcePath source = driver::splitSourcePath(path);
  check(source.path == path, "the split keeps the path");
  check(source.dir + source.file == path, "dir + file == path");
  check(source.dir.size() >= volume, "the dir holds the volume name");
  check(source.file.find_first_of("\\/") == std::string::npos,
        "the file holds no separator");
  check(source.dir.size() == volume || isSeparator(source.dir.back()),
        "the dir ends at a separator or is the volume name");

  const std::string_view extension = driver::fileExtension(source.file);
  const std::string_view file = source.file;
  check(file.ends_with(extension), "the extension ends the file name");
  if (extension.empty()) {
    check(file.find('.') == std::string_view::npos,
          "no extension only without a dot");
  } else {
    check(extension.front() == '.' &&
              extension.find('.', 1) == std::string_view::npos,
          "the extension is one dot and what follows it");
  }
  // A share name may hold a dot (\\server\v1.2) but is no file.
  if (source.dir.size() > volume || !source.file.empty()) {
    check(driver::fileExtension(path) == extension,
          "the extension of the path is the extension of its file");
  }

  const std::string stem{file.substr(0, file.size() - extension.size())};
  for (const driver::BuildTarget& target : driver::buildTargets) {
    std::string expected = source.dir + stem + "-";
    expected.append(target.label).append(driver::executableSuffix(target.os()));
    check(driver::outputPathFor(source.dir, source.file, target) == expected,
          "output path == dir + stem + \"-\" + label + suffix");
  }
  return 0;
}
