#pragma once
// The simulated device's loaders of photos, contacts, messages, voicemails, notes and
// recordings: a simulated device is a folder of media files and has none of them.

#include "readers/LyEmptyDeviceLoader.h"

class TMockiPodPhotoDatabaseLoader final : public TLyEmptyDeviceLoader {};
class TMockiPodPhotoDatabaseLoaderFactory final
    : public TLyEmptyDeviceLoaderFactory<TMockiPodPhotoDatabaseLoader> {};

class TMockiPodContactDatabaseLoader final : public TLyEmptyDeviceLoader {};
class TMockiPodContactDatabaseLoaderFactory final
    : public TLyEmptyDeviceLoaderFactory<TMockiPodContactDatabaseLoader> {};

class TMockiPodChatDatabaseLoader final : public TLyEmptyDeviceLoader {};
class TMockiPodChatDatabaseLoaderFactory final
    : public TLyEmptyDeviceLoaderFactory<TMockiPodChatDatabaseLoader> {};

class TMockiPodVoicemailDatabaseLoader final : public TLyEmptyDeviceLoader {};
class TMockiPodVoicemailDatabaseLoaderFactory final
    : public TLyEmptyDeviceLoaderFactory<TMockiPodVoicemailDatabaseLoader> {};

class TMockiPodNoteDatabaseLoader final : public TLyEmptyDeviceLoader {};
class TMockiPodNoteDatabaseLoaderFactory final
    : public TLyEmptyDeviceLoaderFactory<TMockiPodNoteDatabaseLoader> {};

class TMockiPodRecordingDatabaseLoader final : public TLyEmptyDeviceLoader {};
class TMockiPodRecordingDatabaseLoaderFactory final
    : public TLyEmptyDeviceLoaderFactory<TMockiPodRecordingDatabaseLoader> {};
