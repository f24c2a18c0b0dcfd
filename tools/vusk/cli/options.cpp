/*
 * Parses the command line in two passes. ParseToolOptions lifts out the options of the tool itself
 * and leaves the other words in order; ParseCommandWords then reads those against one CommandSpec,
 * with a Parser made for that call. The Parser looks each option up in kOptionNames, lets
 * SetOption store it in the Invocation, and after the last word checks for clashes and assigns the
 * positional words to their fields. The first error ends the parse with a message in the caller's
 * string, and the Invocation may by then be partly filled.
 */
#include "tools/vusk/cli/options.h"

#include <cstring>
#include <string>
#include <vector>

namespace vusk::cli {

namespace {

struct OptionName {
  unsigned Bit;
  char Short;        // '\0': none
  const char* Long;  // nullptr: none
  bool TakesValue;
};

// An option the command doesn't accept is passed over in the lookup as if it had no row, and so
// reads as unknown. A new option needs a row here, a case in SetOption and its bit in the Options
// of the commands that take it.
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
    {kOptForeground, 'f', "--foreground", false},
    {kOptDebug, 'd', "--debug", false},
    {kOptMountOptions, 'o', nullptr, true},
    {kOptHere, '\0', "--here", false},
    {kOptAskFolder, '\0', "--ask-folder", false},
    {kOptRemove, '\0', "--remove", false},
};

// The -o options the mount passes on to libfuse; the rest it sets itself
// (subtype among them: it marks the mount as vusk's for 'vusk umount').
constexpr const char* kPassedOptions[] = {"allow_other", "allow_root",
                                          "auto_unmount", "ro"};
constexpr const char* kPassedValueOptions[] = {"fsname="};

// Plain options must match whole and value options by their start: "ro" passes and "rox" doesn't,
// while "fsname=disk" passes whatever follows the equals sign.
bool IsPassedOption(const std::string& option) {
  for (const char* o : kPassedOptions) {
    if (option == o) return true;
  }
  for (const char* o : kPassedValueOptions) {
    if (option.compare(0, std::strlen(o), o) == 0) return true;
  }
  return false;
}

// "-o a,b" adds a and b; an escaped comma ("\,") stays in its option. The
// first option not passed on, in `bad`, fails the whole value.
bool SplitMountOptions(const std::string& text, std::vector<std::string>* out,
                       std::string* bad) {
  std::string word;
  // Ends one option. An empty word is no error, so doubled and trailing commas are accepted.
  auto flush = [&]() {
    if (word.empty()) return true;
    if (!IsPassedOption(word)) {
      *bad = word;
      return false;
    }
    out->push_back(word);
    word.clear();
    return true;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // The backslash is kept along with the character it protects, so "fsname=a\,b,ro" gives
    // "fsname=a\,b" and "ro". At the very end it has nothing to protect and is taken as an
    // ordinary character.
    if (text[i] == '\\' && i + 1 < text.size()) {
      word += text[i];
      word += text[++i];
    } else if (text[i] == ',') {
      if (!flush()) return false;
    } else {
      word += text[i];
    }
  }
  return flush();
}

// Empty when the value fits the option; else what is wrong with it, after
// the option as typed.
std::string SetOption(unsigned bit, const std::string& value,
                      Invocation* call) {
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
      // At most four digits, so the largest count is 9999 and std::stoul can neither throw nor
      // exceed an unsigned. A sign, a space or an empty value is refused.
      if (value.empty() || value.size() > 4 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        return "not a count of folders: '" + value + "'";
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
    case kOptForeground:
      call->Foreground = true;
      break;
    case kOptDebug:
      call->Foreground = true;
      call->Debug = true;
      break;
    case kOptHere:
      call->Here = true;
      break;
    case kOptAskFolder:
      call->AskFolder = true;
      break;
    case kOptRemove:
      call->Remove = true;
      break;
    case kOptMountOptions: {
      std::string bad;
      if (!SplitMountOptions(value, &call->MountOptions, &bad)) {
        return "unknown mount option '" + bad + "'";
      }
      break;
    }
  }
  return {};
}

// Reads one command's words once. It holds references to the spec and the words, so both must
// outlive it. i_ is shared with the option methods, which move it on when they take the next word
// as a value.
class Parser {
 public:
  Parser(const CommandSpec& spec, const std::vector<std::string>& words,
         std::string* error)
      : spec_(spec), words_(words), error_(error) {}

