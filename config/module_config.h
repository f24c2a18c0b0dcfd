// Paths fixed when the module is loaded, and the switches read at every open.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vusk {

constexpr size_t kPathSize = 260;

struct ModulePaths {
  char ConfigPath[kPathSize];  // vusk.cfg beside the module; empty if none
  char TempDir[kPathSize];     // scratch folder; empty if none
};

constexpr int32_t kDefaultCodePage = 1252;

struct PluginSettings {
  int32_t CRC = 0;
  int32_t ChangeName = 1;
  int32_t Modify = 1;
  // Windows code page of stored names that are not UTF-8, for the Linux host;
  // 0 reports their bytes as stored.
  int32_t CodePage = kDefaultCodePage;

  // Each switch is on only when exactly 1.
  bool ChecksumOn() const { return CRC == 1; }
  bool RenameOn() const { return ChangeName == 1; }
  bool ScriptEntryOn() const { return ChangeName == 1 && Modify == 1; }
};

// Runs once at load.
void ComputeModulePaths();
// The same for a program that reads packages through the core instead of
// loading the module: the settings are then those beside `modulePath`.
void ComputeModulePathsFor(const char* modulePath);
const ModulePaths& GetModulePaths();

// Rereads vusk.cfg (defaults for a missing file, section or key) and returns
// the switches for the open that asked. The file is the user's own
// (platform::GetUserConfigPath) when it exists, else the one beside the
// module; the choice is made again at every open.
PluginSettings LoadSettings();

// The settings the module at `modulePath` reads, as LoadSettings does; the
// defaults when no path fits.
PluginSettings LoadSettingsBeside(const char* modulePath);

// The settings file that the module at `modulePath` reads at its next open:
// the user's own when it exists, else vusk.cfg beside the module (which may
// not exist). False when neither path fits `size`.
bool SettingsFileFor(const char* modulePath, char* out, size_t size);

// "dir/of/module/vusk.cfg" for a module path; false when a part does not fit.
bool BuildConfigPath(const char* modulePath, char* out, size_t size);

}  // namespace vusk
