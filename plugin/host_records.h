// Records of the packer plug-in interface, exactly as the hosts lay them out.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// OpenArchive reads ArcName and writes OpenResult and the comment fields back into the same
// record, so the host's record must stay writable for the call.
struct tOpenArchiveData {
  char* ArcName;
  int32_t OpenMode;
  // Set to E_NO_MEMORY before the open is tried and overwritten with its result, so an exception
  // on the way still leaves a failure code here.
  int32_t OpenResult;
  char* CmtBuf;
  int32_t CmtBufSize;
  int32_t CmtSize;
  int32_t CmtState;
};

// The Windows host's header record: natural alignment. With 8-byte pointers
// a 4-byte gap comes before CmtBuf; with 4-byte pointers there is none.
struct tHeaderData {
  char ArcName[260];
  char FileName[260];
  int32_t Flags;
  int32_t PackSize;
  int32_t UnpSize;
  int32_t HostOS;
  int32_t FileCRC;
  // Date and time packed by PackDosTime: 2024-03-15 10:30:20 gives 44<<25, 3<<21, 15<<16, 10<<11,
  // 30<<5 and 20/2, together 0x586F53CA. Years from 2044 on set bit 31, so the signed field is
  // then negative.
  int32_t FileTime;
  int32_t UnpVer;
  int32_t Method;
  int32_t FileAttr;
  char* CmtBuf;
  int32_t CmtBufSize;
  int32_t CmtSize;
  int32_t CmtState;
};

// The Linux file manager's header record: the same fields, packed.
#pragma pack(push, 1)
struct DcHeaderData {
  // Takes a path of at most 259 bytes and its zero; a longer one is reported as an empty string.
  char ArcName[260];
  char FileName[260];
  int32_t Flags;
  // Gets the same value as UnpSize, the entry's one known size.
  int32_t PackSize;
  int32_t UnpSize;
  int32_t HostOS;
  int32_t FileCRC;
  // Unix seconds here, not the packed date of the Windows record; 0 when the package's time is not
  // valid.
  int32_t FileTime;
  int32_t UnpVer;
  int32_t Method;
  int32_t FileAttr;
  // Packing puts this pointer at 556, which is no multiple of 8: access it through the record, not
  // through a char** to it.
  char* CmtBuf;
  int32_t CmtBufSize;
  int32_t CmtSize;
  int32_t CmtState;
};
#pragma pack(pop)

// The 32-bit Windows host calls, and is called, with __stdcall; other builds
// have one calling convention only.
#if defined(_WIN32) && !defined(_WIN64)
#define VUSK_CALL __stdcall
#else
#define VUSK_CALL
#endif

// VUSK_CALL matters in both callback types: under __stdcall the called function removes the
// arguments, so a mismatch would unbalance the stack.
typedef int(VUSK_CALL* tChangeVolProc)(char* ArcName, int Mode);
typedef int(VUSK_CALL* tProcessDataProc)(char* FileName, int Size);

}  // extern "C"

#if UINTPTR_MAX == UINT64_MAX

static_assert(offsetof(tOpenArchiveData, ArcName) == 0);
static_assert(offsetof(tOpenArchiveData, OpenMode) == 8);
static_assert(offsetof(tOpenArchiveData, OpenResult) == 12);
static_assert(offsetof(tOpenArchiveData, CmtBuf) == 16);
static_assert(offsetof(tOpenArchiveData, CmtBufSize) == 24);
static_assert(offsetof(tOpenArchiveData, CmtSize) == 28);
static_assert(offsetof(tOpenArchiveData, CmtState) == 32);
// The last field ends at 36; the pointers' 8-byte alignment rounds the size up to 40.
static_assert(sizeof(tOpenArchiveData) == 40);

