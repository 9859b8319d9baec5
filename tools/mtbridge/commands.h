// The subcommands; each takes its own argv with argv[0] = its name and
// returns the process exit status.
#pragma once

int RunTerminal(int argc, char** argv);  // terminal.cpp
int RunHost(int argc, char** argv);      // host.cpp
int RunInspect(int argc, char** argv);   // inspect.cpp
int RunDemo(int argc, char** argv);      // demo.cpp
