#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CallbackLoader.h"
#include "model/ListErrors.h"
#include "model/LyContact.h"
#include "support/TestDoubles.h"

namespace {

struct TPerson {
  int64_t Id;
  std::string First, Last, Middle;
  std::vector<std::string> Emails = {};
  std::vector<std::string> Phones = {};
};

std::unique_ptr<TLyContact> MakeContact(const TPerson& APerson) {
  auto contact = std::make_unique<TLyContact>(APerson.Id, APerson.First + " " + APerson.Last);
  contact->SetFirstName(APerson.First);
  contact->SetLastName(APerson.Last);
  contact->SetMiddleName(APerson.Middle);
  for (const std::string& email : APerson.Emails) contact->AddEmailAddress(email);
  for (const std::string& phone : APerson.Phones) contact->AddPhoneNumber(phone);
  return contact;
}

// Adds the persons in one batch, as the contacts reader does.
void Fill(TLyContactList& AList, const std::vector<TPerson>& APersons) {
  auto editor = AList.BeginUpdate();
  for (const TPerson& person : APersons) editor->Add(MakeContact(person));
  AList.EndUpdate();
}

std::vector<int64_t> ViewIds(const TLyContactList& AList) {
  std::vector<int64_t> ids;
  for (const TLyContact* contact : AList.FilteredItems()) ids.push_back(contact->Id());
  return ids;
}

// Distinct on every key, so each order is fully determined.
const std::vector<TPerson> kPeople = {
    {1, "Zed", "Adams", "a"}, {2, "Amy", "Baker", "c"},
    {3, "Bob", "adams", "b"},  // lower case sorts after every capital letter
    {4, "Amy", "Adams", "z"}, {5, "Amy", "Adams", "b"},
};

}  // namespace

TEST(ContactModel, AddressListsAreSortedAndDropRepeatsIgnoringCase) {
  TLyContact contact(1, "Ann Lee");
  contact.AddEmailAddress("ann@example.com");
  contact.AddEmailAddress("ANN@EXAMPLE.COM");
  contact.AddEmailAddress("aaron@example.com");
  EXPECT_EQ(contact.GetEmailAddressCount(), 2);
  EXPECT_EQ(contact.GetEmailAddress(0), "aaron@example.com");
  EXPECT_EQ(contact.GetEmailAddress(1), "ann@example.com");  // the first spelling stays

  // Only A-Z fold: other letters differing in case are different addresses.
  contact.AddEmailAddress("\xC3\xA9mile@example.com");  // émile
  contact.AddEmailAddress("\xC3\x89MILE@example.com");  // ÉMILE
  EXPECT_EQ(contact.GetEmailAddressCount(), 4);

  for (const char* phone : {"9", "10", "1", "10"}) contact.AddPhoneNumber(phone);
  ASSERT_EQ(contact.GetPhoneNumberCount(), 3);
  EXPECT_EQ(contact.GetPhoneNumber(0), "1");
  EXPECT_EQ(contact.GetPhoneNumber(1), "10");
  EXPECT_EQ(contact.GetPhoneNumber(2), "9");

  EXPECT_THROW(contact.GetPhoneNumber(3), EListError);
  EXPECT_THROW(contact.GetEmailAddress(-1), EListError);
  EXPECT_TRUE(contact.Image().Empty());
  EXPECT_EQ(contact.Birthday(), 0.0);
}

