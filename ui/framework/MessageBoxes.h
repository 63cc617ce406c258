#pragma once
// Every message box of the program: the platform's message dialog centred on the main window,
// with the program's own button captions (no keyboard accelerators) and the default button
// the caller asks for.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "foundation/IDebugLog.h"
#include "foundation/IMessageBoxes.h"
#include "ui/framework/ModalResults.h"

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp,
  mbClose
};

inline constexpr int kMsgDlgButtonCount = 12;

// A set of buttons.
class TMsgDlgButtons {
 public:
  constexpr TMsgDlgButtons() = default;
  constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> AButtons) {
    for (TMsgDlgBtn button : AButtons) fBits |= 1u << button;
  }
  constexpr bool Contains(TMsgDlgBtn AButton) const { return (fBits >> AButton) & 1u; }

 private:
  uint32_t fBits = 0;
};

// The button table: the name of each button control and its caption, in TMsgDlgBtn order.
const char* MsgDlgButtonName(TMsgDlgBtn AButton);
const char* MsgDlgButtonCaption(TMsgDlgBtn AButton);
// The modal result a button gives.
TModalResult MsgDlgButtonResult(TMsgDlgBtn AButton);

// Shows the box modally and returns the result of the button pressed. Closing it without a
// button gives the result of its cancel button (Cancel, else No, else OK). Called from another
// thread, the box is shown on the main thread meanwhile.
TModalResult MessageBox(const std::string& AText, TMsgDlgType AType, TMsgDlgButtons AButtons,
                        TMsgDlgBtn ADefaultButton);
void MessageBoxErrorOK(const std::string& AText);
TModalResult MessageBoxConfirmYesNo(const std::string& AText, TMsgDlgBtn ADefaultButton);
void MessageBoxInfoOK(const std::string& AText);
TModalResult MessageBoxWarnYesNo(const std::string& AText, TMsgDlgBtn ADefaultButton);
void MessageBoxWarnOK(const std::string& AText);

// Opens a file, a folder or an address with the desktop's opener; when the file is missing or no
// opener is installed, a warning box says so. True when the opener was started. When the opener
// fails later on (no program for the file, one that failed), a warning box names the target, so
// the user can open it by hand, and ALog has a line.
bool OpenWithDesktopOrSay(const std::string& ATarget, std::shared_ptr<IDebugLog> ALog = nullptr);

// The message boxes as code below the user interface sees them.
class TMessageBoxes final : public IMessageBoxes {
 public:
  void MessageBoxWarnOK(const std::string& AText) override { ::MessageBoxWarnOK(AText); }
};
