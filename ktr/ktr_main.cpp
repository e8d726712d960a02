/*
 * Hands the process arguments to ktr::Main; its result becomes the exit code.
 */
#include "ktr/ktr.h"

int main(int argc, char** argv) { return ktr::Main(argc, argv); }
