// Declarations of the module's exports, shared by the module and its hosts.
#pragma once

#include "plugin/host_records.h"

#if defined(_WIN32)
#define VUSK_EXPORT
#else
#define VUSK_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
VUSK_EXPORT void* OpenArchive(tOpenArchiveData* data);
VUSK_EXPORT int ReadHeader(void* handle, HostHeaderData* header);
VUSK_EXPORT int ProcessFile(void* handle, int operation, char* destPath,
                            char* destName);
VUSK_EXPORT int CloseArchive(void* handle);
VUSK_EXPORT void SetChangeVolProc(void* handle, void* callback);
VUSK_EXPORT int GetPackerCaps();
}

// Function types a host uses after looking the exports up by name.
using OpenArchiveFn = void* (*)(tOpenArchiveData*);
using ReadHeaderFn = int (*)(void*, HostHeaderData*);
using ProcessFileFn = int (*)(void*, int, char*, char*);
using CloseArchiveFn = int (*)(void*);
using SetCallbackFn = void (*)(void*, void*);
using GetPackerCapsFn = int (*)();
