// The terminal and the standard streams, and what an interrupt does.
// One implementation per OS (os_posix.cpp, os_win32.cpp), above the core's
// platform layer and nothing else.
#pragma once

#include <cstdio>
#include <string_view>

namespace vusk::cli {

bool StderrIsTerminal();
// While on, an interrupt (Ctrl+C, SIGTERM) first ends the open line on
// stderr, then ends the tool as it would have without.
void SetInterruptLineEnd(bool on);
// Entry bytes go to stdout unchanged.
void SetStdoutBinary();
// fwrite of a large block of text, as the stream's mode would write it
// (on Windows, text mode turns each '\n' into "\r\n"), but in one write:
// the C library's text mode writes a few hundred bytes at a time.
bool WriteTextBlock(std::FILE* file, std::string_view text);

// SIGINT, SIGTERM and SIGHUP (Ctrl+C, Ctrl+Break and closing the console
// on Windows) remove the pending file's temporary name and end
// the progress line SetInterruptLineEnd marks as open; then the signal's
// default action ends the program, as a shell expects (on Windows the
// system's own end of a console program).
void InstallInterruptHandlers();

}  // namespace vusk::cli
