// vusk: lists, extracts and tests VUSK packages through the packer module,
// loaded and driven exactly as a file manager drives it.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/host/module_loader.h"
#include "tools/vusk/commands.h"
#include "tools/vusk/register_doublecmd.h"

namespace {

constexpr int kUsageExit = 2;

constexpr char kMainHelp[] =
    "usage: vusk [--module PATH] COMMAND [OPTIONS] PACKAGE [NAME...]\n"
    "\n"
    "commands:\n"
    "  list PACKAGE [--json]               list the entries of a package\n"
    "  extract PACKAGE [-C DIR] [-v] [NAME...]\n"
    "                                      extract every entry, or the named "
    "ones\n"
    "  test PACKAGE                        read every entry, report the first "
    "failure\n"
    "  register-doublecmd [--config-dir DIR]\n"
    "                                      register the module in Double "
    "Commander\n"
    "\n"
    "options:\n"
    "  --module PATH   load this module instead of the one beside vusk\n"
    "  -h, --help      this help; 'vusk COMMAND --help' for one command\n";

constexpr char kListHelp[] =
    "usage: vusk list PACKAGE [--json]\n"
    "\n"
    "Prints one row per entry (size in bytes, date and time, name) and a\n"
    "total line.\n"
    "  --json   one JSON document instead: {\"package\", \"entries\": "
    "[{\"name\",\n"
    "           \"size\", \"time\"}], \"count\", \"bytes\"}. Names are bytes, "
    "not\n"
    "           UTF-8: each byte from 0x7F up and each control byte is\n"
    "           written as \\u00XX (its Latin-1 code point), so every code\n"
    "           point of a name stands for one byte.\n";

constexpr char kExtractHelp[] =
    "usage: vusk extract PACKAGE [-C DIR] [-v] [NAME...]\n"
    "\n"
    "Extracts every entry, or only the entries named (either separator is\n"
    "accepted), creating the folders they need. Stops at the first failure.\n"
    "  -C DIR, --directory DIR   extract below DIR (created if missing)\n"
    "  -v, --verbose             show progress even when stderr is not a\n"
    "                            terminal\n";

constexpr char kTestHelp[] =
    "usage: vusk test PACKAGE\n"
    "\n"
    "Reads every entry through the module and reports the first failure;\n"
    "prints a one-line summary when all entries are sound.\n";

int UsageError(const std::string& message, const char* help) {
  std::fprintf(stderr, "vusk: %s\n%s", message.c_str(), help);
  return kUsageExit;
}

int Help(const char* help) {
  std::fputs(help, stdout);
  return 0;
}

bool IsHelp(std::string_view a) { return a == "-h" || a == "--help"; }

// A word starting with '-' (but not "-" alone) is an option.
bool IsOption(std::string_view a) { return a.size() > 1 && a[0] == '-'; }

}  // namespace

int main(int argc, char** argv) {
  using namespace vusk;

  // --module may come anywhere before "--".
  std::string modulePath;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--") {
      for (; i < argc; ++i) words.emplace_back(argv[i]);
      break;
    }
    if (a == "--module") {
      if (i + 1 >= argc) return UsageError("--module needs a PATH", kMainHelp);
      modulePath = argv[++i];
    } else if (a.substr(0, 9) == "--module=") {
      modulePath = std::string(a.substr(9));
    } else {
      words.emplace_back(a);
    }
  }
  if (words.empty()) return UsageError("no command given", kMainHelp);

  const std::string& command = words[0];
  if (IsHelp(command) || command == "help") {
    if (words.size() > 1 && words[1] == "list") return Help(kListHelp);
    if (words.size() > 1 && words[1] == "extract") return Help(kExtractHelp);
    if (words.size() > 1 && words[1] == "test") return Help(kTestHelp);
    return Help(kMainHelp);
  }
  if (command == "register-doublecmd") {
    return cli::RunRegisterDoubleCmd({words.begin() + 1, words.end()},
                                     modulePath);
  }
  const char* help = command == "list"      ? kListHelp
                     : command == "extract" ? kExtractHelp
                     : command == "test"    ? kTestHelp
                                            : nullptr;
  if (help == nullptr) {
    return UsageError("unknown command '" + command + "'", kMainHelp);
  }

  bool json = false;
  cli::ExtractOptions extract;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& a = words[i];
    if (optionsEnded || !IsOption(a)) {
      positional.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (IsHelp(a)) {
      return Help(help);
    } else if (command == "list" && a == "--json") {
      json = true;
    } else if (command == "extract" && (a == "-v" || a == "--verbose")) {
      extract.Verbose = true;
    } else if (command == "extract" && (a == "-C" || a == "--directory")) {
      if (i + 1 >= words.size()) {
        return UsageError(command + ": " + a + " needs a DIR", help);
      }
      extract.Dir = words[++i];
    } else if (command == "extract" && a.size() > 2 &&
               a.compare(0, 2, "-C") == 0) {
      extract.Dir = a.substr(2);
    } else if (command == "extract" && a.compare(0, 12, "--directory=") == 0) {
      extract.Dir = a.substr(12);
    } else {
      return UsageError(command + ": unknown option '" + a + "'", help);
    }
  }
  if (positional.empty()) {
    return UsageError(command + ": no PACKAGE given", help);
  }
  if (command != "extract" && positional.size() > 1) {
    return UsageError(command + ": unexpected argument '" + positional[1] + "'",
                      help);
  }
  if (modulePath.empty()) modulePath = host::DefaultModulePath();
  host::Module module;
  std::string error;
  if (!host::LoadModule(modulePath, &module, &error)) {
    std::fprintf(stderr, "vusk: cannot load the module %s: %s\n",
                 modulePath.c_str(), error.c_str());
    return 1;
  }

  int status;
  if (command == "list") {
    status = cli::RunList(module, positional[0], json);
  } else if (command == "test") {
    status = cli::RunTest(module, positional[0]);
  } else {
    extract.Package = positional[0];
    extract.Names.assign(positional.begin() + 1, positional.end());
    status = cli::RunExtract(module, extract);
  }
  host::UnloadModule(&module);
  return status;
}
