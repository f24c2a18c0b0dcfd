// The words of the tool's command line.
// One implementation per OS (os_posix.cpp, os_win32.cpp), above the core's
// platform layer and nothing else.
#pragma once

#include <string>
#include <vector>

namespace vusk::cli {

// The arguments after the program name: UTF-8 on Windows.
std::vector<std::string> CommandLineWords(int argc, char** argv);
#if defined(_WIN32)
// The words of `commandLine` after the program name, in UTF-8, split by the
// rules of CommandLineToArgvW.
std::vector<std::string> CommandLineWordsOf(const wchar_t* commandLine);
#endif

}  // namespace vusk::cli
