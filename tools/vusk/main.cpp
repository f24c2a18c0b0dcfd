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

struct OptionName {
  unsigned Bit;
  char Short;        // '\0': none
  const char* Long;  // nullptr: none
  bool TakesValue;
};

constexpr OptionName kOptionNames[] = {
    {kOptJson, '\0', "--json", false},
    {kOptNamesOnly, '1', nullptr, false},
    {kOptDirectory, 'C', "--directory", true},
    {kOptStdout, 'O', "--to-stdout", false},
    {kOptKeep, 'k', "--keep-old-files", false},
    {kOptQuiet, 'q', "--quiet", false},
    {kOptVerbose, 'v', "--verbose", false},
    {kOptConfigDir, '\0', "--config-dir", true},
    {kOptExclude, '\0', "--exclude", true},
    {kOptFilesFrom, 'T', "--files-from", true},
    {kOptStrip, '\0', "--strip-components", true},
    {kOptVerify, '\0', "--verify", false},
    {kOptStopOnError, '\0', "--stop-on-error", false},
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

bool IsHelp(std::string_view a) { return a == "-h" || a == "--help"; }

// A word starting with '-' (but not "-" alone) is an option.
bool IsOption(std::string_view a) { return a.size() > 1 && a[0] == '-'; }

const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec& c : kCommands) {
    if (name == c.Name) return &c;
  }
  return nullptr;
}

// False when the value does not fit the option.
bool SetOption(unsigned bit, const std::string& value, Invocation* call) {
  switch (bit) {
    case kOptJson:
      call->Json = true;
      break;
    case kOptNamesOnly:
      call->NamesOnly = true;
      break;
    case kOptDirectory:
      call->Directory = value;
      break;
    case kOptStdout:
      call->ToStdout = true;
      break;
    case kOptKeep:
      call->KeepOld = true;
      break;
    case kOptQuiet:
      call->Quiet = true;
      break;
    case kOptVerbose:
      call->Verbose = true;
      break;
    case kOptConfigDir:
      call->ConfigDir = value;
      break;
    case kOptExclude:
      call->Excludes.push_back(value);
      break;
    case kOptFilesFrom:
      call->FilesFrom.push_back(value);
      break;
    case kOptStrip: {
      if (value.empty() || value.size() > 4 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        return false;
      }
      call->StripComponents = static_cast<unsigned>(std::stoul(value));
      break;
    }
    case kOptVerify:
      call->Verify = true;
      break;
    case kOptStopOnError:
      call->StopOnError = true;
      break;
  }
  return true;
}

class Parser {
 public:
  Parser(const CommandSpec& spec, const std::vector<std::string>& words)
      : spec_(spec), words_(words) {}

  // kExitOk when parsed; otherwise the exit status (help shown, or a usage
  // error reported).
  int Parse(Invocation* call) {
    bool optionsEnded = false;
    for (i_ = 1; i_ < words_.size(); ++i_) {
      const std::string& a = words_[i_];
      if (optionsEnded || !IsOption(a)) {
        call->Args.push_back(a);
      } else if (a == "--") {
        optionsEnded = true;
      } else if (IsHelp(a)) {
        Help(spec_.Help);
        return kHelpShown;
      } else if (a.compare(0, 2, "--") == 0) {
        if (int rc = LongOption(a, call); rc != kExitOk) return rc;
      } else if (int rc = ShortOptions(a, call); rc != kExitOk) {
        return rc;
      }
    }
    return Check(call);
  }

  static constexpr int kHelpShown = -1;

 private:
  int Unknown(const std::string& a) {
    return UsageError(std::string(spec_.Name) + ": unknown option '" + a + "'",
                      spec_.Name);
  }

  bool Accepts(const OptionName& o) const {
    return (spec_.Options & o.Bit) != 0;
  }

  int NeedsValue(const std::string& a) {
    return UsageError(std::string(spec_.Name) + ": " + a + " needs a value",
                      spec_.Name);
  }

  int Set(const OptionName& o, const std::string& typed,
          const std::string& value, Invocation* call) {
    if (SetOption(o.Bit, value, call)) return kExitOk;
    return UsageError(std::string(spec_.Name) + ": " + typed +
                          ": not a count of folders: '" + value + "'",
                      spec_.Name);
  }

