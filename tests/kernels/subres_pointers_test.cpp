// The pointers of the sub-resolution kernels, vertical kernels and frame drivers: each starts at
// its own portable function and no install row gives it another form; the descriptor table
// reaches the kernels through the pointers themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "common/FakeCpuIdSource.h"
#include "common/KernelHarness.h"
#include "framework/KernelInstall.h"
#include "kernels/KernelPointers.h"
#include "kernels/scale/SubResDrivers.h"
#include "kernels/scale/SubResKernels.h"

namespace {

// A function pointer does not convert to const void* by itself, so it needs the cast. The template
// accepts every kernel signature, which lets kernels of different types share one table.
template <typename Function>
const void* Address(Function function) {
  return reinterpret_cast<const void*>(function);
}

// The field pointer is the address of the kernel pointer variable, not of the function it holds,
// while portableKernel is a function address. Comparing them takes one load first, done by
// ValueAt.
struct SubResPointerEntry {
  const char* name;
  const void* pointer;
  const void* portableKernel;
};

// Name, variable and portable function all come from one token, so an entry cannot pair a pointer
// with another kernel's function.
#define ENTRY(Name) \
  { #Name, &Name, Address(portable::Name) }

// Both the start value and the install check walk this list, so a kernel pointer left out of it is
// covered by neither.
const SubResPointerEntry kSubResPointers[] = {
    ENTRY(SubResRow8_3_4),
    ENTRY(SubResRow16_3_4),
    ENTRY(SubResDecRow8_3_4),
    ENTRY(SubResDecRow16_3_4),
    ENTRY(SubResRow8_2_3),
    ENTRY(SubResRow16_2_3),
    ENTRY(SubResDecRow8_2_3),
    ENTRY(SubResDecRow16_2_3),
    ENTRY(SubResRow8_1_2),
    ENTRY(SubResRow16_1_2),
    ENTRY(SubResDecRow8_1_2),
    ENTRY(SubResDecRow16_1_2),
    ENTRY(SubResRow8_1_4),
    ENTRY(SubResRow16_1_4),
    ENTRY(SubResTwoPassRow8_1_4),
    ENTRY(SubResRow8_4_9),
    ENTRY(SubResRow16_4_9),
    ENTRY(SubResRow8_3_8),
    ENTRY(CopyRow8),
    ENTRY(CopyRow16),
    ENTRY(Packed422ToPlanarRow),
    ENTRY(Planar422ToPackedRow),
    ENTRY(SubResDecRow8_1_4),
    ENTRY(SubResDecRow16_1_4),
    ENTRY(SubResDepth10To8),
    ENTRY(SubResDepth12To8),
    ENTRY(SubResUpRow8_2_1),
    ENTRY(SubResUpRow16_2_1),
    ENTRY(SubResUpLinearRow8_2_1),
    ENTRY(SubResUpLinearRow16_2_1),
    ENTRY(SubResPlanar422_3_4),
    ENTRY(SubResPlanar422_2_3),
    ENTRY(SubResPlanar422_1_2),
    ENTRY(SubResPlanar422_1_1),
    ENTRY(SubResPlanar422_4_9),
    ENTRY(SubResPlanar422_1_4),
    ENTRY(SubResPlanar422_3_8),
    ENTRY(SubResPlanar420_3_4),
    ENTRY(SubResPlanar420_2_3),
    ENTRY(SubResPlanar420_1_2),
    ENTRY(SubResPlanar420_1_1),
    ENTRY(SubResPlanar420_4_9),
    ENTRY(SubResPlanar420_1_4),
    ENTRY(SubResInterleaved3_4),
    ENTRY(SubResInterleaved2_3),
    ENTRY(SubResInterleaved3_8),
    ENTRY(RowMixAvg),
    ENTRY(RowMix171_85),
    ENTRY(RowMix154_102),
    ENTRY(RowMix205_51),
    ENTRY(RowMix3_1),
    ENTRY(SubResRows9To4),
    ENTRY(SubResRows15To8),
    ENTRY(SubResHdDriver1),
    ENTRY(SubResHdDriver2),
    ENTRY(SubResHdDriver3),
    ENTRY(SubResHdDriver4),
    ENTRY(SubResHdDriver5),
    ENTRY(SubResHdDriver6),
    ENTRY(SubResHdDriver7),
    ENTRY(SubResHdDriver8),
    ENTRY(SubResHdDriver9),
    ENTRY(SubResHdDriver10),
    ENTRY(SubResHdDriver11),
    ENTRY(SubResHdDriver12),
    ENTRY(SubResFieldDriver),
    ENTRY(SubResFieldDriverSplit),
    ENTRY(SubResFieldDriverPair),
};

#undef ENTRY

// The function address a kernel pointer holds (every kernel pointer is one code address).
const void* ValueAt(const void* pointer) {
  // The pointers have many different function types, so the bytes are copied out instead of being
  // read through a cast pointer of the wrong type. This relies on function and data pointers
  // having the same size.
  const void* value;
  memcpy(&value, pointer, sizeof(value));
  return value;
}

// Taken before main, whatever other tests do to the pointers later.
const std::vector<const void*> kSubResValuesAtStart = [] {
  // The table above must stay defined before this vector, because globals in one file are
  // initialized in order. Values are stored in table order, and the test below matches them by
  // index.
  std::vector<const void*> values;
  for (const SubResPointerEntry& entry : kSubResPointers) values.push_back(ValueAt(entry.pointer));
  return values;
}();

TEST(SubResPointers, StartAtTheirOwnPortableKernels) {
  for (size_t i = 0; i < std::size(kSubResPointers); ++i) {
    // The saved value is compared, not the current one, so a test that has replaced a pointer in
    // the meantime cannot affect the result.
    EXPECT_EQ(kSubResValuesAtStart[i], kSubResPointers[i].portableKernel) << kSubResPointers[i].name;
  }
}

TEST(SubResPointers, NoProcessorGetsAnotherForm) {
  const CpuFeatures everything = ReadCpuFeatures(FakeCpuIdSource());
  // The query takes the address of the pointer variable, so it does not matter which function the
  // pointer holds at this moment. Giving one of these kernels a SIMD form in the install table
  // means changing this expectation too.
  for (const SubResPointerEntry& entry : kSubResPointers) {
    EXPECT_EQ(ChosenKernelLevel(entry.pointer, everything, PixelKernelInstallTable()), SimdLevel::None) << entry.name;
  }
}

TEST(SubResDescriptorTable, NineRatiosThroughTheKernelPointers) {
  // The four kernel members are addresses of kernel pointer variables, with null where a ratio has
  // no kernel of that kind.
  struct Expected {
    int numerator, denominator;
    const void *row, *depth, *split, *pair;
  };
  // Order matters, since rows are compared by index and 1/1 appears three times: once as the byte
  // copy and twice for the depth kernels. If the count grows without a new row here, the missing
  // row is zero-filled and fails on its numerator. The 1/4 row uses the two-pass kernel, not
  // SubResRow8_1_4.
  const Expected expected[kSubResDescriptorCount] = {
      {1, 4, &SubResTwoPassRow8_1_4, nullptr, &SubResPlanar422_1_4, &SubResPlanar420_1_4},
      {3, 8, &SubResRow8_3_8, nullptr, &SubResPlanar422_3_8, nullptr},
      {1, 2, &SubResRow8_1_2, nullptr, &SubResPlanar422_1_2, &SubResPlanar420_1_2},
      {2, 3, &SubResRow8_2_3, nullptr, &SubResPlanar422_2_3, &SubResPlanar420_2_3},
      {3, 4, &SubResRow8_3_4, nullptr, &SubResPlanar422_3_4, &SubResPlanar420_3_4},
      {1, 1, &CopyRow8, nullptr, &SubResPlanar422_1_1, &SubResPlanar420_1_1},
      {2, 1, &SubResUpRow8_2_1, nullptr, nullptr, nullptr},
      {1, 1, nullptr, &SubResDepth10To8, nullptr, nullptr},
      {1, 1, nullptr, &SubResDepth12To8, nullptr, nullptr},
  };
  for (int i = 0; i < kSubResDescriptorCount; ++i) {
    SCOPED_TRACE(i);
    const SubResDescriptor& entry = SubResDescriptorTable[size_t(i)];
    EXPECT_EQ(entry.numerator, expected[i].numerator);
    EXPECT_EQ(entry.denominator, expected[i].denominator);
    // The address stored in the table is compared, not the function behind it, so the check holds
    // whatever the kernel pointers currently contain.
    EXPECT_EQ(static_cast<const void*>(entry.rowKernel), expected[i].row);
    EXPECT_EQ(static_cast<const void*>(entry.depthKernel), expected[i].depth);
    EXPECT_EQ(static_cast<const void*>(entry.splitKernel), expected[i].split);
    EXPECT_EQ(static_cast<const void*>(entry.pairKernel), expected[i].pair);
  }
}

TEST(SubResDescriptorTable, SeesAPointerChangedLater) {
  // The guard is created ahead of the assignments because they change globals that other tests
  // share.
  kernel_harness::ScopedKernelPointers<SubResRow8_1_2, SubResPlanar420_1_2> saved;
  SubResRow8_1_2 = portable::CopyRow8;
  SubResPlanar420_1_2 = portable::SubResPlanar420_1_1;
  // Index 2 is the 1/2 ratio. Dereferencing the entry must give the function just assigned; a
  // table that had copied function addresses would still return the old one. The kernels are only
  // compared here, never called.
  EXPECT_EQ(*SubResDescriptorTable[2].rowKernel, portable::CopyRow8);
  EXPECT_EQ(*SubResDescriptorTable[2].pairKernel, portable::SubResPlanar420_1_1);
}

}  // namespace
