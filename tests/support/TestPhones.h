#pragma once
// The UDID the suites give the phone they play, whether through the scripted device library or
// the fake device peer.

inline constexpr char kFakePhoneUdid[] = "00008030-001A2B3C4D5E802E";
