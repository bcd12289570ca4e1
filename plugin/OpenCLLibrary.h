// The OpenCL entry points the plug-in calls, looked up at run time in the machine's OpenCL loader
// ("libOpenCL.so.1"): the module lists no OpenCL library, so a machine without one loads it all
// the same and only renders without OpenCL. The header gives the types alone. The test host and
// the tests reach OpenCL through the same table, so that they run without the loader too.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <string>

namespace quorplug {

#define QUORVEL_OPENCL_FUNCTIONS(X)                                                                             \
  X(clGetPlatformIDs) X(clGetDeviceIDs) X(clCreateContext) X(clReleaseContext) X(clCreateCommandQueue)          \
  X(clGetCommandQueueInfo) X(clReleaseCommandQueue) X(clFinish) X(clCreateProgramWithSource) X(clBuildProgram) \
  X(clReleaseProgram) X(clCreateKernel) X(clReleaseKernel) X(clSetKernelArg) X(clGetKernelWorkGroupInfo)       \
  X(clEnqueueNDRangeKernel) X(clCreateBuffer) X(clReleaseMemObject) X(clEnqueueReadBuffer) X(clSetEventCallback) \
  X(clWaitForEvents) X(clReleaseEvent)

struct OpenCLApi {
#define QUORVEL_OPENCL_POINTER(name) decltype(&::name) name = nullptr;
  QUORVEL_OPENCL_FUNCTIONS(QUORVEL_OPENCL_POINTER)
#undef QUORVEL_OPENCL_POINTER
};

// The table, loaded at the first call and kept for the process's life (OpenCL's callbacks may
// still run as the plug-in unloads). Null when the loader or one of the functions is missing;
// why (when given) then gets the reason, the same at every call.
const OpenCLApi* OpenCLLibrary(std::string* why = nullptr);

}  // namespace quorplug
