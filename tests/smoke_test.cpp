/*
 * Compares the text from EInOutError::MessageFor with a table of codes: seven have wording of
 * their own, while 32 and 105 expect the generic form ending in the number.
 */
#include <gtest/gtest.h>

#include "platform/in_out_error.h"

namespace vantrim {
namespace {

TEST(InOutErrorTest, MessageChosenByCode) {
  const std::pair<int, const char*> cases[] = {
      {2, "File not found"},        {3, "Invalid filename"},
      {4, "Too many open files"},   {5, "File access denied"},
      {100, "Read beyond end of file"}, {101, "Disk full"},
      {106, "Invalid numeric input"}, {32, "I/O error 32"},
      {105, "I/O error 105"},
  };
  for (const auto& [code, message] : cases) EXPECT_EQ(EInOutError::MessageFor(code), message) << code;
}

}  // namespace
}  // namespace vantrim
