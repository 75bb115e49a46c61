#include "cli/str_helpers.h"
