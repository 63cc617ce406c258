/*
 * Each call forwards to the platform lock made in the constructor, so every answer and every wait
 * comes from that lock.
 */
#include "foundation/SingleInstance.h"

#include "platform/SingleInstance.h"

TSingleInstanceApp::TSingleInstanceApp(const std::string& AMutexName)
    : fMutexHandle(std::make_unique<platform::Instance::TSingleInstanceLock>(AMutexName)) {}

// Defined here because unique_ptr must see the complete lock type to delete it.
TSingleInstanceApp::~TSingleInstanceApp() = default;

bool TSingleInstanceApp::OkToRun() { return fMutexHandle->TryAcquire(); }

bool TSingleInstanceApp::OkToRunAfterEndingCopy(std::chrono::milliseconds ATimeout) {
  return fMutexHandle->AcquireAfterEndingHolder(ATimeout);
}

void TSingleInstanceApp::MarkEnding() { fMutexHandle->MarkEnding(); }

void TSingleInstanceApp::ClearEndingMark() { fMutexHandle->ClearEndingMark(); }
