// Load-time work of the Windows module.
#include <windows.h>

#include "config/module_config.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) vusk::ComputeModulePaths();
  return TRUE;
}
