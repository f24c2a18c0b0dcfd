#include "tools/vusk/doublecmd/register.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tools/host/module_loader.h"
#include "tools/vusk/os/files.h"
#include "tools/vusk/os/names.h"
#include "tools/vusk/os/programs.h"
#include "tools/vusk/output/report.h"

namespace vusk::cli {

namespace {

namespace fs = std::filesystem;

constexpr char kConfigName[] = "doublecmd.xml";
constexpr char kBackupSuffix[] = ".bak";
constexpr char kProgramName[] = "doublecmd";
// Double Commander on Windows keeps its settings elsewhere, and the tool
// cannot yet tell which folder a running one uses.
#if defined(_WIN32)
constexpr bool kSupported = false;
#else
constexpr bool kSupported = true;
#endif

}  // namespace

const char kRegisterDoubleCmdHelp[] =
    "usage: vusk register-doublecmd [--remove] [--config-dir DIR]\n"
    "\n"
    "Registers the module (vusk.wcx, or --module PATH) as Double Commander's\n"
    "packer plug-in for *.vusk in DIR/doublecmd.xml, with the flags the\n"
    "module reports. Updates an existing vusk entry, keeps everything else\n"
    "in the file, and saves the previous file as doublecmd.xml.bak. Refuses\n"
    "while Double Commander runs with that folder: it rewrites the file when\n"
    "it quits.\n"
    "  --remove           take out the entry registering added for this\n"
    "                     module, and nothing else (before removing vusk);\n"
    "                     no backup holding it is left\n"
    "  --config-dir DIR   Double Commander's settings folder (default: the\n"
    "                     one it uses itself, ~/.config/doublecmd)\n";

namespace {

// Lexically normal absolute form, with links resolved where the path exists.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::path(path).lexically_normal().string() : p.string();
}

// The command's own error line.
int Refuse(const std::string& message) {
  return Fail("register-doublecmd", {}, message);
}

}  // namespace

std::string DefaultDoubleCmdConfigDir() {
  std::string home = AccountHomeFolder();
  return home.empty() ? "" : home + "/.config/doublecmd";
}

std::string DoubleCmdConfigDirOf(const RunningProgram& program) {
  if (!program.ArgsKnown) return "";
  const std::vector<std::string>& args = program.Args;
  std::string dir;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].rfind("--config-dir=", 0) == 0) {
      dir = args[i].substr(13);
    } else if (args[i] == "--config-dir" && i + 1 < args.size()) {
      dir = args[++i];
    }
  }
  if (dir.empty()) {
    const std::string& home = program.OwnerHome;
    return home.empty() ? "" : home + "/.config/doublecmd";
  }
  if (dir[0] != '/') {
    if (program.WorkingFolder.empty()) return "";
    dir = program.WorkingFolder + "/" + dir;
  }
  return dir;
}

std::vector<int> DoubleCmdProcessesUsing(const std::string& configDir) {
  std::vector<int> found;
  std::string want = Canonical(configDir);
  for (const RunningProgram& program : ProgramsNamed(kProgramName)) {
    std::string dir = DoubleCmdConfigDirOf(program);
    // A program whose folder cannot be told might be using this one.
    if (dir.empty() || Canonical(dir) == want) found.push_back(program.Pid);
  }
  return found;
}

