#include "common/instance_parameters.h"

#include <gtest/gtest.h>

namespace {

TEST(InstanceParametersTest, GetIntReadsWholeNumbersOnly) {
  auto& p = InstanceParameters::getInstance();
  EXPECT_EQ(p.getInt("absent-key"), 0);
  struct Case {
    const char* value;
    int32_t expected;
  } cases[] = {{"", 0},    {"3a", 0}, {"3", 3},   {" 4", 4},
               {"-2", -2}, {"+7", 7}, {"abc", 0}, {"99999999999", INT32_MAX}};
  for (const auto& c : cases) {
    p.set("k", c.value);
    EXPECT_EQ(p.getInt("k"), c.expected) << c.value;
  }
}

TEST(InstanceParametersTest, SetReplacesAndGetCopies) {
  auto& p = InstanceParameters::getInstance();
  EXPECT_EQ(p.getString("instance-x"), "");
  p.set("instance-x", "4");
  p.set("instance-x", "5");
  EXPECT_EQ(p.getString("instance-x"), "5");
}

}  // namespace
