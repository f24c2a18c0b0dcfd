/*
 * Finds the settings file and the scratch folder, and reads the plugin's switches from the former.
 * ComputeModulePaths or ComputeModulePathsFor has to run before LoadSettings, which takes the path
 * beside the module from the shared g_paths; until then that path is empty. LoadSettingsBeside and
 * SettingsFileFor work from the caller's module path and leave g_paths alone. An empty path stands
 * for "none" throughout and ends in the default switches.
 */
#include "config/module_config.h"

#include <cstring>

#include "platform/platform.h"

namespace vusk {

namespace {

ModulePaths g_paths{};

constexpr size_t kSplitPartSize = 256;  // directory part of the module path

bool IsSeparator(char c) {
  return c == '/' || (platform::PathSeparator() == '\\' && c == '\\');
}

}  // namespace

bool BuildConfigPath(const char* modulePath, char* out, size_t size) {
  static const char kFileName[] = "vusk.cfg";
  size_t len = std::strlen(modulePath);
  if (len == 0 || len >= kPathSize) return false;
  // Keeps the last separator: "/opt/m/a.so" gives 7, and with the 9 bytes of the file name and its
  // terminator a total of 16. A bare module name gives 0, so the result is relative to the current
  // folder.
  size_t dirLen = len;
  while (dirLen > 0 && !IsSeparator(modulePath[dirLen - 1])) --dirLen;
  if (dirLen >= kSplitPartSize) return false;
  size_t total = dirLen + sizeof(kFileName);
  if (total > size) return false;
  std::memcpy(out, modulePath, dirLen);
  std::memcpy(out + dirLen, kFileName, sizeof(kFileName));
  return true;
}

void ComputeModulePaths() {
  char modulePath[kPathSize];
  if (!platform::GetModulePath(modulePath, sizeof(modulePath))) {
    modulePath[0] = '\0';
  }
  ComputeModulePathsFor(modulePath);
}

void ComputeModulePathsFor(const char* modulePath) {
  // Each path fails on its own: without a scratch folder the settings path still stands.
  ModulePaths paths{};
  if (!BuildConfigPath(modulePath, paths.ConfigPath,
                       sizeof(paths.ConfigPath))) {
    paths.ConfigPath[0] = '\0';
  }
  if (!platform::GetTempDirectory(paths.TempDir, sizeof(paths.TempDir))) {
    paths.TempDir[0] = '\0';
  }
  g_paths = paths;
}

const ModulePaths& GetModulePaths() { return g_paths; }

namespace {

PluginSettings ReadSettings(const char* cfg) {
  // For an empty path the struct's own initialisers stand, so they must match the fallbacks passed
  // below.
  PluginSettings s;
  if (cfg[0] != '\0') {
    s.CRC = platform::ReadProfileInt("Settings", "CRC", 0, cfg);
    s.ChangeName = platform::ReadProfileInt("Settings", "ChangeName", 1, cfg);
    s.Modify = platform::ReadProfileInt("Settings", "Modify", 1, cfg);
    s.CodePage =
        platform::ReadProfileInt("Settings", "CodePage", kDefaultCodePage, cfg);
  }
  return s;
}

// The user's file when it exists, else `beside` (empty when none).
const char* ChooseSettingsFile(const char* beside, char* user, size_t size) {
  // The result points into `user` or `beside`, so both must outlive its use.
  if (platform::GetUserConfigPath(user, size) &&
      platform::IsRegularFile(user)) {
    return user;
  }
  return beside;
}

}  // namespace

PluginSettings LoadSettings() {
  char user[4096];  // PATH_MAX: a home folder may be deep
  return ReadSettings(
      ChooseSettingsFile(g_paths.ConfigPath, user, sizeof(user)));
}

PluginSettings LoadSettingsBeside(const char* modulePath) {
  char cfg[4096];  // the user's own file may lie deeper than kPathSize
  if (!SettingsFileFor(modulePath, cfg, sizeof(cfg))) return {};
  return ReadSettings(cfg);
}

bool SettingsFileFor(const char* modulePath, char* out, size_t size) {
  char beside[kPathSize];
  if (!BuildConfigPath(modulePath, beside, sizeof(beside))) beside[0] = '\0';
  char user[4096];  // PATH_MAX: a home folder may be deep
  const char* chosen = ChooseSettingsFile(beside, user, sizeof(user));
  size_t len = std::strlen(chosen);
  // Equal is too long already, since the terminator needs a byte; `out` is then left untouched.
  if (len == 0 || len >= size) return false;
  std::memcpy(out, chosen, len + 1);
  return true;
}

}  // namespace vusk
