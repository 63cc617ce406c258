#pragma once
// Runs a procedure on a new thread, then a finish procedure on the main thread.
//
// The finish procedure receives what the work raised (any exception), or none; an exception is
// never raised on the main thread for it. What the finish procedure raises is discarded. The
// finish procedure is freed on the main thread once it has run; the thread object frees itself,
// with the work procedure, after that.

#include <exception>
#include <functional>

using TThreadFinishProcedure = std::function<void(std::exception_ptr AException)>;

class TExecuteAsync {
 public:
  static void Start(std::function<void()> AWorkProc, TThreadFinishProcedure AFinishProc);

 private:
  TExecuteAsync(std::function<void()> AWorkProc, TThreadFinishProcedure AFinishProc);
  void Execute();
  void DoFinishProc();

  std::function<void()> fWorkProc;
  TThreadFinishProcedure fFinishProc;
  std::exception_ptr fThreadException;
};
