#pragma once
// Process routines: is a program running, end it, start one.
//
// Programs are started with an argument vector, never through a shell: a command line is split
// into arguments by platform::Processes::SplitCommandLine (blanks separate, double quotes group),
// so nothing in it can run a second command or expand anything.

#include <string>
#include <vector>

#include "platform/Processes.h"

// Adds the full executable path of every running process with a pid above 9 whose executable we
// may read (our own user's processes; every process for root). True when AList is not empty.
bool GetProcessList(std::vector<std::string>& AList);

// True when a process from GetProcessList has the file name AExeName (A-Z case ignored). When that
// list is empty, the kernel's short names of all processes are compared instead.
bool ProcessIsRunning(const std::string& AExeName);

// Kills (SIGKILL) the first process from GetProcessList whose executable file name equals AExeName
// (A-Z case ignored), through a pid file descriptor after checking the name again on that very
// process. True when it was killed; false when none matched or the kill failed. Does not wait
// for the process to end.
bool KillProcess(const std::string& AExeName);

// Starts AFilename with ACommandLine, whose first argument is the child's argv[0] as in a
// Windows command line (an empty command line gives argv {AFilename}). With AFilename empty the
// first argument names the program. The child runs on unwatched and is reaped when it ends.
// True when it started.
bool ExecuteProcess(const std::string& AFilename, const std::string& ACommandLine);

// Starts AFilename with the arguments in AParams, in AFilename's own folder. Returns the child;
// the caller waits for it or lets it go. Failure raises the operating-system error
// (std::system_error).
platform::Processes::TChildProcess ExecuteProcessAndReturnHandle(const std::string& AFilename,
                                                                 const std::string& AParams);