// Adding many values at once leaves the lists as adding them one by one does.
TEST(ContactModel, ValuesAddedTogetherEndAsValuesAddedInTurn) {
  const std::vector<std::string_view> emails = {"b@x", "A@x",        "a@X",       "c@x",
                                                "B@X", "\xC3\xA9@x", "\xC3\x89@x"};
  const std::vector<std::string_view> phones = {"9", "10", "1", "10", "+1 555", "+1 555 "};
  TLyContact inTurn(1, "One"), together(2, "Two");
  inTurn.AddEmailAddress("a@x");
  together.AddEmailAddress("a@x");
  for (std::string_view value : emails) inTurn.AddEmailAddress(value);
  for (std::string_view value : phones) inTurn.AddPhoneNumber(value);
  together.AddEmailAddresses(emails);
  together.AddPhoneNumbers(phones);
  ASSERT_EQ(together.GetEmailAddressCount(), inTurn.GetEmailAddressCount());
  for (int i = 0; i < inTurn.GetEmailAddressCount(); ++i)
    EXPECT_EQ(together.GetEmailAddress(i), inTurn.GetEmailAddress(i));
  ASSERT_EQ(together.GetPhoneNumberCount(), inTurn.GetPhoneNumberCount());
  for (int i = 0; i < inTurn.GetPhoneNumberCount(); ++i) {
    EXPECT_EQ(together.GetPhoneNumber(i), inTurn.GetPhoneNumber(i));
    EXPECT_EQ(together.GetPhoneNumberDigits(i), inTurn.GetPhoneNumberDigits(i));
  }
  EXPECT_EQ(together.GetEmailAddress(0), "a@x");  // the one there first stays
}

TEST(ContactModel, DisplayNameJoinsFirstAndLastNameTrimmed) {
  struct TCase {
    const char* First;
    const char* Last;
    const char* Expected;
  };
  for (const TCase& c : {TCase{"Ann", "Lee", "Ann Lee"}, TCase{"Ann", "", "Ann"}, TCase{"", "Lee", "Lee"},
                         TCase{"", "", ""}, TCase{"\tAnn", "Lee\r\n", "Ann Lee"}}) {
    TLyContact contact(1, "x");
    contact.SetFirstName(c.First);
    contact.SetLastName(c.Last);
    EXPECT_EQ(contact.GetDisplayName(), c.Expected) << c.First << "|" << c.Last;
  }
}

TEST(ContactModel, SortsByEachNameColumnInBothDirections) {
  TLyContactList list;
  Fill(list, kPeople);
  // A new list sorts by last name, ascending.
  EXPECT_EQ(ViewIds(list), (std::vector<int64_t>{5, 4, 1, 2, 3}));

  struct TCase {
    void (TLyContactList::*Sort)();
    std::vector<int64_t> Expected;
  };
  const TCase cases[] = {
      {&TLyContactList::SortByNameLastAsc, {5, 4, 1, 2, 3}},
      {&TLyContactList::SortByNameLastDesc, {3, 2, 1, 4, 5}},
      {&TLyContactList::SortByNameFirstAsc, {5, 4, 2, 3, 1}},
      {&TLyContactList::SortByNameFirstDesc, {1, 3, 2, 4, 5}},
      {&TLyContactList::SortByNameMiddleAsc, {1, 5, 3, 2, 4}},
      {&TLyContactList::SortByNameMiddleDesc, {4, 2, 3, 5, 1}},
  };
  for (const TCase& c : cases) {
    (list.*c.Sort)();
    EXPECT_EQ(ViewIds(list), c.Expected);
  }
  // Sorting orders the view only; all items keep their loading order.
  std::vector<int64_t> loading;
  for (const TLyContact* contact : list.AllItems()) loading.push_back(contact->Id());
  EXPECT_EQ(loading, (std::vector<int64_t>{1, 2, 3, 4, 5}));
}

TEST(ContactModel, NamesCompareByUtf16CodeUnits) {
  // U+1F600 is a surrogate pair (D83D ...) and so comes before U+FF21 in UTF-16, though its
  // UTF-8 bytes come after.
  const std::string smiley = "\xF0\x9F\x98\x80";
  const std::string fullwidthA = "\xEF\xBC\xA1";
  TLyContact left(1, "a"), right(2, "b");
  left.SetLastName(smiley);
  right.SetLastName(fullwidthA);
  TLyContactListSorter sorter(TLyContactsSortColumn::scLastName, TLyContactsSortDirection::sdAsc);
  EXPECT_LT(sorter.Compare(&left, &right), 0);
  EXPECT_GT(sorter.Compare(&right, &left), 0);
  EXPECT_EQ(sorter.Compare(&left, &left), 0);
}