static_assert(offsetof(tHeaderData, ArcName) == 0);
static_assert(offsetof(tHeaderData, FileName) == 260);
static_assert(offsetof(tHeaderData, Flags) == 520);
static_assert(offsetof(tHeaderData, PackSize) == 524);
static_assert(offsetof(tHeaderData, UnpSize) == 528);
static_assert(offsetof(tHeaderData, HostOS) == 532);
static_assert(offsetof(tHeaderData, FileCRC) == 536);
static_assert(offsetof(tHeaderData, FileTime) == 540);
static_assert(offsetof(tHeaderData, UnpVer) == 544);
static_assert(offsetof(tHeaderData, Method) == 548);
static_assert(offsetof(tHeaderData, FileAttr) == 552);
// 520 bytes of names and nine 4-byte fields end at 556, and alignment moves the pointer on to 560.
static_assert(offsetof(tHeaderData, CmtBuf) == 560);
static_assert(offsetof(tHeaderData, CmtBufSize) == 568);
static_assert(offsetof(tHeaderData, CmtSize) == 572);
static_assert(offsetof(tHeaderData, CmtState) == 576);
static_assert(sizeof(tHeaderData) == 584);

// Only arrays and 4-byte fields come before this one, so packing first makes a difference at
// CmtBuf.
static_assert(offsetof(DcHeaderData, FileAttr) == 552);
static_assert(offsetof(DcHeaderData, CmtBuf) == 556);
static_assert(offsetof(DcHeaderData, CmtBufSize) == 564);
static_assert(offsetof(DcHeaderData, CmtSize) == 568);
static_assert(offsetof(DcHeaderData, CmtState) == 572);
// Eight bytes less than tHeaderData: filling that layout into this host's record would write past
// its end.
static_assert(sizeof(DcHeaderData) == 576);

#elif defined(_WIN32) && UINTPTR_MAX == UINT32_MAX
// The 32-bit Windows host (vusk.wcx): every field 4-byte aligned, so CmtBuf
// follows FileAttr directly.
static_assert(offsetof(tOpenArchiveData, ArcName) == 0);
static_assert(offsetof(tOpenArchiveData, OpenMode) == 4);
static_assert(offsetof(tOpenArchiveData, OpenResult) == 8);
static_assert(offsetof(tOpenArchiveData, CmtBuf) == 12);
static_assert(offsetof(tOpenArchiveData, CmtBufSize) == 16);
static_assert(offsetof(tOpenArchiveData, CmtSize) == 20);
static_assert(offsetof(tOpenArchiveData, CmtState) == 24);
static_assert(sizeof(tOpenArchiveData) == 28);

static_assert(offsetof(tHeaderData, ArcName) == 0);
static_assert(offsetof(tHeaderData, FileName) == 260);
static_assert(offsetof(tHeaderData, Flags) == 520);
static_assert(offsetof(tHeaderData, PackSize) == 524);
static_assert(offsetof(tHeaderData, UnpSize) == 528);
static_assert(offsetof(tHeaderData, HostOS) == 532);
static_assert(offsetof(tHeaderData, FileCRC) == 536);
static_assert(offsetof(tHeaderData, FileTime) == 540);
static_assert(offsetof(tHeaderData, UnpVer) == 544);
static_assert(offsetof(tHeaderData, Method) == 548);
static_assert(offsetof(tHeaderData, FileAttr) == 552);
static_assert(offsetof(tHeaderData, CmtBuf) == 556);
static_assert(offsetof(tHeaderData, CmtBufSize) == 560);
static_assert(offsetof(tHeaderData, CmtSize) == 564);
static_assert(offsetof(tHeaderData, CmtState) == 568);
// 568 + 4, already a multiple of 4, so no padding follows.
static_assert(sizeof(tHeaderData) == 572);

#else
#error "the module is built for 64-bit hosts and the 32-bit Windows host only"
#endif

// The record this build's host passes to ReadHeader.
#if defined(_WIN32)
using HostHeaderData = tHeaderData;
#else
using HostHeaderData = DcHeaderData;
#endif
