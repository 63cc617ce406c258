#pragma once
// The service container's mechanics: registration of an implementation for an interface with a
// lifetime and a builder, Build, Resolve, and removal of every registration. The program's
// registration table itself lives with the composition root.

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

enum class TServiceLifetime { Singleton, Transient };

class EContainerException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TServiceContainer {
 public:
  TServiceContainer() = default;
  TServiceContainer(const TServiceContainer&) = delete;
  TServiceContainer& operator=(const TServiceContainer&) = delete;
  // Singletons are released in the reverse order of their creation.
  ~TServiceContainer() { ReleaseSingletons(); }

  template <typename I>
  using TBuilder = std::function<std::shared_ptr<I>(TServiceContainer&)>;

  // Registers a builder for interface I. A second registration for the same interface replaces
  // the first.
  template <typename I>
  void RegisterBuilder(TServiceLifetime ALifetime, TBuilder<I> ABuilder, std::string AName = {}) {
    auto registration = std::make_shared<TRegistration>();
    registration->Lifetime = ALifetime;
    registration->Name = AName.empty() ? typeid(I).name() : std::move(AName);
    registration->Build = [builder = std::move(ABuilder)](TServiceContainer& AContainer) {
      return std::shared_ptr<void>(builder(AContainer));
    };
    std::lock_guard lock(fSync);
    fRegistrations[std::type_index(typeid(I))] = std::move(registration);
    fBuilt = false;
  }

  // Registers T for I; T's constructor takes the listed interfaces, each resolved from the
  // container at resolution time.
  template <typename I, typename T, typename... TDeps>
  void RegisterType(TServiceLifetime ALifetime) {
    RegisterBuilder<I>(ALifetime, [](TServiceContainer& AContainer) -> std::shared_ptr<I> {
      return std::make_shared<T>(AContainer.Resolve<TDeps>()...);
    });
  }

  // Makes the registrations resolvable.
  void Build() {
    std::lock_guard lock(fSync);
    fBuilt = true;
  }

  template <typename I>
  std::shared_ptr<I> Resolve() {
    std::shared_ptr<void> instance = ResolveErased(std::type_index(typeid(I)), typeid(I).name());
    return std::static_pointer_cast<I>(instance);
  }

  template <typename I>
  bool IsRegistered() const {
    std::lock_guard lock(fSync);
    return fRegistrations.count(std::type_index(typeid(I))) != 0;
  }

  // Removes every registration; singletons already built are released with the container.
  void RemoveAllRegistrations() {
    std::lock_guard lock(fSync);
    fRegistrations.clear();
    fBuilt = false;
  }

 private:
  struct TRegistration {
    TServiceLifetime Lifetime = TServiceLifetime::Transient;
    std::string Name;
    std::function<std::shared_ptr<void>(TServiceContainer&)> Build;
    std::shared_ptr<void> Instance;  // singletons, once built
    bool Building = false;           // guards against a builder that needs itself
  };

  std::shared_ptr<void> ResolveErased(std::type_index AType, const char* ATypeName) {
    std::lock_guard lock(fSync);  // re-entrant: builders resolve what they need
    if (!fBuilt) throw EContainerException(std::string("Container not built: cannot resolve ") + ATypeName);
    auto it = fRegistrations.find(AType);
    if (it == fRegistrations.end())
      throw EContainerException(std::string("No registration for ") + ATypeName);
    std::shared_ptr<TRegistration> registration = it->second;
    if (registration->Lifetime == TServiceLifetime::Singleton && registration->Instance)
      return registration->Instance;
    if (registration->Building)
      throw EContainerException("Circular dependency while building " + registration->Name);
    registration->Building = true;
    std::shared_ptr<void> instance;
    try {
      instance = registration->Build(*this);
    } catch (...) {
      registration->Building = false;
      throw;
    }
    registration->Building = false;
    if (!instance) throw EContainerException("Builder returned nothing for " + registration->Name);
    if (registration->Lifetime == TServiceLifetime::Singleton) {
      registration->Instance = instance;
      fSingletons.push_back(instance);
    }
    return instance;
  }

  void ReleaseSingletons() {
    std::vector<std::shared_ptr<void>> singletons;
    {
      std::lock_guard lock(fSync);
      fRegistrations.clear();
      singletons.swap(fSingletons);
    }
    while (!singletons.empty()) singletons.pop_back();
  }

  mutable std::recursive_mutex fSync;
  std::unordered_map<std::type_index, std::shared_ptr<TRegistration>> fRegistrations;
  std::vector<std::shared_ptr<void>> fSingletons;  // in creation order
  bool fBuilt = false;
};
