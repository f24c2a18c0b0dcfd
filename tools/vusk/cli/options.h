// The tool's command line: the options every command takes, and each
// command's own, as its CommandSpec allows them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/vusk/cli/command.h"

namespace vusk::cli {

// A command line with the options of the tool itself taken out.
struct ToolOptions {
  std::string ModuleFile;          // --module; empty when not given
  bool Version = false;            // --version
  std::vector<std::string> Words;  // the command and its own words
};

// Takes --module PATH, --module=PATH and --version from anywhere before
// "--". False with the message for a --module without its PATH.
bool ParseToolOptions(const std::vector<std::string>& all, ToolOptions* out,
                      std::string* error);

enum class ParseOutcome { kParsed, kHelp, kUsageError };

// Reads a command's words (words[0], its name, is skipped) into `call`:
// combined short flags ("-kv"), values attached or in the next word ("-CDIR",
// "-C DIR", "--directory=DIR", "--directory DIR"), "--" ending the options,
// "-" as an argument. kHelp at -h or --help; kUsageError with the message
// (it starts with the command's name) for anything the command does not
// take.
ParseOutcome ParseCommandWords(const CommandSpec& spec,
                               const std::vector<std::string>& words,
                               Invocation* call, std::string* error);

bool IsHelp(std::string_view word);
// A word starting with '-' (but not "-" alone) is an option.
bool IsOption(std::string_view word);

}  // namespace vusk::cli
