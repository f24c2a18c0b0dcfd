// vusk: lists, extracts and tests VUSK packages through the packer module,
// loaded and driven exactly as a file manager drives it.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/host/module_loader.h"
#include "tools/vusk/cli/command.h"
#include "tools/vusk/cli/options.h"
#include "tools/vusk/commands/commands.h"
#include "tools/vusk/commands/name_filter.h"
#include "tools/vusk/doublecmd/register.h"
#include "tools/vusk/mount/mount.h"
#include "tools/vusk/os/command_line.h"
#include "tools/vusk/os/names.h"
#include "tools/vusk/output/desktop_notice.h"
#include "tools/vusk/output/output.h"
#include "tools/vusk/output/report.h"

namespace {

using namespace vusk::cli;

// Also shown for "help" with a name that is no command. The text is separate from kCommands, so a
// new row there needs its line added here by hand.
constexpr char kMainHelp[] =
    "usage: vusk [--module PATH] COMMAND [OPTIONS] PACKAGE [NAME...]\n"
    "\n"
    "commands:\n"
    "  list [-1 | --json] PACKAGE [NAME...]   list the entries\n"
    "  extract [-C DIR | --here | --ask-folder | -O] [-k] [-q | -v]\n"
    "          [--strip-components N] [--verify] PACKAGE [NAME...]\n"
    "                                         extract entries\n"
    "  test [-q] PACKAGE [NAME...]            check the body checksum, read\n"
    "                                         every entry\n"
    "  info [--json] PACKAGE                  trailer, checksum, counts,\n"
    "                                         product name\n"
    "  register-doublecmd [--remove] [--config-dir DIR]\n"
    "                                         register the module in Double\n"
    "                                         Commander for *.vusk (or take\n"
    "                                         it out again)\n"
    "  mount [-f] [-o OPTION,...] PACKAGE DIR show the package as a read-only\n"
    "                                         folder at DIR (Linux)\n"
    "  umount DIR                             end that mount\n"
    "  open PACKAGE                           mount it for this session and\n"
    "                                         show it in the file manager\n"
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
     Operands::kPackageNames, true, &RunList},
    {"extract", kExtractHelp,
     kOptDirectory | kOptHere | kOptAskFolder | kOptStdout | kOptKeep |
         kOptQuiet | kOptVerbose | kOptExclude | kOptFilesFrom | kOptStrip |
         kOptVerify | kOptStopOnError,
     Operands::kPackageNames, true, &RunExtract},
    {"test", kTestHelp,
     kOptQuiet | kOptExclude | kOptFilesFrom | kOptStopOnError,
     Operands::kPackageNames, true, &RunTest},
    {"info", kInfoHelp, kOptJson, Operands::kPackage, true, &RunInfo},
    // It loads the module itself: --remove needs none.
    {"register-doublecmd", kRegisterDoubleCmdHelp, kOptConfigDir | kOptRemove,
     Operands::kNone, false, &RunRegisterDoubleCmd},
    // Where the build has no mount, these take any words and say so.
    {"mount", kMountHelp, kOptForeground | kOptDebug | kOptMountOptions,
     kMountBuilt ? Operands::kPackageDir : Operands::kAnyWords, false,
     &RunMount},
    {"umount", kUmountHelp, 0,
     kMountBuilt ? Operands::kDir : Operands::kAnyWords, false, &RunUmount},
    {"open", kOpenHelp, 0,
     kMountBuilt ? Operands::kPackage : Operands::kAnyWords, false, &RunOpen},
};

// A usage error: one line, and where to read more.
int UsageError(const std::string& message, const char* command) {
  // `command` is nullptr while no command is known, which points to 'vusk --help'; with "list" the
  // hint becomes 'vusk list --help'.
  std::string more = command ? std::string("vusk ") + command + " --help"
                             : std::string("vusk --help");
  std::fprintf(stderr, "vusk: %s\ntry '%s'\n", message.c_str(), more.c_str());
  return kExitUsage;
}

// Help that was asked for goes to standard output and counts as success, unlike a usage error,
// which goes to standard error.
int Help(const char* help) {
  std::fputs(help, stdout);
  return kExitOk;
}

int RunCommand(const CommandSpec& spec, const std::vector<std::string>& words,
               const std::string& moduleFile);
int RunLoaded(const CommandSpec& spec, CommandContext& context,
              const std::string& moduleFile);

// Matches the whole name, case included. The pointer leads into the static table, so it stays
// valid for the whole run; nullptr means no such command.
const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec& c : kCommands) {
    if (name == c.Name) return &c;
  }
  return nullptr;
}

