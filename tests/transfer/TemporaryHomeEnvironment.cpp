// Every transfer test runs with a home of its own: tasks make folders in the user's profile.
#include <gtest/gtest.h>

#include <memory>

#include "support/TemporaryHome.h"

namespace {

class TTemporaryHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { fHome = std::make_unique<TTemporaryHome>(); }
  void TearDown() override { fHome.reset(); }

 private:
  std::unique_ptr<TTemporaryHome> fHome;
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new TTemporaryHomeEnvironment);

}  // namespace
