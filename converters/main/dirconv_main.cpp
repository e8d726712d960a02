/*
 * Hands the command-line arguments, without the program name, to DirconvMain.
 */
#include <iostream>

#include "converters/convert.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return converters::DirconvMain(args, std::cout);
}
