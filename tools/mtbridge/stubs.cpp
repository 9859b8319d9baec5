// Placeholders until each subcommand lands in its own file.
#include <cstdio>

#include "tools/mtbridge/commands.h"
