#include "cli/quit.h"

int main() { trawlbox::QuitProgram(13); }
