#include <string>
#include <vector>

#include "driver/build_run.hpp"
#include "platform/host.hpp"
#include "platform/host_windows.hpp"

// wmain, so arguments arrive as UTF-16 whatever the code page; they become
// UTF-8 once, here.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    arguments.push_back(zobal::platform::utf8FromWide(argv[i]));
  }
  const auto host = zobal::platform::makeHost();
  return host->finish(zobal::driver::runProgram(*host, arguments));
}