  int LongOption(const std::string& a, Invocation* call) {
    size_t eq = a.find('=');
    std::string name = a.substr(0, eq);
    for (const OptionName& o : kOptionNames) {
      if (o.Long == nullptr || name != o.Long || !Accepts(o)) continue;
      if (!o.TakesValue) {
        if (eq != std::string::npos) return Unknown(a);
        return Set(o, name, {}, call);
      }
      if (eq != std::string::npos) return Set(o, name, a.substr(eq + 1), call);
      if (i_ + 1 < words_.size()) return Set(o, name, words_[++i_], call);
      return NeedsValue(a);
    }
    return Unknown(a);
  }

  // "-kv", "-CDIR", "-C DIR".
  int ShortOptions(const std::string& a, Invocation* call) {
    for (size_t k = 1; k < a.size(); ++k) {
      const OptionName* found = nullptr;
      for (const OptionName& o : kOptionNames) {
        if (o.Short == a[k] && Accepts(o)) found = &o;
      }
      if (found == nullptr) {
        return Unknown(k == 1 ? a : std::string("-") + a[k]);
      }
      std::string typed = std::string("-") + a[k];
      if (!found->TakesValue) {
        if (int rc = Set(*found, typed, {}, call); rc != kExitOk) return rc;
        continue;
      }
      if (k + 1 < a.size()) return Set(*found, typed, a.substr(k + 1), call);
      if (i_ + 1 < words_.size()) return Set(*found, typed, words_[++i_], call);
      return NeedsValue(typed);
    }
    return kExitOk;
  }

  int Check(Invocation* call) {
    std::string name = spec_.Name;
    if (call->Json && call->NamesOnly) {
      return UsageError(name + ": -1 and --json exclude each other",
                        spec_.Name);
    }
    if (call->Quiet && call->Verbose) {
      return UsageError(name + ": -q and -v exclude each other", spec_.Name);
    }
    if (call->ToStdout && !call->Directory.empty()) {
      return UsageError(name + ": -O writes to standard output, not below -C",
                        spec_.Name);
    }
    if (spec_.TakesPackage) {
      if (call->Args.empty()) {
        return UsageError(name + ": no PACKAGE given", spec_.Name);
      }
      call->Package = call->Args[0];
      if (!spec_.TakesNames && call->Args.size() > 1) {
        return UsageError(
            name + ": unexpected argument '" + call->Args[1] + "'", spec_.Name);
      }
      call->Names.assign(call->Args.begin() + 1, call->Args.end());
      int stdinUsers = call->Package == "-" ? 1 : 0;
      for (const std::string& f : call->FilesFrom) stdinUsers += f == "-";
      if (stdinUsers > 1) {
        return UsageError(name + ": standard input can be read only once",
                          spec_.Name);
      }
    }
    return kExitOk;
  }

  const CommandSpec& spec_;
  const std::vector<std::string>& words_;
  size_t i_ = 0;
};

}  // namespace

namespace {

int Main(int argc, char** argv) {
  std::vector<std::string> all = CommandLineWords(argc, argv);
  // --module and --version may come anywhere before "--".
  std::string moduleFile;
  bool version = false;
  std::vector<std::string> words;
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string& a = all[i];
    if (a == "--") {
      words.insert(words.end(), all.begin() + static_cast<long>(i), all.end());
      break;
    }
    if (a == "--module") {
      if (i + 1 >= all.size())
        return UsageError("--module needs a PATH", nullptr);
      moduleFile = all[++i];
    } else if (a.compare(0, 9, "--module=") == 0) {
      moduleFile = a.substr(9);
    } else if (a == "--version") {
      version = true;
    } else {
      words.push_back(a);
    }
  }
  if (moduleFile.empty()) moduleFile = DefaultModuleFile();
  if (version) return RunVersion(moduleFile);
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
  int parsed = Parser(*spec, words).Parse(&context.Call);
  if (parsed == Parser::kHelpShown) return kExitOk;
  if (parsed != kExitOk) return parsed;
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
  std::string error;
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