  // kExitOk when parsed; kHelpShown, or kExitUsage with the message.
  int Parse(Invocation* call) {
    // Such a command gets its words untouched, even --help, and skips Check as well. words_ must
    // hold at least the command's name.
    if (spec_.Takes == Operands::kAnyWords) {
      call->Args.assign(words_.begin() + 1, words_.end());
      return kExitOk;
    }
    // After "--" each word is positional, so a name such as "-k" can be given; a second "--" is
    // then an argument too.
    bool optionsEnded = false;
    for (i_ = 1; i_ < words_.size(); ++i_) {
      const std::string& a = words_[i_];
      if (optionsEnded || !IsOption(a)) {
        call->Args.push_back(a);
      } else if (a == "--") {
        optionsEnded = true;
      } else if (IsHelp(a)) {
        // An error in an earlier word has already returned by now. Only a whole word asks for
        // help: in "-vh" the h is looked up as a flag and is unknown.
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
    return UsageError(std::string(spec_.Name) + ": unknown option '" + a + "'");
  }

  bool Accepts(const OptionName& o) const {
    return (spec_.Options & o.Bit) != 0;
  }

  int NeedsValue(const std::string& a) {
    return UsageError(std::string(spec_.Name) + ": " + a + " needs a value");
  }

  int Set(const OptionName& o, const std::string& typed,
          const std::string& value, Invocation* call) {
    std::string wrong = SetOption(o.Bit, value, call);
    if (wrong.empty()) return kExitOk;
    // The mount's own options name themselves.
    if (o.Bit == kOptMountOptions) {
      return UsageError(std::string(spec_.Name) + ": " + wrong);
    }
    return UsageError(std::string(spec_.Name) + ": " + typed + ": " + wrong);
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
      // The next word is the value whatever it looks like: "--directory --quiet" names a folder
      // "--quiet". Moving i_ on keeps Parse from reading that word again.
      if (i_ + 1 < words_.size()) return Set(o, name, words_[++i_], call);
      return NeedsValue(a);
    }
    return Unknown(a);
  }

  // "-kv", "-CDIR", "-C DIR".
  int ShortOptions(const std::string& a, Invocation* call) {
    // Walks the letters of a cluster. Flags are set one by one, and the first letter that takes a
    // value uses up the rest of the word: "-kCout" sets -k and gives -C the value "out", as "-kC
    // out" does from the next word.
    for (size_t k = 1; k < a.size(); ++k) {
      const OptionName* found = nullptr;
      for (const OptionName& o : kOptionNames) {
        if (o.Short == a[k] && Accepts(o)) found = &o;
      }
      if (found == nullptr) {
        // The whole word is quoted when its first letter is unknown, and just the letter after
        // good flags: "-kx" reports "-x".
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

  // Clashes between options are tested before the operands. CheckOperands fills in Package, so the
  // test of --here against "-" has to follow it.
  int Check(Invocation* call) {
    std::string name = spec_.Name;
    if (call->Json && call->NamesOnly) {
      return UsageError(name + ": -1 and --json exclude each other");
    }
    if (call->Quiet && call->Verbose) {
      return UsageError(name + ": -q and -v exclude each other");
    }
    if (call->ToStdout && !call->Directory.empty()) {
      return UsageError(name + ": -O writes to standard output, not below -C");
    }
    if (call->Here && !call->Directory.empty()) {
      return UsageError(name +
                        ": --here extracts beside the package, not below -C");
    }
    if (call->Here && call->ToStdout) {
      return UsageError(name +
                        ": -O writes to standard output, not beside the "
                        "package (--here)");
    }
    if (call->AskFolder &&
        (call->Here || call->ToStdout || !call->Directory.empty())) {
      return UsageError(name +
                        ": --ask-folder asks for the folder; not with -C, "
                        "--here or -O");
    }
    int rc = CheckOperands(call);
    if (rc == kExitOk && call->Here && call->Package == "-") {
      return UsageError(name +
                        ": --here needs a package file, not standard input");
    }
    return rc;
  }

  // Copies the positional words to their fields. `most` is the number allowed, so args[most] is
  // the first one too many: PACKAGE DIR with three words reports the third.
  int CheckOperands(Invocation* call) {
    const std::vector<std::string>& args = call->Args;
    std::string name = spec_.Name;
    size_t most = 0;
    switch (spec_.Takes) {
      case Operands::kNone:
      case Operands::kAnyWords:
        break;
      case Operands::kDir:
        if (args.empty()) return UsageError(name + ": no DIR given");
        call->Dir = args[0];
        most = 1;
        break;
      case Operands::kPackage:
      case Operands::kPackageNames:
      case Operands::kPackageDir:
        if (args.empty()) return UsageError(name + ": no PACKAGE given");
        call->Package = args[0];
        most = 1;
        break;
    }
    if (spec_.Takes == Operands::kPackageNames) {
      call->Names.assign(args.begin() + 1, args.end());
      most = args.size();
    }
    if (spec_.Takes == Operands::kPackageDir) {
      if (args.size() < 2) return UsageError(name + ": no DIR given");
      call->Dir = args[1];
      most = 2;
    }
    if (args.size() > most) {
      return UsageError(name + ": unexpected argument '" + args[most] + "'");
    }
    // Counts the readers of standard input. A package "-" and one -T "-" make two, which is
    // refused, as the second would find the input used up.
    int stdinUsers = call->Package == "-" ? 1 : 0;
    for (const std::string& f : call->FilesFrom) stdinUsers += f == "-";
    if (stdinUsers > 1) {
      return UsageError(name + ": standard input can be read only once");
    }
    return kExitOk;
  }

  int UsageError(const std::string& message) {
    *error_ = message;
    return kExitUsage;
  }

  const CommandSpec& spec_;
  const std::vector<std::string>& words_;
  std::string* error_;
  size_t i_ = 0;
};

}  // namespace

bool IsHelp(std::string_view a) { return a == "-h" || a == "--help"; }

bool IsOption(std::string_view a) { return a.size() > 1 && a[0] == '-'; }

bool ParseToolOptions(const std::vector<std::string>& all, ToolOptions* out,
                      std::string* error) {
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string& a = all[i];
    if (a == "--") {
      // The "--" itself is kept, since the command's parser needs it to know where the options
      // end. Nothing after it is looked at here.
      out->Words.insert(out->Words.end(), all.begin() + static_cast<long>(i),
                        all.end());
      break;
    }
    if (a == "--module") {
      if (i + 1 >= all.size()) {
        *error = "--module needs a PATH";
        return false;
      }
      out->ModuleFile = all[++i];
    } else if (a.compare(0, 9, "--module=") == 0) {
      out->ModuleFile = a.substr(9);
    } else if (a == "--version") {
      out->Version = true;
    } else {
      out->Words.push_back(a);
    }
  }
  return true;
}

ParseOutcome ParseCommandWords(const CommandSpec& spec,
                               const std::vector<std::string>& words,
                               Invocation* call, std::string* error) {
  // A message is written for a usage error alone; for help and success `error` stays as it was.
  switch (Parser(spec, words, error).Parse(call)) {
    case kExitOk:
      return ParseOutcome::kParsed;
    case Parser::kHelpShown:
      return ParseOutcome::kHelp;
    default:
      return ParseOutcome::kUsageError;
  }
}

}  // namespace vusk::cli