TEST(ContactModel, EveryFilterResultComesOutInTheCurrentOrder) {
  TLyContactList list;
  Fill(list, kPeople);
  list.SortByNameFirstDesc();
  int fired = 0;
  list.OnFilterApplied().AddHandler([&](void* ASender) {
    ++fired;
    EXPECT_EQ(ASender, &list);
  });
  list.SetFilter("adams");
  EXPECT_EQ(ViewIds(list), (std::vector<int64_t>{1, 3, 4, 5}));
  EXPECT_EQ(fired, 1);
  // The order persists across a reload.
  auto editor = list.BeginUpdate();
  editor->Clear();
  editor->Add(MakeContact({7, "Cy", "Adams", ""}));
  editor->Add(MakeContact({8, "Di", "Adams", ""}));
  list.EndUpdate();
  EXPECT_EQ(ViewIds(list), (std::vector<int64_t>{8, 7}));
  EXPECT_EQ(fired, 2);
}

TEST(ContactModel, SearchFindsNamesAddressesAndNumberGroupsOnly) {
  TLyContactList list;
  Fill(list, {{1, "Ann", "Lee", "Marie", {"ann.lee@example.com"}, {"+1 555-0100"}},
              {2, "Bob", "Stone", "", {"bob@work.org"}, {"(020) 7946 0958"}}});
  struct TCase {
    const char* Filter;
    std::vector<int64_t> Expected;
  };
  const TCase cases[] = {
      {"marie", {1}},     // middle name
      {"STONE", {2}},     // last name, any case of A-Z
      {"example", {1}},   // part of an address between separators
      {"bob@work", {2}},  // the address up to the full stop
      {"0100", {1}},      // a digit group of a number written with a hyphen
      {"7946", {2}},      // a digit group of a number written with blanks
      {"5550100", {}},    // groups are indexed apart, not joined
      {"ann 0958", {}},   // every search word must match the same contact
      {"", {1, 2}},
  };
  for (const TCase& c : cases) {
    list.SetFilter(c.Filter);
    std::vector<int64_t> ids = ViewIds(list);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.Expected) << c.Filter;
  }
  // Fields outside the index are not searched.
  list.GetItems(0)->SetOrganization("Acme");
  list.BeginUpdate();
  list.EndUpdate();  // reindexes
  list.SetFilter("acme");
  EXPECT_EQ(list.GetCount(), 0);
}

// A name stored decomposed is found by the composed one typed, and the other way round.
TEST(ContactModel, SearchFindsNamesStoredDecomposedOrComposed) {
  TLyContactList list;
  Fill(list, {{1, "Zoe\u0308", "Lef\u00e8vre", "", {}}, {2, "Ren\u00e9e", "Mu\u0308ller", "", {}}});
  const std::pair<const char*, std::vector<int64_t>> cases[] = {
      {"zo\u00eb", {1}}, {"LEFE\u0300VRE", {1}}, {"rene\u0301e", {2}}, {"M\u00dcLLER", {2}}, {"zoe", {}}};
  for (const auto& [filter, expected] : cases) {
    list.SetFilter(filter);
    EXPECT_EQ(ViewIds(list), expected) << filter;
  }
}

