/*
 * Each loader derives from TLyEmptyDeviceLoader and adds nothing of its own, and each factory is
 * TLyEmptyDeviceLoaderFactory instantiated on its own loader, so all behaviour comes from those
 * two bases. The five pairs differ only in their type names, which keep each kind of data's loader
 * a separate type.
 */
#pragma once
// The disk-mode iPod's loaders of contacts, messages, voicemails, notes and recordings: a
// classic iPod keeps none of them.

#include "readers/LyEmptyDeviceLoader.h"

class TiPodContactDatabaseLoader final : public TLyEmptyDeviceLoader {};
class TiPodContactDatabaseLoaderFactory final
    : public TLyEmptyDeviceLoaderFactory<TiPodContactDatabaseLoader> {};

class TiPodChatDatabaseLoader final : public TLyEmptyDeviceLoader {};
class TiPodChatDatabaseLoaderFactory final : public TLyEmptyDeviceLoaderFactory<TiPodChatDatabaseLoader> {};

class TiPodVoicemailDatabaseLoader final : public TLyEmptyDeviceLoader {};
class TiPodVoicemailDatabaseLoaderFactory final
    : public TLyEmptyDeviceLoaderFactory<TiPodVoicemailDatabaseLoader> {};

class TiPodNoteDatabaseLoader final : public TLyEmptyDeviceLoader {};
class TiPodNoteDatabaseLoaderFactory final : public TLyEmptyDeviceLoaderFactory<TiPodNoteDatabaseLoader> {};

class TiPodRecordingDatabaseLoader final : public TLyEmptyDeviceLoader {};
class TiPodRecordingDatabaseLoaderFactory final
    : public TLyEmptyDeviceLoaderFactory<TiPodRecordingDatabaseLoader> {};
