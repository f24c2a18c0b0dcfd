// This account, the running programs, and a program file's version record.
// One implementation per OS (os_posix.cpp, os_win32.cpp), above the core's
// platform layer and nothing else.
#pragma once

#include <string>
#include <vector>

namespace vusk::cli {

// The home folder of this account from the password database (not $HOME);
// empty when there is none, and on Windows.
std::string AccountHomeFolder();

// A running process as the system shows it; what it cannot tell stays empty.
struct RunningProgram {
  int Pid = 0;
  bool ArgsKnown = false;
  std::vector<std::string> Args;  // its command line, its own name first
  std::string WorkingFolder;      // its current folder
  std::string OwnerHome;          // the home folder of the account it runs as
};

// The other running processes of the program called `name` (the process
// name or the executable's file name), by process id. Windows: none yet.
std::vector<RunningProgram> ProgramsNamed(const std::string& name);

#if !defined(_WIN32)
// The program `name` found through PATH (as execvp would look), or empty.
std::string FindProgram(const std::string& name);
#endif

// Windows: the module file's version record ("FileVersion 1.0.0,
// ProductVersion 1.0.0, ..."); empty elsewhere or without one.
std::string ModuleVersionRecord(const std::string& moduleFile);

}  // namespace vusk::cli
