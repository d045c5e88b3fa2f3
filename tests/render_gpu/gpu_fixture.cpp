/*
 * Defines the device and error text that GpuTest's static members share.
 */
#include "gpu_fixture.h"

gputest::HeadlessGpu GpuTest::gpu;
std::string GpuTest::gpuError;
