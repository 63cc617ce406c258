/*
 * Tests the device application database with a loader factory that adds one counted application
 * for each bundle name it is given, in list order. The loader writes into the database through a
 * reference to a pointer, which the test sets after building the database, because the database
 * takes ownership of the factory when it is constructed. A shared live counter shows whether Clear
 * and destruction free every application.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/IdGenerator.h"
#include "model/LyDeviceApplicationDatabase.h"
#include "support/TestDoubles.h"

namespace {

// An application that counts how many of its kind are alive.
class TCountedApplication : public TLyDeviceApplication {
 public:
  // The counter goes up in the constructor and down in the destructor, so 0 means every
  // application made has been freed.
  TCountedApplication(int64_t AId, std::string AName, int& ALive)
      : TLyDeviceApplication(AId, std::move(AName)), fLive(ALive) {
    ++fLive;
  }
  ~TCountedApplication() override { --fLive; }

 private:
  int& fLive;
};

// Lists the given bundle identifiers, as the iOS loader does; an empty list is a device kind
// without applications.
class TListingLoader : public TLyDeviceLoader {
 public:
  TListingLoader(TLyDeviceApplicationDatabase*& ADatabase, std::vector<std::string> ABundles, int& ALive)
      : fDatabase(ADatabase), fBundles(std::move(ABundles)), fLive(ALive) {}
  // Adds applications in list order with new identifiers; each field comes from the bundle name,
  // so "com.a.maps" gives the display name "App com.a.maps" and the container
  // "AppDomain-com.a.maps". RootPath is never set, and the progress argument is ignored.
  void Load(const std::shared_ptr<ILyProgress>&) override {
    for (const std::string& bundle : fBundles) {
      auto application = std::make_unique<TCountedApplication>(TIdGenerator::NewId(), bundle, fLive);
      application->SetDisplayName("App " + bundle);
      application->SetMountPoint(bundle);
      application->SetBackupContainer("AppDomain-" + bundle);
      fDatabase->Applications()->Add(std::move(application));
    }
  }

 private:
  // A reference to the test's pointer, so the loader sees a value assigned after it was built; the
  // pointer must be set before Load.
  TLyDeviceApplicationDatabase*& fDatabase;
  std::vector<std::string> fBundles;
  int& fLive;
};

class TListingLoaderFactory : public TLyDeviceLoaderFactory {
 public:
  TListingLoaderFactory(TLyDeviceApplicationDatabase*& ADatabase, std::vector<std::string> ABundles,
                        int& ALive)
      : fDatabase(ADatabase), fBundles(std::move(ABundles)), fLive(ALive) {}
  // Every call makes a new loader with its own copy of the bundle list.
  std::unique_ptr<TLyDeviceLoader> CreateLyDeviceLoader() override {
    return std::make_unique<TListingLoader>(fDatabase, fBundles, fLive);
  }

 private:
  TLyDeviceApplicationDatabase*& fDatabase;
  std::vector<std::string> fBundles;
  int& fLive;
};

TEST(ApplicationModel, LoadListsInDeviceOrderAndClearFreesThem) {
  int live = 0;
  TLyDeviceApplicationDatabase* target = nullptr;
  {
    TLyDeviceApplicationDatabase database(
        std::make_shared<TRecordingDebugLog>(), nullptr,
        std::make_unique<TListingLoaderFactory>(target, std::vector<std::string>{"com.b.notes", "com.a.maps"},
                                                live));
    // Must be set before Load, because the loader dereferences it.
    target = &database;
    database.Load(nullptr);
    ASSERT_EQ(database.GetStatus(), dsLoaded);
    TLyDeviceApplicationList& apps = *database.Applications();
    ASSERT_EQ(apps.GetCount(), 2);
    EXPECT_EQ(apps.GetItems(0)->Name(), "com.b.notes");
    EXPECT_EQ(apps.GetItems(0)->DisplayName(), "App com.b.notes");
    EXPECT_EQ(apps.GetItems(1)->MountPoint(), "com.a.maps");
    EXPECT_EQ(apps.GetItems(1)->BackupContainer(), "AppDomain-com.a.maps");
    EXPECT_TRUE(apps.GetItems(1)->RootPath().empty());
    const int64_t firstId = apps.GetItems(0)->Id();
    EXPECT_EQ(apps.GetItemsById(firstId), apps.GetItems(0));

    // Clear frees the applications (live drops to 0), empties the same list object that apps still
    // refers to, and sets the status back to not loaded.
    database.Clear();
    EXPECT_EQ(database.GetStatus(), dsNotLoaded);
    EXPECT_EQ(apps.GetCount(), 0);
    EXPECT_EQ(live, 0);

    // Loading again fills the same list with new applications under new identifiers.
    database.Load(nullptr);
    ASSERT_EQ(apps.GetCount(), 2);
    EXPECT_NE(apps.GetItems(0)->Id(), firstId);  // new identifiers
    EXPECT_FALSE(apps.ContainsId(firstId));
    EXPECT_EQ(live, 2);
  }
  EXPECT_EQ(live, 0);  // freed with the database
}

TEST(ApplicationModel, ADeviceKindWithoutApplicationsLoadsAnEmptyList) {
  int live = 0;
  TLyDeviceApplicationDatabase* target = nullptr;
  // Takes a null debug log, where the other test passes a recording log.
  TLyDeviceApplicationDatabase database(
      nullptr, nullptr, std::make_unique<TListingLoaderFactory>(target, std::vector<std::string>{}, live));
  target = &database;
  database.Load(nullptr);
  EXPECT_EQ(database.GetStatus(), dsLoaded);
  EXPECT_EQ(database.Applications()->GetCount(), 0);
}

}  // namespace
