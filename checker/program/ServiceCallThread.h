#pragma once
// The checks' web-service calls, each on a thread of its own while the main thread waits with its
// events running: the tray menu, its Exit and the installer's close event are heard during a
// check on a server that is slow to answer. Main thread only, with the Qt main-thread backend
// installed.
//
// Once the program is ending, a call still under way is given up and none starts: either raises
// checker::ECallsEnded. A given-up call's thread keeps what it uses and is named as work still
// waiting until it returns.

#include <memory>

#include "checker/Checks.h"

class TServiceCallThread final : public checker::ICheckerService {
 public:
  explicit TServiceCallThread(std::shared_ptr<checker::ICheckerService> AService);

  TZTLWebServiceProductNewsArray GetProductNews(const TZTLWebServiceProductArray& AProducts,
                                                TDateTime APostedSince) override;
  checker::TUpdateAnswer CheckForUpdates(std::int32_t AProductID, const std::string& AExecutable) override;

 private:
  std::shared_ptr<checker::ICheckerService> fService;
};