namespace {

// A backup that registering left, which still holds the entry, goes with
// the entry (an earlier --remove kept it).
void DropStaleBackup(const std::string& file, const WcxRegistration& reg) {
  std::string backup = file + kBackupSuffix, text, unused, error;
  if (ReadWholeFile(backup, &text, &error) &&
      RemoveFromDoubleCmdXml(text, reg, &unused, &error) ==
          XmlUpdate::kRemoved) {
    std::error_code ec;
    fs::remove(backup, ec);
  }
}

// --remove: the entry the module at `reg.Path` has in `file` taken out.
// The module need not load, or be there at all.
int Unregister(const std::string& file, const WcxRegistration& reg) {
  std::string old, error;
  uint32_t mode = 0;
  if (!FileModeOf(file, &mode)) {
    DropStaleBackup(file, reg);
    std::printf("%s does not exist; nothing to remove\n", file.c_str());
    return 0;
  }
  if (!ReadWholeFile(file, &old, &error)) {
    return Refuse("cannot read " + file + ": " + error);
  }
  std::string text;
  XmlUpdate result = RemoveFromDoubleCmdXml(old, reg, &text, &error);
  if (result == XmlUpdate::kFailed) {
    return Refuse(file + " left unchanged: cannot edit it: " + error);
  }
  if (result == XmlUpdate::kUnchanged) {
    DropStaleBackup(file, reg);
    std::printf("%s has no entry for %s; nothing to remove\n", file.c_str(),
                reg.Path.c_str());
    return 0;
  }
  // The previous file is kept while the new one is written, and goes once
  // it is in place: it holds the entry, and removal leaves none anywhere.
  if (!ReplaceFileContents(file + kBackupSuffix, old, mode, &error)) {
    return Refuse(file + " left unchanged: no backup: " + error);
  }
  // A file that held nothing but the entry was made by registering it.
  if (text == EmptyDoubleCmdXml()) {
    std::error_code ec;
    if (!fs::remove(file, ec) || ec) {
      return Refuse("cannot remove " + file + ": " + ec.message());
    }
  } else if (!ReplaceFileContents(file, text, mode, &error)) {
    return Refuse(error);
  }
  std::error_code ec;
  fs::remove(file + kBackupSuffix, ec);
  std::printf("removed %s for *.%s from %s\n", reg.Path.c_str(),
              reg.ArchiveExt.c_str(), file.c_str());
  return 0;
}

}  // namespace

int RunRegisterDoubleCmd(const CommandContext& context) {
  if (!kSupported) return Refuse("only for Double Commander on Linux");
  const Invocation& call = context.Call;
  std::string dir = call.ConfigDir;
  if (dir.empty()) dir = DefaultDoubleCmdConfigDir();
  if (dir.empty())
    return Refuse("no home folder for this account; give --config-dir");
  const std::string file = dir + "/" + kConfigName;

  std::vector<int> running = DoubleCmdProcessesUsing(dir);
  if (!running.empty()) {
    return Refuse("Double Commander is running (process " +
                  std::to_string(running.front()) + ") with " + dir +
                  "; quit it first, since it rewrites " + kConfigName +
                  " when it quits");
  }

  WcxRegistration reg;
  if (call.Remove) {
    // The path registering wrote, whether or not the module is still there.
    reg.Path = Canonical(call.ModuleFile);
    return Unregister(file, reg);
  }
  // Path and flags of the module as loaded, the way the file manager loads it.
  std::error_code ec;
  reg.Path = fs::canonical(call.ModuleFile, ec).string();
  if (ec) return Refuse("no module at " + call.ModuleFile);
  host::Module module;
  std::string error;
  std::string modulePath;
  if (!ToModulePath(call.ModuleFile, &modulePath, &error) ||
      !host::LoadModule(modulePath, &module, &error)) {
    return FailToLoad(call.ModuleFile, error);
  }
  reg.Flags = module.GetPackerCaps();
  host::UnloadModule(&module);

  std::string old;
  uint32_t mode = 0;
  bool exists = FileModeOf(file, &mode);
  if (exists && !ReadWholeFile(file, &old, &error)) {
    return Refuse("cannot read " + file + ": " + error);
  }
  std::string text;
  XmlUpdate result = XmlUpdate::kAdded;
  if (exists) {
    result = UpdateDoubleCmdXml(old, reg, &text, &error);
    if (result == XmlUpdate::kFailed) {
      return Refuse(file + " left unchanged: cannot edit it: " + error);
    }
    if (result == XmlUpdate::kUnchanged) {
      std::printf("%s already registers %s for *.%s (flags %d)\n", file.c_str(),
                  reg.Path.c_str(), reg.ArchiveExt.c_str(), reg.Flags);
      return 0;
    }
    if (!ReplaceFileContents(file + kBackupSuffix, old, mode, &error)) {
      return Refuse(file + " left unchanged: no backup: " + error);
    }
  } else {
    fs::create_directories(dir, ec);
    if (ec) return Refuse("cannot create " + dir + ": " + ec.message());
    text = NewDoubleCmdXml(reg);
  }
  if (!exists) mode = NewFileMode();
  if (!ReplaceFileContents(file, text, mode, &error)) return Refuse(error);
  std::printf(
      "%s %s for *.%s in %s (flags %d)%s\n",
      result == XmlUpdate::kUpdated ? "updated" : "registered",
      reg.Path.c_str(), reg.ArchiveExt.c_str(), file.c_str(), reg.Flags,
      exists ? ("; the previous file is " + file + kBackupSuffix).c_str() : "");
  return 0;
}

}  // namespace vusk::cli
