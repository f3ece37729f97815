// The dialog driver.
#include "dialog_driver.h"

#include <gtest/gtest.h>
#include <psapi.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "ui/firmware_editor.h"

#ifndef QUORVANE_EXE
#error "QUORVANE_EXE names the program under test"
#endif

namespace e2e {
namespace {

// Starts the program as a separate process and works its windows from outside, with synthesised
// clicks, window messages and copies of the screen. Windows are found by polling the process's
// visible top-level windows through WaitFor. Loading a firmware or replacing a picture follows one
// path: click until the picker shows, fill in its name box, wait for it to vanish, then Settle so
// that the command has run before the test looks at the outcome. That outcome is read from message
// boxes or from the pixels on screen.
constexpr int PICKER_NAME_BOX = 0x47C;
constexpr int MESSAGE_TEXT_ID = 0xFFFF;

std::string ClassOf(HWND w) {
  char name[64] = {};
  GetClassNameA(w, name, sizeof name);
  return name;
}

// Passed by address through the LPARAM; a local object will do because the enumeration ends before
// EnumWindows returns.
struct FindArgs {
  DWORD pid;
  std::function<bool(HWND)> match;
  HWND found;
};

BOOL CALLBACK MatchTopLevel(HWND w, LPARAM p) {
  auto* a = reinterpret_cast<FindArgs*>(p);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  // The process and visibility checks come first, so `match`, which may send messages and wait for
  // replies, does not run on windows of other programs.
  if (owner == a->pid && IsWindowVisible(w) && a->match(w)) {
    a->found = w;
    return FALSE;
  }
  return TRUE;
}

HWND FindTopLevel(DWORD pid, std::function<bool(HWND)> match) {
  FindArgs args{pid, std::move(match), nullptr};
  EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&args));
  return args.found;
}

struct ChildArgs {
  const char* cls;
  HWND found;
};

BOOL CALLBACK MatchChildClass(HWND w, LPARAM p) {
  auto* a = reinterpret_cast<ChildArgs*>(p);
  if (ClassOf(w) == a->cls) {
    a->found = w;
    return FALSE;
  }
  return TRUE;
}

// EnumChildWindows also walks children of children, so an edit nested inside a combo box is found.
HWND FindChildOfClass(HWND parent, const char* cls) {
  ChildArgs args{cls, nullptr};
  EnumChildWindows(parent, MatchChildClass, reinterpret_cast<LPARAM>(&args));
  return args.found;
}

void MouseAt(int x, int y, DWORD flags) {
  INPUT in;
  std::memset(&in, 0, sizeof in);
  in.type = INPUT_MOUSE;
  // Absolute mouse positions run from 0 to 65535 across the screen, and the added half aims at a
  // pixel's middle. On a screen 1024 wide, x = 100 gives 6432, which is 100.5 times 64 units.
  in.mi.dx = static_cast<LONG>((x * 65536 + 32768) / GetSystemMetrics(SM_CXSCREEN));
  in.mi.dy = static_cast<LONG>((y * 65536 + 32768) / GetSystemMetrics(SM_CYSCREEN));
  in.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &in, sizeof in);
}

// The pixels of the window's client area on screen, top-down, as 0x00RRGGBB.
std::vector<uint32_t> Capture(HWND window, int& width, int& height) {
  RECT r;
  GetClientRect(window, &r);
  // Turns the client rectangle, which starts at (0, 0), into screen coordinates; its two corners
  // count as two points.
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
  width = r.right - r.left;
  height = r.bottom - r.top;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height makes the bitmap top-down, so the first row in memory is the top one.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, dib);
  // Copies from the screen, not from the window's own context: whatever covers the window is
  // captured too.
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  // GDI may batch its drawing; without the flush the bits could be read before the copy has
  // landed.
  GdiFlush();
  std::memcpy(pixels.data(), bits, pixels.size() * 4);
  // A bitmap still selected into a context cannot be deleted, so the old one goes back first.
  SelectObject(memory, old);
  DeleteObject(dib);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

uint32_t Rgb(const PreviewColour& c) {
  return (uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | c.blue;
}

}  // namespace

