// A command of the command-line host as the table in main.cpp holds it, and
// its command line once parsed. Each command returns the process exit
// status: 0 success, 1 a failure reported on stderr (2, a usage error, is
// decided before a command runs).
#pragma once

#include <string>
#include <vector>

#include "tools/host/module_loader.h"

namespace vusk::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The options a command accepts, as bits of CommandSpec::Options.
enum OptionBit : unsigned {
  kOptJson = 1u << 0,           // --json
  kOptNamesOnly = 1u << 1,      // -1
  kOptDirectory = 1u << 2,      // -C DIR, --directory DIR
  kOptStdout = 1u << 3,         // -O, --to-stdout
  kOptKeep = 1u << 4,           // -k, --keep-old-files
  kOptQuiet = 1u << 5,          // -q, --quiet
  kOptVerbose = 1u << 6,        // -v, --verbose
  kOptConfigDir = 1u << 7,      // --config-dir DIR
  kOptExclude = 1u << 8,        // --exclude PATTERN, repeatable
  kOptFilesFrom = 1u << 9,      // -T FILE, --files-from FILE
  kOptStrip = 1u << 10,         // --strip-components N
  kOptVerify = 1u << 11,        // --verify
  kOptStopOnError = 1u << 12,   // --stop-on-error
  kOptForeground = 1u << 13,    // -f, --foreground
  kOptDebug = 1u << 14,         // -d, --debug (and -f)
  kOptMountOptions = 1u << 15,  // -o OPTION[,OPTION...], repeatable
  kOptHere = 1u << 16,          // --here
  kOptRemove = 1u << 17,        // --remove
  kOptAskFolder = 1u << 18,     // --ask-folder
};

// The words a command takes after its options.
enum class Operands {
  kNone,
  kPackage,       // PACKAGE
  kPackageNames,  // PACKAGE [NAME...]
  kPackageDir,    // PACKAGE DIR
  kDir,           // DIR
  kAnyWords,      // every word as it is, options too: nothing is parsed
};

// A command line after parsing; paths and names as the user typed them.
struct Invocation {
  std::string ModuleFile;          // the module to load
  std::vector<std::string> Args;   // positional words after the command
  std::string Package;             // Args[0] for commands that take one
  std::vector<std::string> Names;  // Args after the package: patterns
  std::string Dir;                 // the DIR operand of mount and umount
  std::string Directory;           // -C
  std::string ConfigDir;           // --config-dir
  bool Json = false;
  bool NamesOnly = false;
  bool ToStdout = false;
  bool KeepOld = false;
  bool Quiet = false;
  bool Verbose = false;
  std::vector<std::string> Excludes;   // --exclude, as typed
  std::vector<std::string> FilesFrom;  // -T, each a file or "-"
  unsigned StripComponents = 0;
  bool Verify = false;
  bool StopOnError = false;
  bool Foreground = false;
  bool Debug = false;
  std::vector<std::string> MountOptions;  // -o, one option a word
  bool Here = false;
  bool AskFolder = false;
  bool Remove = false;
};

// What a command runs with: the loaded module (when the command needs one)
// and the parsed command line.
struct CommandContext {
  const host::Module* Module = nullptr;
  Invocation Call;
};

// One row of main's dispatch table. A new command is one more row.
struct CommandSpec {
  const char* Name;
  const char* Help;  // printed by 'vusk NAME --help'
  unsigned Options;  // OptionBit values it accepts
  Operands Takes;
  bool LoadsModule;
  int (*Run)(const CommandContext& context);
};

}  // namespace vusk::cli
