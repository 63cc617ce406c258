#pragma once
// A plain mutation loop for one parser. Every seed is run as it is (the regression cases), then
// mutated copies of the seeds, as many as asked, the same ones for the same --seed. Each case
// has limits: 2 s of processor time (and 10 s of wall time; a seed's LimitFactor times both for
// that seed), no allocation above 256 MiB and no more than 256 MiB added to the peak resident
// size (not under the thread sanitizer, whose shadow memory is resident too). A case that
// crashes, runs over a limit or breaks a rule of the target (Fail) is written to
// "<name>-failed.bin" in the working folder and the program ends with a failure; the message
// names the case so it can be run again.
//
//   fuzz_<name> [--iterations N] [--seed S] [--seconds T] [--only TEXT] [--report]
//               [file or folder of extra seeds...]
// --only runs the seeds whose name holds TEXT (and mutates only those); --report prints each
// case's processor time, its wall time and growth of the peak resident size.

#include <functional>
#include <string>
#include <vector>

namespace fuzz {

struct TSeed {
  std::string Name;
  std::string Bytes;
  bool Mutate = true;  // false: a costly regression case, run once as it is
  // A sound case that costs seconds of its own (a hostile size at the parser's limit): its time
  // limits are this many times the run's, so that a busy machine does not take it over them and
  // a case whose cost grows with the square of its size still does. Measured under the address
  // sanitizer with --report.
  int LimitFactor = 1;
};

using TTarget = std::function<void(const std::string& AInput)>;

// Runs the loop; the answer is the program's exit code. ATarget answers normally or raises a
// std::exception for input it refuses: both are fine.
int Main(int argc, char** argv, const char* AName, std::vector<TSeed> ASeeds, const TTarget& ATarget);

// Ends the run as failed: the current case broke a rule of the target.
[[noreturn]] void Fail(const std::string& AWhy);

// Whether the case being run is a mutated one (not a seed as it stands): a mutation may turn a
// small count of a seed into a huge one, so what a case may grow to is smaller then.
bool Mutating();

}  // namespace fuzz