TEST(ContactModel, IdentifierAndEmailLookups) {
  TLyContactList list;
  Fill(list, {{10, "Ann", "Lee", "", {"shared@example.com"}},
              {20, "Bob", "Stone", "", {"Shared@Example.com", "bob@example.com"}}});
  list.SetFilter("bob");
  TLyContact* found = nullptr;
  EXPECT_TRUE(list.TryGetValue(10, found));  // hidden by the filter, still found
  EXPECT_EQ(found->Id(), 10);
  EXPECT_FALSE(list.TryGetValue(30, found));
  EXPECT_EQ(found, nullptr);

  EXPECT_EQ(list.FindContactWithEmailAddress("SHARED@example.COM")->Id(), 10);  // first in loading order
  EXPECT_EQ(list.FindContactWithEmailAddress("bob@example.com")->Id(), 20);
  EXPECT_EQ(list.FindContactWithEmailAddress("bob@example"), nullptr);
  EXPECT_EQ(list.FindContactWithEmailAddress(""), nullptr);

  // The look-ups follow the list: a contact added in a later batch is found, a cleared list
  // finds nobody.
  EXPECT_EQ(list.FindContactWithPhoneNumber("+44 20 7946 0000"), nullptr);
  Fill(list, {{30, "Cy", "Moss", "", {"cy@example.com"}}});
  auto editor = list.BeginUpdate();
  auto extra = std::make_unique<TLyContact>(40, "Di");
  extra->AddPhoneNumber("20 7946 0000");
  extra->AddPhoneNumber("7946 0000");
  editor->Add(std::move(extra));
  list.EndUpdate();
  EXPECT_EQ(list.FindContactWithEmailAddress("CY@example.com")->Id(), 30);
  EXPECT_EQ(list.FindContactWithPhoneNumber("+44 20 7946 0000")->Id(), 40);
  EXPECT_EQ(list.FindContactWithPhoneNumber("79460000")->Id(), 40);
  EXPECT_EQ(list.FindContactWithPhoneNumber("1 79460000"), nullptr);  // under 10 digits: exact only
  list.Clear();
  EXPECT_EQ(list.FindContactWithEmailAddress("bob@example.com"), nullptr);
}

TEST(ContactModel, PhoneNumbersMatchByDigitsAndOnlyOneWayBySuffix) {
  EXPECT_EQ(TLyContactList::NumbersOnly("+1 (555) 010-0199 ext. 7"), "155501001997");
  EXPECT_EQ(TLyContactList::NumbersOnly("\xD9\xA1\xD9\xA2"), "");  // Arabic-Indic digits are no ASCII digits

  struct TCase {
    const char* Stored;
    const char* Remote;
    bool Matches;
  };
  const TCase cases[] = {
      {"2079460958", "+44 20 7946 0958", true},    // stored without the country code
      {"02079460958", "+44 20 7946 0958", false},  // 11 digits that end nothing of the remote id
      {"+44 20 7946 0958", "2079460958", false},   // with the code stored, not the other way round
      {"555-123-4567", "5551234567", true},        // equal digits, whatever the separators
      {"123-456-789", "123 456 789", true},        // 9 digits: exactly only
      {"0123456789", "123456789", false},
      {"23456789", "123456789", false},  // short numbers never match as a suffix
      {"911", "9-1-1", true},
      {"n/a", "unknown", false},  // no digits on either side is no match
      {"n/a", "", false},
      {"5551234567", "", false},
  };
  for (const TCase& c : cases) {
    TLyContactList list;
    Fill(list, {{1, "Ann", "Lee", "", {}, {c.Stored}}});
    EXPECT_EQ(list.FindContactWithPhoneNumber(c.Remote) != nullptr, c.Matches)
        << c.Stored << " / " << c.Remote;
  }

  // The first contact in loading order decides.
  TLyContactList list;
  Fill(list, {{1, "Ann", "Lee", "", {}, {"+1 555 123 4567"}},
              {2, "Bob", "Stone", "", {}, {"5551234567"}},
              {3, "Cy", "Hale", "", {}, {"1-555-123-4567"}}});
  EXPECT_EQ(list.FindContactWithPhoneNumber("15551234567")->Id(), 1);
  EXPECT_EQ(list.FindContactWithPhoneNumber("5551234567")->Id(), 2);
  // A value of any length is tried only at the stored numbers' lengths.
  const std::string huge = std::string(100000, '7') + "5551234567";
  EXPECT_EQ(list.FindContactWithPhoneNumber(huge)->Id(), 2);
  EXPECT_EQ(list.FindContactWithPhoneNumber(std::string(100000, '7')), nullptr);
}

