// Entry point of tolvarent-archive: the standard streams handed to the tool.
#include <iostream>
#include <string>
#include <vector>

#include "tolvarent/archive/archive_tool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = tolvarent::runArchiveTool(args, std::cin, std::cout, std::cerr);
  std::cout.flush();
  return std::cout ? status : 1;
}
