// Loads the packer module by file name and looks up its exports, exactly as
// a file manager does.
#pragma once

#include <string>

#include "plugin/exports.h"

namespace vusk::host {

struct Module {
  void* Library = nullptr;
  OpenArchiveFn OpenArchive = nullptr;
  ReadHeaderFn ReadHeader = nullptr;
  ProcessFileFn ProcessFile = nullptr;
  CloseArchiveFn CloseArchive = nullptr;
  SetCallbackFn SetChangeVolProc = nullptr;
  SetCallbackFn SetProcessDataProc = nullptr;
  GetPackerCapsFn GetPackerCaps = nullptr;
};

// Looks up the seven exports of a loaded library through `lookup`.
bool BindExports(void* library, void* (*lookup)(void*, const char*), Module* m,
                 std::string* error);

// False with `error` set when the file cannot be loaded or lacks an export.
bool LoadModule(const std::string& path, Module* module, std::string* error);
void UnloadModule(Module* module);

// The module beside the running executable ("vusk.wcx64" in a 64-bit
// Windows build, "vusk.wcx" elsewhere); on Linux, when none is there, the
// installed one (bin/../lib/vusk/vusk.wcx).
std::string DefaultModulePath();
// The same as the command-line tool takes a path the user types: UTF-8 on
// Windows, where DefaultModulePath is in the ANSI code page.
std::string DefaultModuleUserPath();
// Folder of the running executable, with a trailing separator. On Windows
// it comes from the wide call, whatever its length, in the ANSI code page
// that LoadModule's path is in.
std::string ExecutableDir();

}  // namespace vusk::host