TEST(ContactModel, RemoteIdsTryAddressesBeforeNumbersAndKeepTheirAnswers) {
  TLyContactList list;
  Fill(list,
       {{1, "Ann", "Lee", "", {}, {"5551234567"}}, {2, "Bob", "Stone", "", {"5551234567@example.com"}}});
  // Its digits match Ann's number, but Bob has it as an address.
  EXPECT_EQ(list.FindContactByRemoteId("5551234567@example.com")->Id(), 2);
  EXPECT_EQ(list.FindContactByRemoteId("+1 555 123 4567")->Id(), 1);
  EXPECT_EQ(list.ContactDisplayNameFromRemoteId("+1 555 123 4567"), "Ann Lee");
  EXPECT_EQ(list.ContactDisplayNameFromRemoteId("+1 555 000 0000"), "+1 555 000 0000");

  // "None" is kept too, also after a matching contact came in.
  auto editor = list.BeginUpdate();
  editor->Add(MakeContact({3, "Cy", "Hale", "", {}, {"5550000000"}}));
  list.EndUpdate();
  EXPECT_EQ(list.FindContactByRemoteId("+1 555 000 0000"), nullptr);
  // The key is exact: another spelling is looked up afresh.
  EXPECT_EQ(list.FindContactByRemoteId("+15550000000")->Id(), 3);
}

// A card kept by its organisation or nickname alone has no name parts: it is listed, sorted and
// found by the name it was given, and messages and voicemails from it show that name.
TEST(ContactModel, CardsWithoutNamePartsGoByTheirName) {
  TLyContactList list;
  Fill(list, {{1, "Ann", "Lee", "", {}, {"+1 555 0100"}}, {2, "Bob", "Stone", "", {}, {"+1 555 0200"}}});
  auto editor = list.BeginUpdate();
  auto shop = std::make_unique<TLyContact>(3, "Pizza Roma");
  shop->SetOrganization("Pizza Roma");
  shop->SetFirstName(" ");
  shop->AddPhoneNumber("+39 06 1234");
  editor->Add(std::move(shop));
  auto nameless = std::make_unique<TLyContact>(4, "");
  nameless->AddPhoneNumber("+1 555 0400");
  editor->Add(std::move(nameless));
  list.EndUpdate();

  EXPECT_EQ(ViewIds(list), (std::vector<int64_t>{4, 1, 3, 2}));
  list.SortByNameLastDesc();
  EXPECT_EQ(ViewIds(list), (std::vector<int64_t>{2, 3, 1, 4}));
  list.SetFilter("roma");
  EXPECT_EQ(ViewIds(list), (std::vector<int64_t>{3}));
  list.SetFilter("");

  EXPECT_EQ(list.ContactDisplayNameFromRemoteId("+390612 34"), "Pizza Roma");
  EXPECT_EQ(list.ContactDisplayNameFromRemoteId("+1 555 0400"), "+1 555 0400");
  EXPECT_EQ(list.ContactDisplayNameFromRemoteId("+1 555 0100"), "Ann Lee");
}

