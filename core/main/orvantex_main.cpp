/*
 * Passes the command line to OrvantexMain and returns its result.
 */
#include "core/orvantex.h"

int main(int argc, char** argv) { return OrvantexMain(argc, argv); }
