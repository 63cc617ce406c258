#include "foundation/SingleInstance.h"

#include "platform/SingleInstance.h"

TSingleInstanceApp::TSingleInstanceApp(const std::string& AMutexName)
    : fMutexHandle(std::make_unique<platform::Instance::TSingleInstanceLock>(AMutexName)) {}

TSingleInstanceApp::~TSingleInstanceApp() = default;

bool TSingleInstanceApp::OkToRun() { return fMutexHandle->TryAcquire(); }