// Tries the condition before looking at the clock, so `ms` = 0 means exactly one try. The limit is
// checked between tries, and a slow condition can overrun it.
bool WaitFor(const std::function<bool()>& done, DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (done()) return true;
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    if (GetTickCount() - start > ms) return false;
    Sleep(20);
  }
}

std::string ProgramUnderTest() {
  char given[MAX_PATH];
  const DWORD n = GetEnvironmentVariableA("QV_EXE", given, sizeof given);
  // For a value too long for the buffer the call returns the size needed, so `n` must be below the
  // buffer size; 0 means unset or empty. Both cases fall back to the built-in path.
  return n > 0 && n < sizeof given ? std::string(given, n) : std::string(QUORVANE_EXE);
}

App::App() {
  STARTUPINFOA si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  std::string command = ProgramUnderTest();
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &info_)) {
    ADD_FAILURE() << "cannot start " << command;
    return;
  }
  WaitFor([&] {
    dialog_ = FindTopLevel(info_.dwProcessId, [](HWND w) {
      // Message boxes share this title and pickers this class, so having no owner and holding
      // control 200 single out the main dialog.
      return ClassOf(w) == "#32770" && Text(w) == APP_TITLE && GetWindow(w, GW_OWNER) == nullptr &&
             GetDlgItem(w, 200) != nullptr;
    });
    return dialog_ != nullptr;
  });
  EXPECT_NE(dialog_, nullptr) << "the dialog did not appear";
}

App::~App() {
  if (info_.hProcess) {
    if (Running()) {
      TerminateProcess(info_.hProcess, 1);
      // TerminateProcess returns before the process is gone; the wait gives it time to end and let
      // go of its files.
      WaitForSingleObject(info_.hProcess, 10000);
    }
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
  }
}

bool App::Running() const {
  // A wait of zero only polls: a process handle is signalled once the process has ended, so a
  // timeout means it still runs.
  return info_.hProcess && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
}

std::optional<DWORD> App::WaitExit(DWORD ms) {
  // The exit code is read only after the end, since a running process would report STILL_ACTIVE, a
  // plausible-looking number.
  if (WaitForSingleObject(info_.hProcess, ms) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(info_.hProcess, &code);
  return code;
}

void App::Foreground() {
  // With no window manager nothing activates a window by itself.
  const DWORD self = GetCurrentThreadId();
  const DWORD target = GetWindowThreadProcessId(dialog_, nullptr);
  // SetActiveWindow works only within the calling thread's input queue, so the two queues are
  // joined for these calls and parted again.
  AttachThreadInput(self, target, TRUE);
  SetForegroundWindow(dialog_);
  SetActiveWindow(dialog_);
  AttachThreadInput(self, target, FALSE);
}

void App::ClickWindow(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  // The pointer has to be moved first: the button events carry no move flag and act wherever it
  // stands.
  MouseAt(x, y, MOUSEEVENTF_MOVE);
  MouseAt(x, y, MOUSEEVENTF_LEFTDOWN);
  MouseAt(x, y, MOUSEEVENTF_LEFTUP);
}

void App::Click(int id) {
  Foreground();
  ClickWindow(Control(id));
}

HWND App::Focus() {
  const DWORD self = GetCurrentThreadId();
  const DWORD target = GetWindowThreadProcessId(dialog_, nullptr);
  // GetFocus sees only the calling thread's queue; unless joined, it would give null for a window
  // of another process.
  AttachThreadInput(self, target, TRUE);
  HWND focus = GetFocus();
  AttachThreadInput(self, target, FALSE);
  return focus;
}

void App::PressKey(WORD vk) {
  Foreground();
  HWND focus = Focus();
  HWND target = focus ? focus : dialog_;
  const UINT scan = MapVirtualKeyA(vk, 0);
  // Posted, so the keys pass through the program's message loop, where dialog keys are handled.
  // The last argument holds a repeat count of 1 and the scan code from bit 16; bits 30 and 31 mark
  // the release. Tab, scan code 0x0F, gives 0x000F0001 down and 0xC00F0001 up.
  PostMessageA(target, WM_KEYDOWN, vk, 1 | (scan << 16));
  PostMessageA(target, WM_KEYUP, vk, 1 | (scan << 16) | (1u << 30) | (1u << 31));
}

HWND App::WaitPicker(DWORD ms) {
  HWND picker = nullptr;
  WaitFor(
      [&] {
        picker = FindTopLevel(info_.dwProcessId, [&](HWND w) {
          return w != dialog_ && ClassOf(w) == "#32770" && GetDlgItem(w, PICKER_NAME_BOX);
        });
        // The wait ends early only once the name edit exists too. At the time limit a picker
        // without one is still returned, and AnswerPicker does its own waiting for the edit.
        return picker && PickerNameEdit(picker);
      },
      ms);
  return picker;
}

HWND App::WaitMessageBox(DWORD ms) {
  HWND box = nullptr;
  WaitFor(
      [&] {
        box = FindTopLevel(info_.dwProcessId, [&](HWND w) {
          return w != dialog_ && GetWindow(w, GW_OWNER) == dialog_ && Text(w) == APP_TITLE &&
                 GetDlgItem(w, MESSAGE_TEXT_ID);
        });
        return box != nullptr;
      },
      ms);
  return box;
}

bool App::AnyOtherWindow() {
  // Hidden windows do not count, as MatchTopLevel passes over them.
  return FindTopLevel(info_.dwProcessId, [&](HWND w) { return w != dialog_; }) != nullptr;
}

bool App::ClickUntil(int id, const std::function<bool()>& done) {
  // Under Wine a synthesised click is now and then lost. Only clicks whose command may run
  // twice, or is ignored while the first one's picker is open, are repeated.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) std::printf("no reaction to the click on control %d; clicking again\n", id);
    Click(id);
    // The waits are 5, 5 and 15 seconds, so a control that never reacts takes about 25 seconds to
    // fail.
    if (WaitFor(done, attempt < 2 ? 5000 : 15000)) return true;
  }
  return false;
}

