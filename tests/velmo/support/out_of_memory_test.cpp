// Running out of memory, forced in a child process: this test program links the
// shell's global operator new, so a request the heap cannot meet goes the way
// it goes in the shell.
#include "velmo/support/out_of_memory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace velmo::support {
namespace {

TEST(AllocationFailureMessage, CountInDecimal) {
  const struct {
    std::size_t bytes;
    std::string_view expected;
  } cases[] = {
      {0, "memory allocation of 0 bytes failed\n"},
      {48, "memory allocation of 48 bytes failed\n"},
      {std::numeric_limits<std::size_t>::max(), "memory allocation of 18446744073709551615 bytes failed\n"},
  };
  for (const auto& c : cases) {
    char buffer[64];
    EXPECT_EQ(allocation_failure_message(c.bytes, buffer), c.expected);
  }
}

// More than any heap gives (and more than the address sanitizer's allocator
// serves), but still a size that the allocator is asked for.
constexpr std::size_t TOO_MUCH = std::size_t{1} << 62;

class OutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    // The child is a fresh run of this program, so that the sanitizer's
    // allocator reads the option that makes it answer "no memory" instead of
    // reporting the request itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan ? std::string(asan) + ":" : std::string();
    options += "allocator_may_return_null=1";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
  }
};

// Keeps the compiler from proving the allocation unused and removing it.
void* volatile sink;

TEST_F(OutOfMemory, EndsByAbortAfterTheMessage) {
  const struct {
    const char* name;
    std::function<void()> allocate;
  } cases[] = {
      {"new", [] { sink = ::operator new(TOO_MUCH); }},
      {"new[]", [] { sink = ::operator new[](TOO_MUCH); }},
      {"aligned new", [] { sink = ::operator new (TOO_MUCH, std::align_val_t{64}); }},
      {"a container", [] { sink = std::vector<char>(TOO_MUCH).data(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The line is the last thing written: nothing unwound into a handler that
    // wrote more (std::terminate would add "terminate called ..."). The
    // address sanitizer, when built in, reports the refusal on a line before.
    EXPECT_EXIT(c.allocate(), ::testing::KilledBySignal(SIGABRT),
                "(^|\n)memory allocation of 4611686018427387904 bytes failed\n$");
  }
}

TEST_F(OutOfMemory, NothrowFormsStillAnswerNull) {
  EXPECT_EXIT(
      {
        const bool null = ::operator new(TOO_MUCH, std::nothrow) ==
                          nullptr&& ::operator new[](TOO_MUCH, std::nothrow) ==
                          nullptr&& ::operator new (TOO_MUCH, std::align_val_t{64}, std::nothrow) == nullptr;
        std::_Exit(null ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmo::support
