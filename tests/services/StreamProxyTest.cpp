// The proxy stream: every call reaches the inner stream, reads, writes and size changes are
// reported, and an abort set by a handler ends the call with the silent abort.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Abort.h"
#include "services/StreamProxy.h"

namespace {

struct TEvent {
  std::string Kind;
  void* Sender;
  int64_t Count, Total;
  bool operator==(const TEvent&) const = default;
};

std::ostream& operator<<(std::ostream& AOut, const TEvent& AEvent) {
  return AOut << AEvent.Kind << "(" << AEvent.Count << ", " << AEvent.Total << ")";
}

TEST(StreamProxy, ReportsEveryCallAndAbortsWhenAHandlerSaysSo) {
  struct TCase {
    const char* Name;
    // Stops when the handler is asked to abort at this event (0: never).
    int AbortAt;
    std::function<void(TStreamProxy&)> Act;
    std::vector<TEvent> Events;  // Sender filled in below
    std::string Inner;           // what the inner stream holds afterwards
    bool Aborts;
  };
  const std::vector<TCase> cases = {
      {"read",
       0,
       [](TStreamProxy& P) {
         char buffer[4];
         EXPECT_EQ(P.Read(buffer, 4), 4);
         EXPECT_EQ(std::string(buffer, 4), "0123");
         EXPECT_EQ(P.Read(buffer, 4), 2);  // the short read at the end is reported as it is
         EXPECT_EQ(P.Read(buffer, 4), 0);
       },
       {{"read", nullptr, 4, 6}, {"read", nullptr, 2, 6}, {"read", nullptr, 0, 6}},
       "012345",
       false},
      {"write",
       0,
       [](TStreamProxy& P) {
         P.Seek(0, TSeekOrigin::soEnd);
         EXPECT_EQ(P.Write("abc", 3), 3);
       },
       {{"write", nullptr, 3, 9}},
       "012345abc",
       false},
      {"set size",
       0,
       [](TStreamProxy& P) {
         P.SetSize(2);
         EXPECT_EQ(P.GetSize(), 2);
         P.SetSize(3);
       },
       {{"size", nullptr, 6, 2}, {"size", nullptr, 2, 3}},
       std::string("01\0", 3),
       false},
      {"cancel mid-read",
       2,
       [](TStreamProxy& P) {
         char buffer[2];
         EXPECT_EQ(P.Read(buffer, 2), 2);
         EXPECT_THROW(P.Read(buffer, 2), EAbort);
         // Once cancelled, every later read ends the same way: the flag stays.
         EXPECT_THROW(P.Read(buffer, 2), EAbort);
         EXPECT_EQ(P.GetPosition(), 6);
       },
       {{"read", nullptr, 2, 6}, {"read", nullptr, 2, 6}, {"read", nullptr, 2, 6}},
       "012345",
       true},
      {"cancel mid-write",
       1,
       [](TStreamProxy& P) { EXPECT_THROW(P.Write("xy", 2), EAbort); },
       {{"write", nullptr, 2, 6}},
       "xy2345",
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto inner = std::make_unique<TMemoryStream>("012345");
    TMemoryStream* innerStream = inner.get();
    TStreamProxy proxy(std::move(inner));
    std::vector<TEvent> events;
    auto record = [&](const char* AKind) {
      return [&, AKind](void* ASender, bool& AAbort, int64_t ACount, int64_t ATotal) {
        events.push_back({AKind, ASender, ACount, ATotal});
        if (static_cast<int>(events.size()) == c.AbortAt) AAbort = true;
      };
    };
    proxy.SetOnRead(record("read"));
    proxy.SetOnWrite(record("write"));
    proxy.SetOnSetSize([&](void* ASender, int64_t ACurrent, int64_t ANew) {
      events.push_back({"size", ASender, ACurrent, ANew});
    });
    c.Act(proxy);
    std::vector<TEvent> expected = c.Events;
    for (TEvent& event : expected) event.Sender = &proxy;
    EXPECT_EQ(events, expected);
    EXPECT_EQ(innerStream->Bytes(), c.Inner);
    EXPECT_EQ(proxy.Cancelled(), c.Aborts);
  }
}

TEST(StreamProxy, WithoutHandlersItIsTheInnerStreamAndABorrowedStreamOutlivesIt) {
  TMemoryStream inner("abcdef");
  {
    TStreamProxy proxy(inner);
    EXPECT_FALSE(proxy.GetOnRead());
    EXPECT_EQ(proxy.Seek(2, TSeekOrigin::soBeginning), 2);
    char buffer[3];
    proxy.ReadBuffer(buffer, 3);
    EXPECT_EQ(std::string(buffer, 3), "cde");
    proxy.WriteBuffer("Z", 1);
    EXPECT_EQ(proxy.GetSize(), 6);
  }
  EXPECT_EQ(inner.Bytes(), "abcdeZ");
}

}  // namespace