HWND App::ClickForPicker(int id) {
  HWND picker = nullptr;
  // A limit of 0 makes each call a single look, leaving the timing to ClickUntil.
  ClickUntil(id, [&] { return (picker = WaitPicker(0)) != nullptr; });
  return picker;
}

void App::Load(const std::string& path) {
  HWND picker = ClickForPicker(200);
  ASSERT_NE(picker, nullptr) << "the firmware picker did not open";
  AnswerPicker(picker, path);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(picker); })) << "the picker did not close";
  // The picker vanishes before the program has dealt with the chosen file, so its closing alone
  // does not show that the load is done.
  Settle();
}

void App::Replace(int id, const std::string& bitmap) {
  HWND picker = ClickForPicker(id);
  ASSERT_NE(picker, nullptr) << "the bitmap picker did not open";
  AnswerPicker(picker, bitmap);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(picker); })) << "the picker did not close";
  Settle();
}

void App::Settle() {
  // Answered only once the dialog's thread is back in a message loop: after the command has
  // run to its end, or once it shows a message box.
  DWORD_PTR result = 0;
  // SMTO_NORMAL waits the full 15 seconds even if the system takes the busy dialog for hung.
  SendMessageTimeoutA(dialog_, WM_NULL, 0, 0, SMTO_NORMAL, 15000, &result);
}

std::string Text(HWND window) {
  char text[1024] = {};
  // GetWindowText does not fetch a control's text from another process, hence the message. With no
  // reply the zeroed buffer gives an empty string; longer texts are cut at 1023 characters.
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                      SMTO_ABORTIFHUNG, 5000, nullptr);
  return text;
}

void SetText(HWND window, const std::string& text) {
  SendMessageTimeoutA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                      SMTO_ABORTIFHUNG, 5000, nullptr);
}

HWND PickerNameEdit(HWND picker) {
  HWND box = GetDlgItem(picker, PICKER_NAME_BOX);
  if (!box) return nullptr;
  // The name box may be an edit itself or a combo box with the edit inside it.
  return ClassOf(box) == "Edit" ? box : FindChildOfClass(box, "Edit");
}

