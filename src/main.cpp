/*
 * Runs the driver on this platform's host, whose finish settles the exit status.
 */
#include <string>
#include <vector>

#include "driver/build_run.hpp"
#include "platform/host.hpp"

int main(int argc, char** argv) {
  const auto host = zobal::platform::makeHost();
  return host->finish(zobal::driver::runProgram(
      *host, std::vector<std::string>(argv, argv + argc)));
}
