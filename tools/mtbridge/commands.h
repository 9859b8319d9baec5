// The subcommands; each takes its own argv with argv[0] = its name and
// returns the process exit status.
#pragma once

// The path mtbridge was started by (main's argv[0]): the library and the
// tool's second processes are found beside it.
extern const char* g_argv0;

int RunTerminal(int argc, char** argv);  // terminal.cpp
int RunHost(int argc, char** argv);      // host.cpp
int RunInspect(int argc, char** argv);   // viewer.cpp
int RunDemo(int argc, char** argv);      // demo.cpp