void AnswerPicker(HWND picker, const std::string& path) {
  // A picker just shown may not have its name box yet, and on a loaded machine a text sent
  // to it may not take (the send times out): set until it reads back, and only then say OK.
  WaitFor([&] {
    HWND edit = PickerNameEdit(picker);
    if (!edit) return false;
    SetText(edit, path);
    return Text(edit) == path;
  });
  // Posted, not sent, so the test is not held up while the picker acts on OK.
  PostMessageA(picker, WM_COMMAND, IDOK, 0);
}

void CancelPicker(HWND picker) { PostMessageA(picker, WM_COMMAND, IDCANCEL, 0); }

void MovePickerAside(HWND picker, HWND dialog) {
  // Below the dialog, so that no click meant for the dialog can land on the picker.
  RECT r;
  GetWindowRect(dialog, &r);
  // The zero width and height are ignored because of SWP_NOSIZE, and the picker is not activated
  // by the move.
  SetWindowPos(picker, nullptr, 0, r.bottom + 8, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string MessageText(HWND box) { return Text(GetDlgItem(box, MESSAGE_TEXT_ID)); }

void DismissMessage(HWND box) {
  HWND ok = GetDlgItem(box, IDOK);
  if (ok) {
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
  } else {
    PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
  }
  WaitFor([&] { return !IsWindow(box); });
}

bool ShowsPreview(HWND button, const FramePreview& preview) {
  int w = 0, h = 0;
  const auto pixels = Capture(button, w, h);
  // The picture's place within the button is not assumed, so each offset is tried: a client area
  // of 80 x 60 has 17 x 13 = 221. One smaller than the frame has none and gives false.
  for (int oy = 0; oy + FRAME_HEIGHT <= h; ++oy) {
    for (int ox = 0; ox + FRAME_WIDTH <= w; ++ox) {
      bool all = true;
      for (int y = 0; y < FRAME_HEIGHT && all; ++y) {
        for (int x = 0; x < FRAME_WIDTH && all; ++x) {
          const size_t at = PreviewOffset(x, y);
          const uint32_t want =
              (uint32_t{preview[at + 2]} << 16) | (uint32_t{preview[at + 1]} << 8) | preview[at];
          // The top byte of a captured pixel carries no colour and is masked off.
          all = (pixels[static_cast<size_t>(oy + y) * w + ox + x] & 0xFFFFFF) == want;
        }
      }
      if (all) return true;
    }
  }
  return false;
}

bool ShowsAnyLitPixel(HWND button) {
  int w = 0, h = 0;
  for (uint32_t p : Capture(button, w, h))
    if ((p & 0xFFFFFF) == Rgb(PREVIEW_LIT)) return true;
  return false;
}

bool SaveScreenshot(HWND window, const std::string& path) {
  int w = 0, h = 0;
  const auto pixels = Capture(window, w, h);
  // Bitmap rows are padded to a multiple of four bytes: 5 pixels take 15 bytes, stored as 16.
  const uint32_t rowBytes = static_cast<uint32_t>((w * 3 + 3) & ~3);
  std::vector<uint8_t> file(54 + static_cast<size_t>(rowBytes) * h, 0);
  // Copies the bytes because offsets such as 2 and 10 are not aligned for a 32-bit write. Fields
  // not set below, compression among them, stay zero.
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
  file[0] = 'B';
  file[1] = 'M';
  put(2, static_cast<uint32_t>(file.size()));
  put(10, 54);
  put(14, 40);
  put(18, static_cast<uint32_t>(w));
  put(22, static_cast<uint32_t>(h));
  file[26] = 1;
  file[28] = 24;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t p = pixels[static_cast<size_t>(y) * w + x];
      // The file stores its bottom row first, so captured row 0 goes to the end.
      const size_t at = 54 + static_cast<size_t>(h - 1 - y) * rowBytes + static_cast<size_t>(x) * 3;
      file[at] = static_cast<uint8_t>(p);
      file[at + 1] = static_cast<uint8_t>(p >> 8);
      file[at + 2] = static_cast<uint8_t>(p >> 16);
    }
  }
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // A short write counts as failure too, and the handle is closed either way.
  const bool ok = WriteFile(f, file.data(), static_cast<DWORD>(file.size()), &written, nullptr) &&
                  written == file.size();
  CloseHandle(f);
  return ok;
}

}  // namespace e2e
