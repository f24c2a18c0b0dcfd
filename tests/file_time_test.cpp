// Date and time packing of the Windows host's FileTime field.
#include "plugin/file_time.h"

#include <gtest/gtest.h>

namespace vusk {
namespace {

TEST(FileTime, PacksLocalDateAndTime) {
  platform::FileStamp t{true, 2011, 11, 11, 21, 40, 22, 0};
  uint32_t packed = PackDosTime(t);
  EXPECT_EQ(packed >> 25, 31u);
  EXPECT_EQ((packed >> 21) & 0x0F, 11u);
  EXPECT_EQ((packed >> 16) & 0x1F, 11u);
  EXPECT_EQ((packed >> 11) & 0x1F, 21u);
  EXPECT_EQ((packed >> 5) & 0x3F, 40u);
  EXPECT_EQ(packed & 0x1F, 11u);
  // A second of 59 rounds down to field 29.
  t.second = 59;
  EXPECT_EQ(PackDosTime(t) & 0x1F, 29u);
  // No readable time: the earliest date the field can hold.
  EXPECT_EQ(PackDosTime(platform::FileStamp{}), 0x00210000u);
}

}  // namespace
}  // namespace vusk
