/*
 * Hands the arguments to RunProgram and returns its exit status.
 */
#include "cli/driver.h"

int main(int argc, char** argv) { return trawlbox::RunProgram(argc, argv); }
