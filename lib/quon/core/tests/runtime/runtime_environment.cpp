// The runtime tests' program: the core runtime is brought up once, and death tests re-run the
// program in their child, since the runtime's threads do not survive a fork.

#include <quon_test/runtime.h>

namespace {

class CoreTestEnvironment : public quon_test::RuntimeEnvironment {
public:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        quon_test::RuntimeEnvironment::SetUp();
    }
};

const testing::Environment* const environment = testing::AddGlobalTestEnvironment(new CoreTestEnvironment);

} // namespace
