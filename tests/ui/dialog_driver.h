// Drives the real quorvane.exe as a person does: starts it, clicks its controls with the
// mouse, types keys where the focus is, answers the file pickers, reads and dismisses the
// message boxes, and reads the frame buttons' pictures back from the screen.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "firmware/frame_format.h"

namespace e2e {

// Polls `done` until it holds or `ms` pass; Wine is slow to react, so nothing waits blindly.
bool WaitFor(const std::function<bool()>& done, DWORD ms = 15000);

// The program under test: QV_EXE when set (the Wine session runs the tests from a copy),
// else the one this test was built beside.
std::string ProgramUnderTest();

class App {
 public:
  App();  // starts the program and waits for its dialog; ADD_FAILURE if it does not come
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  HWND Dialog() const { return dialog_; }
  HWND Control(int id) const { return GetDlgItem(dialog_, id); }
  bool Running() const;
  // Waits for the process to end and gives its exit code.
  std::optional<DWORD> WaitExit(DWORD ms = 15000);
  DWORD Pid() const { return info_.dwProcessId; }

  // A real left click at the centre of the control (or of a point inside a window).
  void Click(int id);
  void ClickWindow(HWND window);
  // A key typed where the keyboard focus is, passing through the dialog's own message loop.
  void PressKey(WORD vk);
  HWND Focus();

  // Clicks until `done` holds, three times at the most; whether it came to hold.
  bool ClickUntil(int id, const std::function<bool()>& done);
  // Clicks a control that opens a file picker and gives the picker, or nullptr.
  HWND ClickForPicker(int id);
  // The file picker the program has open, or nullptr; waits up to `ms` for one.
  HWND WaitPicker(DWORD ms = 15000);
  // The message box owned by the dialog, or nullptr; waits up to `ms` for one.
  HWND WaitMessageBox(DWORD ms = 15000);
  // Any window of the program other than the dialog that is visible.
  bool AnyOtherWindow();

  // Loads through the picker; waits until the command has run.
  void Load(const std::string& path);
  // Clicks a frame button and answers its picker; waits until the command has run.
  void Replace(int id, const std::string& bitmap);
  // Waits until the dialog's thread has finished what it was doing.
  void Settle();

 private:
  void Foreground();
  PROCESS_INFORMATION info_{};
  HWND dialog_ = nullptr;
};

std::string Text(HWND window);
void SetText(HWND window, const std::string& text);

// The picker's file name box (under Wine control 0x47C, a ComboBoxEx32 with an Edit inside).
HWND PickerNameEdit(HWND picker);
void AnswerPicker(HWND picker, const std::string& path);  // types the path and accepts
void CancelPicker(HWND picker);
void MovePickerAside(HWND picker, HWND dialog);

std::string MessageText(HWND box);
void DismissMessage(HWND box);

// Whether the button shows exactly this preview on screen, pixel for pixel.
bool ShowsPreview(HWND button, const FramePreview& preview);
// Whether any pixel of the button on screen has the lit preview colour.
bool ShowsAnyLitPixel(HWND button);
// Saves what the window shows on screen as a 24-bit BMP.
bool SaveScreenshot(HWND window, const std::string& path);

}  // namespace e2e
