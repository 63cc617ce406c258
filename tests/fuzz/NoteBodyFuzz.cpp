// A note's body as notes.sqlite / NoteStore.sqlite keep it: a gzip-compressed note-store message.

#include "FuzzHarness.h"
#include "readers/personal/NoteDbiOS9.h"
#include "tests/readers/fixtures/NoteStoreBuilder.h"

int main(int argc, char** argv) {
  std::vector<fuzz::TSeed> seeds = {
      {"a short note", fixtures::Gzip(fixtures::NoteBody("Shopping\nMilk, bread").Str())},
      {"an empty note", fixtures::Gzip(fixtures::NoteBody("").Str())},
      // A few KB of gzip that inflates just past the body limit: refused, once, not mutated.
      {"a gzip bomb", fixtures::Gzip(std::string(TNoteDbiOS9::kMaxInflatedBody + 1, '\0')), false},
  };
  return fuzz::Main(argc, argv, "notebody", std::move(seeds),
                    [](const std::string& AInput) { TNoteDbiOS9::BodyText(AInput); });
}
