// vusk info: the package's trailer, checksum, counts and product name, read
// by the tool itself, beside what the module lists.
#include <cstdio>
#include <memory>
#include <string>

#include "config/module_config.h"
#include "manifest/product_name.h"
#include "manifest/rebuild_script.h"
#include "plugin/result_codes.h"
#include "tools/host/package_session.h"
#include "tools/host/result_text.h"
#include "tools/vusk/commands/command_support.h"
#include "tools/vusk/commands/commands.h"
#include "tools/vusk/commands/entry_walk.h"
#include "tools/vusk/commands/package_check.h"
#include "tools/vusk/os/files.h"
#include "tools/vusk/os/names.h"
#include "tools/vusk/output/output.h"
#include "tools/vusk/output/report.h"

namespace vusk::cli {

const char kInfoHelp[] =
    "usage: vusk info [--json] PACKAGE\n"
    "\n"
    "Shows the trailer's fields, the stored and the computed body checksum,\n"
    "how many entries the package stores and the module lists, the product\n"
    "name the manifest declares, whether the script entry is generated and\n"
    "which vusk.cfg the module reads (the user's own on Linux when there is\n"
    "one, else the one beside the module).\n"
    "  --json   the same as one JSON object\n";

namespace {

// What the module lists with the settings in its vusk.cfg.
struct ModuleFacts {
  // Zero means the module opened the package. With any other code the listing never runs, so the
  // fields from Listed down keep their zero values.
  int OpenResult = 0;
  host::ModuleError OpenError;
  uint64_t Listed = 0;
  bool ScriptListed = false;
  uint32_t ScriptSize = 0;
};

// Opens the package through the module as a host would and walks every entry without a filter.
// Nothing is extracted: the callback only counts and looks for the script entry. The session
// closes when the function returns, so all that is needed later is copied into the result.
ModuleFacts ListThroughModule(const host::Module& module,
                              const PackagePath& package) {
  ModuleFacts facts;
  PackageSession session(module, package.Module, kOpenForList);
  facts.OpenResult = session.IsOpen() ? 0 : session.OpenResult();
  // Taken before the walk, so the error kept here belongs to the open and not to a later step.
  facts.OpenError = session.LastError();
  if (!session.IsOpen()) return facts;
  // A failed step ends the count where it is: the listing is all there is.
  ForEachEntry(session, nullptr, [&](std::string_view name, bool) {
    ++facts.Listed;
    // Only the first entry recognised as the script sets the size. Size() describes the entry the
    // walk stands on, so it has to be read inside the callback.
    if (!facts.ScriptListed && IsGeneratedScript(name)) {
      facts.ScriptListed = true;
      facts.ScriptSize = session.Size();
    }
    return Visit::kSkip;
  });
  return facts;
}

// Everything both printers need. RunInfo fills it completely before any output, and the printers
// only read it, so text and JSON report the same findings.
struct Facts {
  std::string SettingsFile;  // the vusk.cfg the module reads; empty: none
  bool SettingsFileExists = false;
  TrailerFacts Trailer;
  // Chooses between the next two fields: true makes Directory meaningful, false makes
  // DirectoryProblem the reason to show.
  bool HasDirectory = false;
  std::string DirectoryProblem;
  DirectoryFacts Directory;
  ModuleFacts Module;
};

// The cause of the module's refusal where the facts show it.
std::string RefusalReason(const Facts& f) {
  // A system error number recorded at the open is the most direct cause and wins. Without one,
  // only E_BAD_ARCHIVE is checked against the size and offset limits; any other code yields an
  // empty reason and is shown by its code text alone.
  const host::ModuleError& e = f.Module.OpenError;
  if (e.Errno != 0 || e.LastError != 0) {
    return ModuleReason(f.Module.OpenResult, e.Errno, e.LastError);
  }
  if (f.Module.OpenResult != E_BAD_ARCHIVE) return {};
  return LargePackageRefusal(static_cast<uint64_t>(f.Trailer.FileSize),
                             f.Trailer.Trailer.DirOffset, f.HasDirectory);
}

// Call this only when the module opened the package: after a refusal ScriptListed is false as
// well, and the text would wrongly blame the settings.
std::string ScriptText(const Facts& f) {
  if (!f.Module.ScriptListed) return "not listed (turned off in vusk.cfg)";
  std::string text =
      "generated, " + Count(f.Module.ScriptSize, "byte", "bytes");
  if (f.Directory.StoresScriptName) {
    text +=
        "; the package also stores an entry of that name, shown as the "
        "generated script";
  }
  return text;
}

// Labels are padded to 18 characters so that the values line up; a new label has to keep that
// width.
void PrintText(const PackagePath& package, const Facts& f) {
  OutBuffer out(stdout);
  auto line = [&](const char* label, const std::string& value) {
    out.Append(label);
    // Values can hold names taken from the package or the command line, so they go through the
    // display conversion, while labels are constants and are appended as they are.
    AppendDisplayName(&out, value);
    out.Append('\n');
  };
  const TrailerFacts& t = f.Trailer;
  line("package:          ", package.Display);
  line("file size:        ",
       Count(static_cast<uint64_t>(t.FileSize), "byte", "bytes"));
  line("magic:            ", Hex(t.Trailer.Magic));
  line("directory offset: ", std::to_string(t.Trailer.DirOffset));
  line("stored checksum:  ", Hex(t.Trailer.Crc));
  line("body checksum:    ",
       !t.HasBodyCrc ? std::string("not computed: larger than a package")
                     : Hex(t.BodyCrc) + (t.ChecksumMatches() ? " (matches)"
                                                             : " (MISMATCH)"));
  // Without a readable directory there are no counts and no product name, so one line with the
  // problem stands in for them.
  if (!f.HasDirectory) {
    line("directory:        ", f.DirectoryProblem);
  } else {
    line("stored entries:   ", std::to_string(f.Directory.StoredEntries));
    // Shown only when at least one entry is affected, so an ordinary package gets no extra line.
    if (f.Directory.BeyondReach != 0) {
      line("unreadable:       ",
           Count(static_cast<uint64_t>(f.Directory.BeyondReach), "entry",
                 "entries") +
               ": entry offset at or beyond 2 GiB");
    }
    line("product name:     ",
         f.Directory.ProductName +
             (f.Directory.HasManifest
                  ? std::string(" (from ") + kManifestIni + ")"
                  : std::string(" (no ") + kManifestIni + ": the default)"));
  }
  if (f.Module.OpenResult != 0) {
    line("module:           ",
         "refuses the package: " +
             CodeText(f.Module.OpenResult, RefusalReason(f)));
    // Stops here because the listing fields were never filled: zero listed entries would read as
    // an empty package. The settings line is left out too, though PrintJson still writes it.
    return;
  }
  line("listed entries:   ", std::to_string(f.Module.Listed));
  line("script entry:     ", ScriptText(f));
  line("settings file:    ",
       f.SettingsFile.empty() ? std::string("none: the defaults")
       : f.SettingsFileExists ? f.SettingsFile
                              : f.SettingsFile + " (not there: the defaults)");
}

void PrintJson(const PackagePath& package, const Facts& f, int codePage) {
  OutBuffer out(stdout);
  // Writes the comma before each member, not after it. That is why "package" is written by hand as
  // the first member and all later ones, optional or not, can follow in any combination.
  auto key = [&](const char* name) {
    out.Append(",\n  \"");
    out.Append(name);
    out.Append("\": ");
  };
  auto text = [&](const char* name, const std::string& value) {
    key(name);
    AppendJsonString(&out, NameToUtf16(value, codePage));
  };
  auto number = [&](const char* name, uint64_t value) {
    key(name);
    out.AppendNumber(value);
  };
  auto flag = [&](const char* name, bool value) {
    key(name);
    out.Append(value ? "true" : "false");
  };
  const TrailerFacts& t = f.Trailer;
  out.Append("{\n  \"package\": ");
  AppendJsonString(&out, UserTextToUtf16(package.User, codePage));
  number("fileSize", static_cast<uint64_t>(t.FileSize));
  text("magic", Hex(t.Trailer.Magic));
  number("directoryOffset", t.Trailer.DirOffset);
  text("storedChecksum", Hex(t.Trailer.Crc));
  text("bodyChecksum", Hex(t.BodyCrc));
  flag("checksumMatches", t.ChecksumMatches());
  // Consumers can tell the cases apart by which keys exist: "directoryProblem" replaces the three
  // directory members, and further down "moduleOpenResult" replaces "listedEntries" and
  // "scriptEntry".
  if (f.HasDirectory) {
    number("storedEntries", static_cast<uint64_t>(f.Directory.StoredEntries));
    text("productName", f.Directory.ProductName);
    flag("manifest", f.Directory.HasManifest);
  } else {
    text("directoryProblem", f.DirectoryProblem);
  }
  if (f.Module.OpenResult != 0) {
    number("moduleOpenResult", static_cast<uint64_t>(f.Module.OpenResult));
  } else {
    number("listedEntries", f.Module.Listed);
    // The nested object is built by hand because the helpers above start each member on a new line
    // at the outer level. Its size is 0 when the script is not listed.
    key("scriptEntry");
    out.Append(f.Module.ScriptListed
                   ? "{\"listed\": true, \"generated\": true"
                   : "{\"listed\": false, \"generated\": false");
    out.Append(", \"size\": ");
    out.AppendNumber(f.Module.ScriptSize);
    out.Append(f.Directory.StoresScriptName ? ", \"stored\": true}"
                                            : ", \"stored\": false}");
  }
  text("settingsFile", f.SettingsFile);
  flag("settingsFileExists", f.SettingsFileExists);
  out.Append("\n}\n");
}

}  // namespace

// Gathers the facts in the order they depend on each other, then prints once. A package that
// cannot be resolved, has no readable trailer or has the wrong magic ends with an error and no
// report. Later problems are part of the report itself.
int RunInfo(const CommandContext& c) {
  PackagePath package;
  if (!ResolvePackage(c.Call.Package, &package)) return kExitFailure;
  Facts f;
  std::string reason;
  // One open for everything the tool reads itself; the module opens the
  // package on its own for the listing.
  std::unique_ptr<PackageStream> stream;
  if (!ReadTrailerFacts(package.Module, &stream, &f.Trailer, &reason)) {
    ReportError(package.Display, {}, reason);
    return kExitFailure;
  }
  if (!f.Trailer.IsPackage()) {
    ReportError(package.Display, {},
                std::string(StatusReason(Status::kUnknownFormat)) + " (magic " +
                    Hex(f.Trailer.Trailer.Magic) + "): " + kNoTrailerReason);
    return kExitFailure;
  }
  // Needs the directory offset from the trailer, so it can only follow a successful
  // ReadTrailerFacts. A failure here does not end the command; the module is still asked for its
  // view.
  f.HasDirectory =
      ReadDirectoryFacts(*stream, f.Trailer, &f.Directory, &f.DirectoryProblem);
  // The tool's own reading is finished, so its stream is released before the module opens the same
  // package.
  stream.reset();
  f.Module = ListThroughModule(*c.Module, package);
  // The core names the file its next open reads; nothing is read here.
  char settings[4096];
  // When no file is named, SettingsFile stays empty, which PrintText shows as the defaults. A
  // named file may still be missing, hence the separate existence check.
  if (SettingsFileFor(c.Call.ModuleFile.c_str(), settings, sizeof(settings))) {
    f.SettingsFile = settings;
    f.SettingsFileExists = PathExists(f.SettingsFile);
  }
  if (c.Call.Json) {
    PrintJson(package, f, NameCodePage(c.Call.ModuleFile));
  } else {
    PrintText(package, f);
  }
  // The report has been printed by now, but scripts still get a failure code when either the tool
  // could not read the directory or the module refused the package.
  return f.HasDirectory && f.Module.OpenResult == 0 ? kExitOk : kExitFailure;
}

}  // namespace vusk::cli
