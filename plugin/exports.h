// Declarations of the module's exports, shared by the module and its hosts.
#pragma once

#include "plugin/host_records.h"

#if defined(_WIN32)
#define VUSK_EXPORT
#else
#define VUSK_EXPORT __attribute__((visibility("default")))
#endif

// The module's file name ending: hosts load a 64-bit module from ".wcx64"
// on Windows and a 32-bit one from ".wcx"; Linux hosts use ".wcx".
#if defined(_WIN64)
#define VUSK_MODULE_SUFFIX ".wcx64"
#else
#define VUSK_MODULE_SUFFIX ".wcx"
#endif

extern "C" {
VUSK_EXPORT void* VUSK_CALL OpenArchive(tOpenArchiveData* data);
VUSK_EXPORT int VUSK_CALL ReadHeader(void* handle, HostHeaderData* header);
VUSK_EXPORT int VUSK_CALL ProcessFile(void* handle, int operation,
                                      char* destPath, char* destName);
VUSK_EXPORT int VUSK_CALL CloseArchive(void* handle);
VUSK_EXPORT void VUSK_CALL SetChangeVolProc(void* handle, void* callback);
VUSK_EXPORT int VUSK_CALL GetPackerCaps();
}

// Function types a host uses after looking the exports up by name.
using OpenArchiveFn = void*(VUSK_CALL*)(tOpenArchiveData*);
using ReadHeaderFn = int(VUSK_CALL*)(void*, HostHeaderData*);
using ProcessFileFn = int(VUSK_CALL*)(void*, int, char*, char*);
using CloseArchiveFn = int(VUSK_CALL*)(void*);
using SetCallbackFn = void(VUSK_CALL*)(void*, void*);
using GetPackerCapsFn = int(VUSK_CALL*)();
