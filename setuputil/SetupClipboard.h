#pragma once
// The clipboard's text for the installer's dialogs: the X11 CLIPBOARD selection.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ztlsetup {

// Asks the owner of the CLIPBOARD selection of $DISPLAY for its text as UTF8_STRING and waits up
// to ATimeout for its answer; a text sent in pieces may take ATimeout for each piece, at most ten
// times ATimeout in all. Empty when there is no display, no owner, no text or no complete answer
// in time.
std::optional<std::string> ReadClipboardText(std::chrono::milliseconds ATimeout);

// Copies at most *ALength - 1 bytes of AText into ABuffer, cut at the start of a UTF-8 character
// and at a zero byte, adds a zero byte and sets *ALength to the bytes copied. A length below 1
// changes nothing.
void CopyTextToBuffer(const std::string& AText, char* ABuffer, int32_t* ALength);

}  // namespace ztlsetup