// Settles the options that stand before the command, then picks the table row and hands over to
// RunCommand. tool.Words begins with the command's own name, and RunCommand expects it there.
int Main(int argc, char** argv) {
  ToolOptions tool;
  std::string error;
  if (!ParseToolOptions(CommandLineWords(argc, argv), &tool, &error)) {
    return UsageError(error, nullptr);
  }
  std::string moduleFile = tool.ModuleFile;
  const std::vector<std::string>& words = tool.Words;
  // An explicit --module wins; the default is worked out only without one.
  if (moduleFile.empty()) moduleFile = vusk::host::DefaultModuleUserPath();
  // Comes before the check for a command, so "vusk --version" is complete by itself; with a
  // command as well, that command is not run.
  if (tool.Version) return RunVersion(moduleFile);
  if (words.empty()) return UsageError("no command given", nullptr);

  const std::string& command = words[0];
  if (IsHelp(command) || command == "help") {
    // "help NAME" is "NAME --help".
    const CommandSpec* spec =
        words.size() > 1 ? FindCommand(words[1]) : nullptr;
    if (spec == nullptr) return Help(kMainHelp);
    // Words after the name are dropped: "help list x" becomes "list --help". Going through
    // RunCommand keeps one path for a command's help.
    return RunCommand(*spec, {words[1], "--help"}, moduleFile);
  }
  const CommandSpec* spec = FindCommand(command);
  if (spec == nullptr) {
    // IsOption changes only the wording; both cases end with the usage status.
    return UsageError(
        (IsOption(command) ? "unknown option '" : "unknown command '") +
            command + "'",
        nullptr);
  }
  return RunCommand(*spec, words, moduleFile);
}

// Takes one command from its words to its exit status: parses them into context.Call, reads the
// name lists, runs it through RunLoaded and, where wanted, repeats a failure on the desktop.
int RunCommand(const CommandSpec& command,
               const std::vector<std::string>& words,
               const std::string& moduleFile) {
  const CommandSpec* spec = &command;
  std::string error;
  CommandContext context;
  context.Call.ModuleFile = moduleFile;
  // Only kParsed goes on. Help and usage errors return before a name list is read or the module is
  // loaded.
  switch (ParseCommandWords(*spec, words, &context.Call, &error)) {
    case ParseOutcome::kParsed:
      break;
    case ParseOutcome::kHelp:
      return Help(spec->Help);
    case ParseOutcome::kUsageError:
      return UsageError(error, spec->Name);
  }
  // The lists are read before the command starts, so an unreadable one ends the run with nothing
  // listed, extracted or tested.
  for (const std::string& file : context.Call.FilesFrom) {
    std::string reason;
    if (!ReadNameList(file, &context.Call.Names, &reason)) {
      // This returns ahead of the desktop handling below, so a bad name list is reported only
      // through Fail.
      return Fail(file == "-" ? "standard input" : ForDisplay(file), {},
                  "cannot read the names", reason);
    }
  }
  // What a double-click or Extract here runs: its failure is shown on the
  // desktop too, its stderr and status unchanged.
  const bool desktop = DesktopNoticeWanted(
      spec->Run == &RunOpen || (spec->Run == &RunExtract &&
                                (context.Call.Here || context.Call.AskFolder)));
  // Has to be switched on before RunLoaded, since the lines are collected during the run and read
  // back after it.
  if (desktop) KeepErrorLines();
  int status = RunLoaded(*spec, context, moduleFile);
  // The check for kept lines also protects pop_back below, which is undefined on an empty string.
  if (desktop && status != kExitOk && !KeptErrorLines().empty()) {
    std::string lines = KeptErrorLines();
    lines.pop_back();
    const std::string& package = context.Call.Package;
    // "/tmp/a.vusk" gives "a.vusk". Without a slash rfind returns npos, and adding 1 wraps to 0,
    // so the whole string is kept.
    std::string name = package.substr(package.rfind('/') + 1);
    // The row's function pointer tells the commands apart. The last arm builds a title from the
    // row's name, so another command let through by the condition above would still get one.
    std::string summary = spec->Run == &RunOpen ? "Cannot open " + name
                          : spec->Run == &RunExtract
                              ? "Cannot extract " + name
                              : std::string("vusk ") + spec->Name + " failed";
    ShowOnDesktop(summary, lines);
  }
  return status;
}

// Runs the command with the module loaded around it when its row asks for that, and unloads the
// module before returning.
int RunLoaded(const CommandSpec& command, CommandContext& context,
              const std::string& moduleFile) {
  const CommandSpec* spec = &command;
  std::string error;
  // Such a command gets no context.Module from here; it still has the module's path in
  // context.Call.ModuleFile.
  if (!spec->LoadsModule) return spec->Run(context);

  vusk::host::Module module;
  std::string modulePath;
  // The path is converted first, and a failed conversion skips the load. Both steps fill the same
  // `error`, and FailToLoad gets the path in the form the user knows.
  if (!ToModulePath(moduleFile, &modulePath, &error) ||
      !vusk::host::LoadModule(modulePath, &module, &error)) {
    return FailToLoad(moduleFile, error);
  }
  // Points at a local variable, so it is good only while Run is working. RunCommand must not use
  // context.Module after this function returns.
  context.Module = &module;
  int status = spec->Run(context);
  // The status is held in a variable so that the unload happens on success and failure alike.
  vusk::host::UnloadModule(&module);
  return status;
}

}  // namespace

// Whatever the command, output lost on a full disk or a closed pipe ends
// in one line saying so and exit status 1.
int main(int argc, char** argv) {
  // Commands have to return their status up to here; one that called exit itself would skip
  // FinishStdout.
  return vusk::cli::FinishStdout(Main(argc, argv));
}
