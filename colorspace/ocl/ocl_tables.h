// The OpenCL back end's binary interface: its records and the older table
// layout that its FuncVTBL hands out (kind 0 image, 1 context, 2 event pair).
#pragma once

// OpenCL 1.2 calls: the queue is made with clCreateCommandQueue.
#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <cstddef>

#include "func_tables.h"
#include "vorn_image.h"

// One OpenCL context with its queue; the back end allocates it and one is
// current for the whole process.
struct OclContext {
  cl_platform_id platform_id;
  cl_device_id device_id;
  cl_context context;
  cl_command_queue queue;
};
static_assert(sizeof(OclContext) == 32);
static_assert(offsetof(OclContext, device_id) == 8);
static_assert(offsetof(OclContext, context) == 16);
static_assert(offsetof(OclContext, queue) == 24);

// The event the next command waits for and the event the last one signalled.
// Each non-null entry holds one reference of its own.
struct OclEventPair {
  cl_event wait;
  cl_event last;
};
static_assert(sizeof(OclEventPair) == 16);
static_assert(offsetof(OclEventPair, last) == 8);

extern "C" {
using OclStubFn = int (*)();
using OclImageMallocFn = int (*)(vornImage* img, int memory_kind, int pixel_format, int width, int height);
using OclImageFreeFn = int (*)(vornImage* img);
using OclImageCopyFn = int (*)(vornImage* dst, const vornImage* src, OclEventPair* pair);
using OclContextCreateFn = OclContext* (*)();
using OclContextSetCurrentFn = OclContext* (*)(OclContext* ctx);
using OclContextReleaseFn = int (*)(OclContext* ctx);
using OclEventCreateFn = OclEventPair* (*)();
using OclEventDestroyFn = int (*)(OclEventPair* pair);

int OclStub();
int OclImage_Malloc(vornImage* img, int memory_kind, int pixel_format, int width, int height);
int OclImage_Free(vornImage* img);
int OclImage_CopyImage(vornImage* dst, const vornImage* src, OclEventPair* pair);
OclContext* OclContext_Create();
OclContext* OclContext_SetCurrent(OclContext* ctx);
int OclContext_Release(OclContext* ctx);
OclEventPair* OclEvent_Create();
int OclEvent_Destroy(OclEventPair* pair);

// The library's only export: kind 0, 1, 2 give the tables below, others null.
__attribute__((visibility("default"))) void* FuncVTBL(int kind);
}

// FuncVTBL(0): eight slots.
struct OclImageFuncTable {
  OclImageMallocFn Malloc;
  OclImageFreeFn Free;
  OclStubFn Stub2;
  OclImageCopyFn CopyImage;
  OclStubFn Stub4;
  OclStubFn Stub5;
  OclStubFn Stub6;
  OclStubFn Stub7;
};
static_assert(sizeof(OclImageFuncTable) == 8 * sizeof(void*));
static_assert(offsetof(OclImageFuncTable, CopyImage) == 3 * sizeof(void*));

// FuncVTBL(1): nine slots.
struct OclContextFuncTable {
  OclStubFn Stub0;
  OclStubFn Stub1;
  OclStubFn Stub2;
  OclStubFn Stub3;
  OclStubFn Stub4;
  OclStubFn Stub5;
  OclContextCreateFn Create;
  OclContextSetCurrentFn SetCurrent;
  OclContextReleaseFn Release;
};
static_assert(sizeof(OclContextFuncTable) == 9 * sizeof(void*));
static_assert(offsetof(OclContextFuncTable, Create) == 6 * sizeof(void*));

// FuncVTBL(2): five slots; the first two both create a pair.
struct OclEventFuncTable {
  OclEventCreateFn Create0;
  OclEventCreateFn Create1;
  OclStubFn Stub2;
  OclStubFn Stub3;
  OclEventDestroyFn Destroy;
};
static_assert(sizeof(OclEventFuncTable) == 5 * sizeof(void*));
static_assert(offsetof(OclEventFuncTable, Destroy) == 4 * sizeof(void*));

// Clients written for the current tables (the viewer through the proxy) call
// image slots 0 and 1 and the library table's two slots. Image Malloc and Free
// sit where they expect them; their Init and Uninit land on the two pair
// creators, whose pairs the back end owns until they are destroyed or the
// library unloads.
static_assert(offsetof(OclImageFuncTable, Malloc) == offsetof(ImageFuncTable, Malloc));
static_assert(offsetof(OclImageFuncTable, Free) == offsetof(ImageFuncTable, Free));
static_assert(offsetof(OclEventFuncTable, Create0) == offsetof(LibraryFuncTable, Init));
static_assert(offsetof(OclEventFuncTable, Create1) == offsetof(LibraryFuncTable, Uninit));