TEST(ContactModel, RemoteIdLookupsFromSeveralThreads) {
  TLyContactList list;
  std::vector<TPerson> people;
  for (int i = 0; i < 500; ++i)
    people.push_back({i + 1, "F" + std::to_string(i), "L", "", {"p" + std::to_string(i) + "@example.com"}});
  Fill(list, people);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const int n = (i * 7 + t * 131) % 500;
        const TLyContact* contact = list.FindContactByRemoteId("p" + std::to_string(n) + "@example.com");
        if (!contact || contact->Id() != n + 1) ++wrong;
        if (list.ContactDisplayNameFromRemoteId("nobody" + std::to_string(i)) != "nobody" + std::to_string(i))
          ++wrong;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ContactModel, GroupsReferToContactsAndForgetTheirMasterOnClear) {
  TLyContactGroup group(0, "(All)");
  EXPECT_FALSE(group.IsMaster());
  EXPECT_FALSE(group.Items()->OwnsItems());
  EXPECT_EQ(group.Items()->GetCount(), 0);

  TLyContactGroupList groups;
  auto master = std::make_unique<TLyContactGroup>(0, "(All)");
  master->SetIsMaster(true);
  groups.SetMaster(master.get());
  groups.Add(std::move(master));
  groups.Add(std::make_unique<TLyContactGroup>(7, "Friends"));
  EXPECT_EQ(groups.GetItemsById(7)->Name(), "Friends");
  EXPECT_TRUE(groups.Master()->IsMaster());
  groups.Clear();
  EXPECT_EQ(groups.GetCount(), 0);
  EXPECT_EQ(groups.Master(), nullptr);
}

namespace {

class ContactDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    fDatabase = std::make_unique<TLyContactDatabase>(
        fLog, nullptr, std::make_unique<TCallbackLoaderFactory>([this] { LoadPeople(); }));
  }

  // Fills contacts and groups the way the contacts reader does.
  void LoadPeople() {
    TLyContactList* contacts = fDatabase->Contacts();
    Fill(*contacts, fPeople);
    auto master = std::make_unique<TLyContactGroup>(0, "(All)");
    master->SetIsMaster(true);
    auto editor = master->Items()->BeginUpdate();
    for (TLyContact* contact : contacts->AllItems()) editor->Add(contact);
    master->Items()->EndUpdate();
    fDatabase->Groups()->SetMaster(master.get());
    fDatabase->Groups()->Add(std::move(master));
  }

  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  std::vector<TPerson> fPeople;
  std::unique_ptr<TLyContactDatabase> fDatabase;
};

}  // namespace

TEST_F(ContactDatabase, ClearEmptiesContactsGroupsAndRemoteIdAnswers) {
  fPeople = {{1, "Ann", "Lee", "", {"ann@example.com"}}, {2, "Bob", "Stone", "", {}, {"5551234567"}}};
  fDatabase->Load(nullptr);
  ASSERT_EQ(fDatabase->GetStatus(), dsLoaded);
  ASSERT_EQ(fDatabase->Contacts()->GetCount(), 2);
  ASSERT_EQ(fDatabase->Groups()->Master()->Items()->GetCount(), 2);
  TLyContactList* contacts = fDatabase->Contacts();
  ASSERT_NE(contacts->FindContactByRemoteId("ann@example.com"), nullptr);
  ASSERT_EQ(contacts->FindContactByRemoteId("cy@example.com"), nullptr);
  contacts->SetFilter("ann");

  fDatabase->Clear();
  EXPECT_EQ(fDatabase->GetStatus(), dsNotLoaded);
  EXPECT_EQ(contacts->GetCount(), 0);
  EXPECT_TRUE(contacts->AllItems().empty());
  EXPECT_EQ(fDatabase->Groups()->GetCount(), 0);
  EXPECT_EQ(fDatabase->Groups()->Master(), nullptr);
  // No answer outlives its contact ...
  EXPECT_EQ(contacts->FindContactByRemoteId("ann@example.com"), nullptr);
  EXPECT_EQ(contacts->ContactDisplayNameFromRemoteId("5551234567"), "5551234567");

  // ... and the "none" given before the clear is forgotten as well.
  fPeople = {{3, "Cy", "Hale", "", {"cy@example.com"}}, {4, "Ann", "Lee", "", {"ann@example.com"}}};
  fDatabase->Load(nullptr);
  const TLyContact* cy = contacts->FindContactByRemoteId("cy@example.com");
  ASSERT_NE(cy, nullptr);
  EXPECT_EQ(cy->Id(), 3);
  EXPECT_EQ(contacts->Filter(), "ann");
  EXPECT_EQ(ViewIds(*contacts), (std::vector<int64_t>{4}));
}
