/*
 * Tests the service container's lifetimes, its errors and its teardown order using small
 * interfaces and classes. TGreeter implements two interfaces so that two registrations can map to
 * one class, and TUser takes an IGreeter in its constructor to show parameter resolution. Both
 * classes push their names to gDestroyed when destroyed, so the order of release can be checked.
 * Resolve throws until Build has run, and the tests call Build again after each new registration.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ServiceContainer.h"

namespace {

struct IGreeter {
  virtual ~IGreeter() = default;
  virtual std::string Greet() = 0;
};
struct IAnotherView {
  virtual ~IAnotherView() = default;
};
struct IUser {
  virtual ~IUser() = default;
  virtual std::shared_ptr<IGreeter> Greeter() = 0;
};

// Null outside the disposal test, so destructors in the other tests record nothing; that test
// points it at a local vector and clears it at the end.
std::vector<std::string>* gDestroyed = nullptr;

struct TGreeter : IGreeter, IAnotherView {
  explicit TGreeter(std::string AName = "g") : fName(std::move(AName)) {}
  ~TGreeter() override {
    if (gDestroyed) gDestroyed->push_back(fName);
  }
  std::string Greet() override { return "hello from " + fName; }
  std::string fName;
};

struct TUser : IUser {
  explicit TUser(std::shared_ptr<IGreeter> AGreeter) : fGreeter(std::move(AGreeter)) {}
  ~TUser() override {
    if (gDestroyed) gDestroyed->push_back("user");
  }
  std::shared_ptr<IGreeter> Greeter() override { return fGreeter; }
  std::shared_ptr<IGreeter> fGreeter;
};

}  // namespace

TEST(ServiceContainer, SingletonIsOneObjectTransientIsNew) {
  TServiceContainer container;
  container.RegisterType<IGreeter, TGreeter>(TServiceLifetime::Singleton);
  // The third type argument names the constructor parameter the container resolves for TUser.
  container.RegisterType<IUser, TUser, IGreeter>(TServiceLifetime::Transient);
  container.Build();
  // Singleton: both resolves return the same pointer, whereas the transient IUser gives a new
  // object on each resolve.
  EXPECT_EQ(container.Resolve<IGreeter>(), container.Resolve<IGreeter>());
  auto a = container.Resolve<IUser>();
  auto b = container.Resolve<IUser>();
  EXPECT_NE(a, b);
  EXPECT_EQ(a->Greeter(), container.Resolve<IGreeter>());  // constructor parameter resolved
}

TEST(ServiceContainer, TwoRegistrationsOfOneClassAreTwoSingletons) {
  TServiceContainer container;
  // Two singleton registrations of one class under different interfaces give two separate objects,
  // each returned again for its own interface.
  container.RegisterBuilder<IGreeter>(TServiceLifetime::Singleton,
                                      [](TServiceContainer&) { return std::make_shared<TGreeter>("one"); });
  container.RegisterBuilder<IAnotherView>(
      TServiceLifetime::Singleton, [](TServiceContainer&) { return std::make_shared<TGreeter>("two"); });
  container.Build();
  auto greeter = std::dynamic_pointer_cast<TGreeter>(container.Resolve<IGreeter>());
  auto other = std::dynamic_pointer_cast<TGreeter>(container.Resolve<IAnotherView>());
  ASSERT_TRUE(greeter && other);
  EXPECT_NE(greeter.get(), other.get());
  EXPECT_EQ(other, std::dynamic_pointer_cast<TGreeter>(container.Resolve<IAnotherView>()));
}

TEST(ServiceContainer, ErrorsAreClear) {
  TServiceContainer container;
  container.RegisterType<IGreeter, TGreeter>(TServiceLifetime::Singleton);
  EXPECT_THROW(container.Resolve<IGreeter>(), EContainerException);  // not built
  container.Build();
  EXPECT_THROW(container.Resolve<IUser>(), EContainerException);  // not registered
  container.RegisterBuilder<IUser>(TServiceLifetime::Transient,
                                   [](TServiceContainer& c) -> std::shared_ptr<IUser> {
                                     // A builder that resolves its own interface must end in
                                     // EContainerException rather than recursing.
                                     c.Resolve<IUser>();  // needs itself
                                     return nullptr;
                                   });
  container.Build();
  EXPECT_THROW(container.Resolve<IUser>(), EContainerException);
  // Registering IUser again takes over from the earlier builder, and the builder's own exception
  // reaches the caller as it was thrown.
  container.RegisterBuilder<IUser>(
      TServiceLifetime::Singleton,
      [](TServiceContainer&) -> std::shared_ptr<IUser> { throw std::runtime_error("cannot create folder"); });
  container.Build();
  EXPECT_THROW(container.Resolve<IUser>(), std::runtime_error);  // builder failure reaches the caller
}

TEST(ServiceContainer, RemovalAndDisposalReleaseSingletonsInReverseOrder) {
  std::vector<std::string> destroyed;
  gDestroyed = &destroyed;
  {
    TServiceContainer container;
    container.RegisterBuilder<IGreeter>(TServiceLifetime::Singleton,
                                        [](TServiceContainer&) { return std::make_shared<TGreeter>("log"); });
    container.RegisterType<IUser, TUser, IGreeter>(TServiceLifetime::Singleton);
    container.Build();
    container.Resolve<IUser>();
    // Removing the registrations does not destroy the singletons yet; they are released only when
    // the container itself goes at the end of the block.
    container.RemoveAllRegistrations();
    EXPECT_THROW(container.Resolve<IGreeter>(), EContainerException);
    EXPECT_TRUE(destroyed.empty());
  }
  // The user was built last and goes first; the greeter it holds goes with it.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"user", "log"}));
  // Cleared so that destructors in later tests do not write to the vector that is going out of
  // scope.
  gDestroyed = nullptr;
}
