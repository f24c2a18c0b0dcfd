// vusk: lists, extracts and tests VUSK packages through the packer module,
// loaded and driven exactly as a file manager drives it.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/host/module_loader.h"
#include "tools/vusk/commands.h"
#include "tools/vusk/mount.h"
#include "tools/vusk/name_filter.h"
#include "tools/vusk/options.h"
#include "tools/vusk/os.h"
#include "tools/vusk/output.h"
#include "tools/vusk/register_doublecmd.h"

namespace {

using namespace vusk::cli;

constexpr char kMainHelp[] =
    "usage: vusk [--module PATH] COMMAND [OPTIONS] PACKAGE [NAME...]\n"
    "\n"
    "commands:\n"
    "  list [-1 | --json] PACKAGE [NAME...]   list the entries\n"
    "  extract [-C DIR | -O] [-k] [-q | -v] [--strip-components N]\n"
    "          [--verify] PACKAGE [NAME...]   extract entries\n"
    "  test [-q] PACKAGE [NAME...]            check the body checksum, read\n"
    "                                         every entry\n"
    "  info [--json] PACKAGE                  trailer, checksum, counts,\n"
    "                                         product name\n"
    "  register-doublecmd [--config-dir DIR]  register the module in Double\n"
    "                                         Commander for *.vusk\n"
    "  mount [-f] [-o OPTION,...] PACKAGE DIR show the package as a read-only\n"
    "                                         folder at DIR (Linux)\n"
    "  umount DIR                             end that mount\n"
    "  help [COMMAND]                         this help, or one command's\n"
    "\n"
    "list, extract and test also take --exclude PATTERN (repeatable),\n"
    "-T FILE (names from FILE, one a line; '-' for standard input);\n"
    "extract and test carry on after a failed entry unless --stop-on-error.\n"
    "\n"
    "NAMEs are glob patterns ('Help/*'), with either separator. PACKAGE '-'\n"
    "reads the package from standard input.\n"
    "\n"
    "options:\n"
    "  --module PATH   load this module instead of the one beside vusk\n"
    "  --version       the tool's version and the module it loads\n"
    "  -h, --help      this help; 'vusk COMMAND --help' for one command\n"
    "\n"
    "exit status: 0 success, 1 failure, 2 usage error\n";

// The commands; one more row adds one.
const CommandSpec kCommands[] = {
    {"list", kListHelp, kOptJson | kOptNamesOnly | kOptExclude | kOptFilesFrom,
     true, true, true, &RunList},
    {"extract", kExtractHelp,
     kOptDirectory | kOptStdout | kOptKeep | kOptQuiet | kOptVerbose |
         kOptExclude | kOptFilesFrom | kOptStrip | kOptVerify | kOptStopOnError,
     true, true, true, &RunExtract},
    {"test", kTestHelp,
     kOptQuiet | kOptExclude | kOptFilesFrom | kOptStopOnError, true, true,
     true, &RunTest},
    {"info", kInfoHelp, kOptJson, true, false, true, &RunInfo},
    {"register-doublecmd", kRegisterDoubleCmdHelp, kOptConfigDir, false, false,
     true, &RunRegisterDoubleCmd},
};

// A usage error: one line, and where to read more.
int UsageError(const std::string& message, const char* command) {
  std::string more = command ? std::string("vusk ") + command + " --help"
                             : std::string("vusk --help");
  std::fprintf(stderr, "vusk: %s\ntry '%s'\n", message.c_str(), more.c_str());
  return kExitUsage;
}

int Help(const char* help) {
  std::fputs(help, stdout);
  return kExitOk;
}

const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec& c : kCommands) {
    if (name == c.Name) return &c;
  }
  return nullptr;
}

int Main(int argc, char** argv) {
  ToolOptions tool;
  std::string error;
  if (!ParseToolOptions(CommandLineWords(argc, argv), &tool, &error)) {
    return UsageError(error, nullptr);
  }
  std::string moduleFile = tool.ModuleFile;
  const std::vector<std::string>& words = tool.Words;
  if (moduleFile.empty()) moduleFile = DefaultModuleFile();
  if (tool.Version) return RunVersion(moduleFile);
  if (words.empty()) return UsageError("no command given", nullptr);

  const std::string& command = words[0];
  if (IsHelp(command) || command == "help") {
    if (words.size() > 1 && words[1] == "mount") {
      return RunMount({"mount", "--help"}, moduleFile);
    }
    if (words.size() > 1 && words[1] == "umount") {
      return RunUmount({"umount", "--help"});
    }
    const CommandSpec* spec =
        words.size() > 1 ? FindCommand(words[1]) : nullptr;
    return Help(spec ? spec->Help : kMainHelp);
  }
  // The mount commands read through the core and parse their own options.
  if (command == "mount") return RunMount(words, moduleFile);
  if (command == "umount") return RunUmount(words);
  const CommandSpec* spec = FindCommand(command);
  if (spec == nullptr) {
    return UsageError(
        (IsOption(command) ? "unknown option '" : "unknown command '") +
            command + "'",
        nullptr);
  }
  CommandContext context;
  context.Call.ModuleFile = moduleFile;
  switch (ParseCommandWords(*spec, words, &context.Call, &error)) {
    case ParseOutcome::kParsed:
      break;
    case ParseOutcome::kHelp:
      return Help(spec->Help);
    case ParseOutcome::kUsageError:
      return UsageError(error, spec->Name);
  }
  for (const std::string& file : context.Call.FilesFrom) {
    std::string reason;
    if (!ReadNameList(file, &context.Call.Names, &reason)) {
      std::fprintf(stderr, "vusk: %s: cannot read the names: %s\n",
                   file == "-" ? "standard input" : ForDisplay(file).c_str(),
                   reason.c_str());
      return kExitFailure;
    }
  }
  if (!spec->LoadsModule) return spec->Run(context);

  vusk::host::Module module;
  std::string modulePath;
  if (!ToModulePath(moduleFile, &modulePath, &error) ||
      !vusk::host::LoadModule(modulePath, &module, &error)) {
    std::fprintf(stderr, "vusk: cannot load the module %s: %s\n",
                 ForDisplay(moduleFile).c_str(), error.c_str());
    return kExitFailure;
  }
  context.Module = &module;
  int status = spec->Run(context);
  vusk::host::UnloadModule(&module);
  return status;
}

}  // namespace

// Whatever the command, output lost on a full disk or a closed pipe ends
// in one line saying so and exit status 1.
int main(int argc, char** argv) {
  return vusk::cli::FinishStdout(Main(argc, argv));
}
